/*
 * Looks up a test's own commands before the real command table, and reaches a TestHost's database
 * from its VSessionHost.
 */
#include "support/TestHost.h"

#include "commands/VCommandTable.h"

const VCommandEntry* TestHost::FindCommand(int32_t code) {
  for (const VCommandEntry& entry : commands)
    if (entry.code == code) return &entry;
  return VCommandTable::Find(code);
}

VDB& TestDatabase(VSessionHost& host) {
  return static_cast<TestHost&>(host).objects.GetDatabase();
}
