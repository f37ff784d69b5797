// A failed database call: the error text of the failing ODBC call (with the
// driver's SQLSTATE and message) and the SQL text the statement was running
// (empty for connection-level failures).
//
// Thrown by value by the database layer after the failing statement has been
// closed and its connection given back; caught by reference by the method that
// owns the operation.
#pragma once

#include <string>

class MyDBException {
 public:
  MyDBException(const char* message, const char* statement = nullptr)
      : m_strMessage(message ? message : ""), m_strStatement(statement ? statement : "") {}
  MyDBException(std::string message, std::string statement)
      : m_strMessage(std::move(message)), m_strStatement(std::move(statement)) {}

  const std::string& GetMessage() const { return m_strMessage; }
  const std::string& GetStatement() const { return m_strStatement; }

 private:
  std::string m_strMessage;
  std::string m_strStatement;
};
