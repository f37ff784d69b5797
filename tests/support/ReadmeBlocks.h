#pragma once
// The operators' README as the tests run it: the ```sh blocks of one of its
// sections, so a walk runs the steps the README gives, not a copy of them.
// Needs DKSRV_SOURCE_DIR (every test program has it).
#include <fstream>
#include <string>
#include <vector>

// The ```sh blocks of the README's section `heading` ("## ..."), in their
// order.
inline std::vector<std::string> ReadmeSectionBlocks(const std::string& heading) {
  std::ifstream readme(DKSRV_SOURCE_DIR "/README.md");
  std::vector<std::string> blocks;
  std::string line, block;
  bool inSection = false, inBlock = false;
  while (std::getline(readme, line)) {
    if (line.rfind("## ", 0) == 0) inSection = line == heading;
    if (!inSection) continue;
    if (!inBlock && line == "```sh") {
      inBlock = true;
      block.clear();
    } else if (inBlock && line == "```") {
      inBlock = false;
      blocks.push_back(block);
    } else if (inBlock) {
      block += line + "\n";
    }
  }
  return blocks;
}

// The one block that holds `mark`; empty when none or several do.
inline std::string ReadmeBlockWith(const std::vector<std::string>& blocks, const std::string& mark) {
  std::string found;
  int count = 0;
  for (const std::string& b : blocks) {
    if (b.find(mark) != std::string::npos) {
      found = b;
      ++count;
    }
  }
  return count == 1 ? found : std::string();
}
