#pragma once
// VSecRights: the ten rights of a security class. A rights mask is a 32-bit
// value with one bit per right; each right has a table of its own
// (hSecurityClass, hUserGroup, UGRight: 1 allow, -1 deny) and a list in the
// class record. Loops over the rights run over the bit index 0 to 9; loops
// over the tables and the lists of a class run in member order, which is not
// bit order. Thread rules: stateless.
#include <cstddef>
#include <cstdint>

struct VSecRights {
  static constexpr int kCount = 10;

  static constexpr int32_t RONCN = 1;      // create documents and subfolders inside a folder
  static constexpr int32_t ROND = 2;       // delete
  static constexpr int32_t RONRM = 4;      // modify: rename, change the card, check out and in
  static constexpr int32_t RONV = 8;       // view: see the object in lists, read its card
  static constexpr int32_t RONO = 16;      // open: read the content
  static constexpr int32_t RONCS = 32;     // change security
  static constexpr int32_t RONVC = 64;     // work with versions
  static constexpr int32_t RONSIGN = 128;  // sign
  static constexpr int32_t RONVLog = 256;  // view the object's log (no command tests it)
  static constexpr int32_t RONMove = 512;  // move

  // The masks the commands pass.
  static constexpr int32_t kView = RONV;                          // 8
  static constexpr int32_t kCreateInside = RONCN | RONV;          // 9
  static constexpr int32_t kDelete = ROND | RONV;                 // 10
  static constexpr int32_t kModify = RONRM | RONV;                // 12
  static constexpr int32_t kOpen = RONV | RONO;                   // 24
  static constexpr int32_t kChangeSecurity = RONCS;               // 32
  static constexpr int32_t kResetSecurity = RONCS | RONV;         // 40
  static constexpr int32_t kVersions = RONVC;                     // 64
  static constexpr int32_t kMakeCurrent = RONVC | RONV;           // 72
  static constexpr int32_t kDeleteVersion = RONVC | ROND | RONV;  // 74
  static constexpr int32_t kSign = RONSIGN | RONV;                // 136
  static constexpr int32_t kMove = RONMove | RONV;                // 520

  // The right bits in member order (the order of the lists of a class and of
  // the store's walks over the tables), and their tables.
  static constexpr int32_t kMemberBits[kCount] = {RONCN, RONCS, ROND,    RONO,    RONRM,
                                                  RONV,  RONVC, RONSIGN, RONVLog, RONMove};
  static constexpr const char* kMemberTables[kCount] = {"RONCN", "RONCS", "ROND",    "RONO",    "RONRM",
                                                        "RONV",  "RONVC", "RONSIGN", "RONVLog", "RONMove"};

  // Index 0 to 9 gives 1 to 512, anything else 0.
  static constexpr int32_t RightIndexToFlag(int index) { return index >= 0 && index < kCount ? 1 << index : 0; }

  // The member position (0 to 9) of a single right bit; -1 for any other value.
  static constexpr int MemberIndex(int32_t bit) {
    for (int i = 0; i < kCount; ++i)
      if (kMemberBits[i] == bit) return i;
    return -1;
  }

  // The table of a right bit; null for any value that is not one right bit.
  // Bit 128 gives "RONSign", the spelling clients know; table names compare
  // without regard to case.
  static constexpr const char* GetRightTableName(int32_t bit) {
    if (bit == RONSIGN) return "RONSign";
    const int index = MemberIndex(bit);
    return index < 0 ? nullptr : kMemberTables[index];
  }
};
