#pragma once
// CSCUniPro: command 2000, whose request and reply are parameter lists
// (VParameterList). The first parameter selects the function: 1 the
// server's protocol version, 10 a version put into the recognition queue or
// taken out of it, 11 a version's recognition state, 13 the activity
// protocol purged of rows older than a number of days (0: every row).
//
// Request parameters are taken by position and must each be a long
// (kind 1); a missing or other one, or an unknown function, answers the
// error reply that names no code. 10 needs the right to change the
// document (12); 13 serves only a member of the administrators group (600
// for anyone else, and nothing is purged). A database failure is answered
// with code 1.
//
// Thread rules: runs on its session's thread.
#include <cstdint>

class VCommandContext;

class CSCUniPro {
 public:
  static constexpr int32_t kServerVersionMajor = 3;
  static constexpr int32_t kServerVersionMinor = 0;
  // The strategy 0 stands for, and the one that is refused.
  static constexpr int32_t kDefaultStrategy = 3;
  static constexpr int32_t kRefusedStrategy = 5;

  static void Execute(VCommandContext& ctx);
};
