// Recall of real documents: every file of tests/text/corpus (real files from
// public test suites, see the README there) goes through the same extraction
// and re-coding as an archived file, and its distinct words are compared with
// those of the reference text an established extractor made of it. A reader
// that loses text (a cut piece table, a code page ignored, a script that hides
// the page) shows here as a recall below the format's floor. The server
// reads them through its extraction helper, which must give every file the
// text, keywords, annotation and statistics of the readers run here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "support/TempDir.h"
#include "text/VExtractionHelpers.h"
#include "text/VStoredText.h"
#include "text/VTextAnalysis.h"
#include "text/VTextExtractor.h"
#include "text/VTextJob.h"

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

// The files of a format, without their reference texts.
std::vector<fs::path> CorpusFiles(const Format& format) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(CorpusFolder() + format.folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 8 || name.compare(name.size() - 8, 8, ".ref.txt") != 0) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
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
    const std::vector<fs::path> files = CorpusFiles(format);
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

TEST(CorpusRecall, TheHelperGivesEveryFileWhatTheReadersGiveHere) {
  TempDir program;
  VTextExtractor extractor(program.Path());
  extractor.LoadPlugins();
  VExtractionHelpers helpers(std::string(DKSRV_BINARY_DIR) + "/server/dkextract", program.Path());
  std::unique_ptr<VExtractionHelper> helper;
  TempDir work;
  size_t compared = 0;
  for (const Format& format : kFormats) {
    for (const fs::path& file : CorpusFiles(format)) {
      SCOPED_TRACE(file.filename().string());
      const std::string copy = work.File(file.filename().string());
      fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
      VTextJob job;
      job.path = copy;
      job.extension = format.extension;
      job.keywordCount = 200;
      job.annotationLength = 300;
      job.statistics = true;
      const VTextJobResult here = job.Run(extractor);
      const VExtractionHelpers::Outcome there = helpers.Extract(job, helper);
      ASSERT_EQ(there.cause == VExtractionHelpers::Cause::None, here.haveText) << there.result.why;
      EXPECT_EQ(there.result.text, here.text);
      EXPECT_EQ(there.result.keywords, here.keywords);
      EXPECT_EQ(there.result.annotation, here.annotation);
      EXPECT_EQ(there.result.haveStatistics, here.haveStatistics);
      EXPECT_EQ(std::memcmp(&there.result.statistics, &here.statistics, sizeof here.statistics), 0);
      ++compared;
    }
  }
  EXPECT_GT(compared, 100u);
}
