#pragma once
// Status lines for an outside controller program: each line is one datagram
// to the Unix datagram socket "DokaraController" in the pipe directory. When
// nothing listens there, nothing is sent and nothing waits.
//
// The line is the server's Windows-1251 text with CR, LF and TAB turned into
// blanks and each pair of blanks reduced to one in a single left-to-right
// pass. Thread-safe; Send never blocks.
#include <string>

class VControllerChannel {
 public:
  static void Send(const std::string& text);
  // The transformation applied to each line.
  static std::string Flatten(const std::string& text);
  // Where the controller listens.
  static std::string SocketPath();
};
