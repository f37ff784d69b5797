#pragma once
// Status lines: shown on the console (converted to the terminal's charset)
// and sent to the controller program when one listens. Texts are
// Windows-1251 and never read as a format. Any thread may call Show.
#include <string>

class VVisualizer {
 public:
  virtual ~VVisualizer() = default;
  void Show(const std::string& text);
};
