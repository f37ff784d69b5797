// LoadAverage: the system's load averages over 1, 5 and 15 minutes as
// "a b c", printed beside a benchmark's figures on a shared machine.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string LoadAverage() {
  double load[3] = {};
  if (getloadavg(load, 3) != 3) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}
