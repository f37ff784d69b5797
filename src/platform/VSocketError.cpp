/*
 * Translates errno values to Windows Sockets codes through one switch and returns unlisted values
 * unchanged. It also looks up the C library's text for codes in the errno range. Last reads the
 * calling thread's errno, so it must run before anything else can change errno.
 */
#include "platform/VSocketError.h"

#include <cerrno>
#include <cstring>

uint32_t VSocketError::FromErrno(int error) {
  switch (error) {
    case EINTR:
      return 10004;
    case EBADF:
      return 10009;
    // EACCES and EPERM share 10013, as do EMFILE and ENFILE (10024) and ENOBUFS and ENOMEM
    // (10055), so a code does not always lead back to one errno.
    case EACCES:
      return 10013;
    case EPERM:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
      return 10024;
    case ENFILE:
      return 10024;
    case EAGAIN:
      return 10035;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
      return 10054;
    case EPIPE:
      return 10054;  // writing to a peer that closed: the connection is gone
    case ENOBUFS:
      return 10055;
    case ENOMEM:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case ETOOMANYREFS:
      return 10059;
    case ETIMEDOUT:
      return 10060;
    case ECONNREFUSED:
      return 10061;
    case ELOOP:
      return 10062;
    case ENAMETOOLONG:
      return 10063;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return 10065;
    case ENOTEMPTY:
      return 10066;
    case EUSERS:
      return 10068;
    case EDQUOT:
      return 10069;
    case ESTALE:
      return 10070;
    case EREMOTE:
      return 10071;
    default:
      // An errno without a case comes back as its own number, which SystemMessage can then
      // describe.
      return static_cast<uint32_t>(error);
  }
}

uint32_t VSocketError::Last() {
  return FromErrno(errno);
}

std::string VSocketError::SystemMessage(uint32_t code) {
  // Zero and anything above 4095, such as the mapped codes from 10004 up, get no system text.
  if (code == 0 || code > 4095) return std::string();
  char buffer[256];
  // The GNU form returns a pointer to the message (not always into the buffer).
  const char* message = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  // glibc's text for a number it does not know begins with "Unknown error", and that is treated as
  // no message.
  if (message == nullptr || std::strncmp(message, "Unknown error", 13) == 0) return std::string();
  return message;
}
