#include "support/TestHost.h"

#include "commands/VCommandTable.h"

const VCommandEntry* TestHost::FindCommand(int32_t code) { return VCommandTable::Find(code); }
