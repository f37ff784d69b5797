// libdkfold.so: a loadable SQLite function library that replaces SQLite's
// own UPPER and LOWER, which fold ASCII letters alone, with ones that also
// fold Cyrillic (and the Latin-1 letters), as the searches expect of a
// case-insensitive match. The database connection loads it (the driver's
// LoadExt) when the file lies beside the server; without it the functions
// stay SQLite's own.
//
// Texts are UTF-8 (the database layer stores UTF-8 in SQLite); a byte that
// does not start a valid sequence is copied as it is. Stateless, so any
// connection on any thread may call it.
#include <sqlite3ext.h>

#include <cstdint>
#include <string>

#include "base/VCaseFold.h"

SQLITE_EXTENSION_INIT1

namespace {

// Decodes one UTF-8 sequence at text[i] of at most two bytes' worth of the
// letters folded here (up to U+07FF); longer sequences are not letters this
// library folds and are copied unchanged.
void Fold(const unsigned char* text, int length, std::string& out, char32_t (*fold)(char32_t)) {
  out.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length;) {
    const unsigned char b = text[i];
    if (b < 0x80) {
      out += static_cast<char>(fold(b));
      ++i;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < length && (text[i + 1] & 0xC0) == 0x80) {
      char32_t c = (static_cast<char32_t>(b & 0x1F) << 6) | (text[i + 1] & 0x3F);
      c = fold(c);
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
      i += 2;
    } else {
      out += static_cast<char>(b);
      ++i;
    }
  }
}

void Apply(sqlite3_context* context, sqlite3_value* value, char32_t (*fold)(char32_t)) {
  if (sqlite3_value_type(value) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const unsigned char* text = sqlite3_value_text(value);
  const int length = sqlite3_value_bytes(value);
  if (text == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  try {
    std::string out;
    Fold(text, length, out, fold);
    sqlite3_result_text(context, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
  } catch (...) {
    sqlite3_result_error_nomem(context);
  }
}

void Upper(sqlite3_context* context, int, sqlite3_value** values) {
  Apply(context, values[0], CaseFoldUpper);
}
void Lower(sqlite3_context* context, int, sqlite3_value** values) {
  Apply(context, values[0], CaseFoldLower);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_dkfold_init(sqlite3* db, char**,
                                                                          const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function(db, "upper", 1, flags, nullptr, Upper, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_create_function(db, "lower", 1, flags, nullptr, Lower, nullptr, nullptr);
  return rc;
}
