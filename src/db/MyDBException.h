// A failed database call: the error text of the failing ODBC call (with the
// driver's SQLSTATE and message) and the SQL text the statement was running
// (empty for connection-level failures).
//
// Thrown by value by the database layer after the failing statement has been
// closed and its connection given back; caught by reference by the method that
// owns the operation, or by the command dispatch, which answers error 1.
// A std::exception like every exception of the server: a catch of
// std::exception sees it.
#pragma once

#include <exception>
#include <string>

class MyDBException : public std::exception {
 public:
  // Failure: the database (or the driver) failed the call. UnstorableText:
  // the statement was refused before anything reached the driver, since a
  // text of it holds a byte that is no Windows-1251 character, or a NUL
  // with more text after it, which the database would keep as another text
  // ("?" in the file, or the text cut at the NUL) or refuse.
  enum class Kind { Failure, UnstorableText };

  MyDBException(const char* message, const char* statement = nullptr)
      : m_strMessage(message ? message : ""), m_strStatement(statement ? statement : "") {}
  MyDBException(std::string message, std::string statement, Kind kind = Kind::Failure)
      : m_strMessage(std::move(message)), m_strStatement(std::move(statement)), m_kind(kind) {}

  const std::string& GetMessage() const { return m_strMessage; }
  const std::string& GetStatement() const { return m_strStatement; }
  bool IsUnstorableText() const { return m_kind == Kind::UnstorableText; }
  const char* what() const noexcept override { return m_strMessage.c_str(); }

 private:
  std::string m_strMessage;
  std::string m_strStatement;
  Kind m_kind = Kind::Failure;
};
