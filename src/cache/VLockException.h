#pragma once
// VLockException: an error of the locking layer, carrying one message text.
// Key locks and lock tables never throw it (taking a lock waits instead of
// failing); it is kept for callers that report a locking failure of their own.
// A std::exception like every exception of the server.
#include <exception>
#include <string>
#include <utility>

class VLockException : public std::exception {
 public:
  explicit VLockException(std::string message) : m_message(std::move(message)) {}
  const std::string& GetMessage() const { return m_message; }
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};
