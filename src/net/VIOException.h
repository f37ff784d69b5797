#pragma once
// VIOException: the one exception of the typed stream and its transports. It
// carries the failure's code, the stream's error text at the moment of the
// failure (the failing step's message followed by the code's text; this is what
// catchers log) and the text of the code alone. Thrown by value, caught by
// reference; a plain value type, safe to copy between threads.

#include <cstdint>
#include <exception>
#include <string>

class VIOException : public std::exception {
 public:
  VIOException(uint32_t code, std::string errorText, std::string codeText);

  uint32_t GetCode() const { return m_code; }
  const std::string& GetErrorText() const { return m_errorText; }
  const std::string& GetCodeText() const { return m_codeText; }
  const char* what() const noexcept override { return m_errorText.c_str(); }

 private:
  uint32_t m_code;
  std::string m_errorText;
  std::string m_codeText;
};
