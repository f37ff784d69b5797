#pragma once
// The transport's own error codes and the built-in text tables (English and
// Russian) of those codes, of the Windows Sockets codes that socket failures
// carry, and of the one further system code the transport names.
//
// The tables are constant data; any thread may read them.

#include <cstdint>

inline constexpr uint32_t VIOERR_NO_ERROR = 0xE0000000;
inline constexpr uint32_t VIOERR_PIPE_ALREADY_OPENED = 0xE0000001;
inline constexpr uint32_t VIOERR_PIPE_NOT_OPENED = 0xE0000003;
inline constexpr uint32_t VIOERR_SOCKET_ALREADY_OPENED = 0xE0000004;
inline constexpr uint32_t VIOERR_SOCKET_CLOSE_NOT_OPENED = 0xE0000005;
inline constexpr uint32_t VIOERR_SOCKET_NOT_OPENED = 0xE0000006;
inline constexpr uint32_t VIOERR_CONNECTION_ALREADY_OPENED = 0xE0000007;
inline constexpr uint32_t VIOERR_CONNECTION_NOT_OPENED = 0xE0000008;
inline constexpr uint32_t VIOERR_CONNECTION_CLOSED = 0xE0000009;
inline constexpr uint32_t VIOERR_FILE_ALREADY_OPENED = 0xE000000A;
inline constexpr uint32_t VIOERR_FILE_NOT_OPENED = 0xE000000B;
inline constexpr uint32_t VIOERR_CANT_SEND_DESCRIPTOR = 0xE000000C;
inline constexpr uint32_t VIOERR_CANT_RECEIVE_DESCRIPTOR = 0xE000000D;
inline constexpr uint32_t VIOERR_CANT_SEND_PUBLIC_KEY = 0xE000000E;
inline constexpr uint32_t VIOERR_CANT_RECEIVE_PUBLIC_KEY = 0xE000000F;
inline constexpr uint32_t VIOERR_CANT_SEND_SECRET_KEY = 0xE0000010;
inline constexpr uint32_t VIOERR_CANT_RECEIVE_SECRET_KEY = 0xE0000011;
inline constexpr uint32_t VIOERR_BAD_HANDSHAKE_SIGNATURE = 0xE0000012;
inline constexpr uint32_t VIOERR_CANT_READ_KEYFILE = 0xE0000013;
inline constexpr uint32_t VIOERR_CANT_SEND_DATA_BLOCK = 0xE0000014;
inline constexpr uint32_t VIOERR_CANT_RECEIVE_DATA_BLOCK = 0xE0000015;
inline constexpr uint32_t VIOERR_BUFFER_TOO_SMALL = 0xE0000016;

// One row of a text table; a table ends with a row whose texts are null.
struct VIOErrorRow {
  uint32_t code;
  const char* english;  // Windows-1251
  const char* russian;  // Windows-1251
};

extern const VIOErrorRow g_VIOOwnErrorTable[];
extern const VIOErrorRow g_VIOSocketErrorTable[];
extern const VIOErrorRow g_VIOSystemErrorTable[];
