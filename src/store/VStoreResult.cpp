#include "store/VStoreResult.h"

#include "db/MyDBException.h"

VStoreResult VStoreResult::Database(const MyDBException& error) {
  return VStoreResult(ERR_DATABASE, error.GetMessage(), error.GetStatement());
}

VStoreResult VStoreResult::TooLong(size_t limit, std::string detail) {
  return VStoreResult(ERR_NAME_TOO_LONG,
                      "Значение длиннее " + std::to_string(limit) + " символов: ", std::move(detail));
}
