#include "db/VDBWriteGate.h"

#include <cctype>
#include <chrono>
#include <mutex>
#include <string>

namespace {

std::recursive_timed_mutex& Gate() {
  static std::recursive_timed_mutex gate;
  return gate;
}

}  // namespace

bool VDBWriteGate::Enter() {
  return Gate().try_lock_for(std::chrono::milliseconds(kPatienceMs));
}

void VDBWriteGate::Leave() {
  Gate().unlock();
}

bool VDBWriteGate::IsWrite(const char* sql, size_t length) {
  size_t at = 0;
  while (at < length && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
  std::string word;
  while (at < length && std::isalpha(static_cast<unsigned char>(sql[at])) && word.size() < 8)
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[at++])));
  for (const char* verb : {"INSERT", "UPDATE", "DELETE", "REPLACE", "CREATE", "DROP", "ALTER"})
    if (word == verb) return true;
  return false;
}
