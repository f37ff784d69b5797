// libserialn.so: the server's default numbering library. It makes a
// registration number from the format of the settings: "%NUM" becomes the
// counter in decimal, "%USER" the user's name, "%%" one percent sign; every
// other character stands as it is. A number that does not fit the caller's
// buffer is not made (result 0), never cut.
//
// Stateless: any thread at once.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool StartsWith(const char* text, const char* head) {
  return std::strncmp(text, head, std::strlen(head)) == 0;
}

}  // namespace

// out: `size` characters and a NUL; returns 1 with the number in `out`.
extern "C" __attribute__((visibility("default"))) int getsernumstr(char* out, int size, const char* format,
                                                                   const char* userName, long counter) {
  if (out == nullptr || size <= 0 || format == nullptr) return 0;
  if (userName == nullptr) userName = "";
  std::string number;
  for (const char* p = format; *p != '\0';) {
    if (StartsWith(p, "%NUM")) {
      number += std::to_string(counter);
      p += 4;
    } else if (StartsWith(p, "%USER")) {
      number += userName;
      p += 5;
    } else if (StartsWith(p, "%%")) {
      number += '%';
      p += 2;
    } else {
      number += *p++;
    }
    if (number.size() > static_cast<size_t>(size)) return 0;
  }
  std::memcpy(out, number.c_str(), number.size() + 1);
  return 1;
}
