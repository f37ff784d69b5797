// Recall of real documents: every file of tests/text/corpus (real files from
// public test suites, see the README there) goes through the same extraction
// and re-coding as an archived file, and its distinct words are compared with
// those of the reference text an established extractor made of it. A reader
// that loses text (a cut piece table, a code page ignored, a script that hides
// the page) shows here as a recall below the format's floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "support/TempDir.h"
#include "text/VStoredText.h"
#include "text/VTextAnalysis.h"
#include "text/VTextExtractor.h"

namespace fs = std::filesystem;

namespace {

struct Format {
  const char* folder;
  const char* extension;
  double floor;
};

constexpr Format kFormats[] = {
    {"doc", ".doc", 0.97}, {"odt", ".odt", 0.97}, {"txt", ".txt", 0.97},
    {"rtf", ".rtf", 0.95}, {"html", ".html", 0.95}, {"xml", ".xml", 0.95},
    // Read by the document filters.
    {"xls", ".xls", 0.95}, {"ppt", ".ppt", 0.95}, {"eml", ".eml", 0.95},
};

std::string CorpusFolder() {
  return std::string(DKSRV_SOURCE_DIR) + "/tests/text/corpus/";
}

VTextAnalysis::WordCounts Words(const std::string& text) {
  VTextAnalysis::WordCounts words;
  VTextAnalysis::CountWords(words, text);
  return words;
}

struct Recall {
  size_t found = 0, total = 0;
  std::string missing;  // the first words not found
  double Share() const { return total == 0 ? 1.0 : static_cast<double>(found) / static_cast<double>(total); }
};

Recall Compare(const VTextAnalysis::WordCounts& reference, const VTextAnalysis::WordCounts& extracted) {
  Recall r;
  for (const auto& entry : reference) {
    ++r.total;
    if (extracted.count(entry.first) != 0) {
      ++r.found;
    } else if (r.missing.size() < 60) {
      r.missing += " " + Win1251ToUtf8(entry.first);
    }
  }
  return r;
}

}  // namespace

TEST(CorpusRecall, DistinctWordsOfRealFilesReachTheText) {
  TempDir program;
  VTextExtractor extractor(program.Path());
  extractor.LoadPlugins();
  TempDir work;
  for (const Format& format : kFormats) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(CorpusFolder() + format.folder)) {
      const std::string name = entry.path().filename().string();
      if (name.size() < 8 || name.compare(name.size() - 8, 8, ".ref.txt") != 0) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << format.folder;
    Recall all;
    for (const fs::path& file : files) {
      // A copy, so the companion the extraction writes stays out of the sources.
      const std::string copy = work.File(file.filename().string());
      fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
      std::string text, why;
      const bool extracted = VStoredText::Extract(extractor, copy, format.extension, {}, text, why);
      std::string reference = Utf8ToWin1251(TempDir::ReadFile(file.string() + ".ref.txt"));
      // The readers give a no-break space as a blank.
      std::replace(reference.begin(), reference.end(), '\xA0', ' ');
      const Recall r = Compare(Words(reference), extracted ? Words(text) : VTextAnalysis::WordCounts{});
      all.found += r.found;
      all.total += r.total;
      if (r.Share() < format.floor)
        std::printf("  %-8s %-50s %5zu/%5zu %.3f%s, missing:%s\n", format.folder, file.filename().c_str(), r.found,
                    r.total, r.Share(), extracted ? "" : " (no text)", r.missing.c_str());
    }
    std::printf("%-5s files %2zu  words %6zu  recall %.3f (floor %.2f)\n", format.folder, files.size(), all.total,
                all.Share(), format.floor);
    EXPECT_GE(all.Share(), format.floor) << format.folder;
  }
}
