#pragma once
// VLockException: an error of the locking layer, carrying one message text.
// Key locks and lock tables never throw it (taking a lock waits instead of
// failing); it is kept for callers that report a locking failure of their own.
#include <string>
#include <utility>

class VLockException {
 public:
  explicit VLockException(std::string message) : m_message(std::move(message)) {}
  const std::string& GetMessage() const { return m_message; }

 private:
  std::string m_message;
};
