#pragma once
// VCommandError: how a command handler fails. It carries the code the error
// reply sends, an optional text put in front of the code's text, and whether
// the session ends after the reply (the request could not be read to its end,
// so nothing further on the connection can be understood). The handler logs
// the record that belongs to the failure before it throws (VCommandContext's
// Refuse does both for a refused request); the command dispatch catches the
// error and sends the reply. A value; thrown and caught by value.
#include <cstdint>
#include <string>

#include "base/ErrorCodes.h"

class VCommandError {
 public:
  enum class Then { Continue, EndSession };

  explicit VCommandError(int32_t code, std::string prefix = std::string(), Then then = Then::Continue)
      : m_code(code), m_prefix(std::move(prefix)), m_then(then) {}

  int32_t GetCode() const { return m_code; }
  // Put in front of the code's text in the reply (empty: nothing).
  const std::string& GetPrefix() const { return m_prefix; }
  bool EndsSession() const { return m_then == Then::EndSession; }

 private:
  int32_t m_code;
  std::string m_prefix;
  Then m_then;
};
