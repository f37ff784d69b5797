// VMailBounds: the bounds a mail or news message is held to before the MIME
// parser sees it. The parser keeps every header field it reads, at several
// hundred bytes each, and takes long, word-rich fields apart slowly, so a
// message of a million short header lines or one of a single header of tens
// of megabytes costs seconds and gigabytes. Bound() walks the message's MIME
// structure as the parser will (the message's headers, the parts of each
// multipart by its boundary, the headers of each attached message) and, in
// every header block:
//   - keeps at most kMaxFields fields,
//   - cuts a field (with its folded lines) at kMaxFieldBytes,
//   - keeps no field past kMaxHeaderBytes of header bytes in the whole message;
// it keeps at most kMaxParts parts in the whole message and leaves out what
// is nested deeper than kMaxDepth (multiparts and attached messages), which
// the reader would not read. A message within all bounds is left byte for
// byte as it was, so real mail reads as before.
//
// Stateless; any thread may call it at once.
#pragma once

#include <cstddef>
#include <string>

class VMailBounds {
 public:
  // False when `message` is within every bound; true with `bounded` set to
  // the message as the bounds leave it.
  static bool Bound(const std::string& message, std::string& bounded);

  static constexpr size_t kMaxFields = 1000;
  static constexpr size_t kMaxFieldBytes = 64u * 1024;
  static constexpr size_t kMaxHeaderBytes = 4u * 1024 * 1024;
  static constexpr size_t kMaxParts = 1000;
  static constexpr int kMaxDepth = 16;
};
