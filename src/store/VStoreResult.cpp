#include "store/VStoreResult.h"

#include "db/MyDBException.h"

VStoreResult VStoreResult::Database(const MyDBException& error) {
  return VStoreResult(ERR_DATABASE, error.GetMessage(), error.GetStatement());
}
