// Megabytes of file read per second by each text reader, beside a plain read
// of the same file: a Windows-1251 and a UTF-8 text file, HTML, RTF, Word
// 97-2003 in 8-bit and UTF-16 form, and an OpenDocument text, each about
// 1 MB of Russian prose, made at start in a temporary folder. The last lines
// give each reader's rate as a share of the plain read's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RateReporter.h"
#include "platform/CodePage.h"
#include "text/TextFileUtils.h"
#include "text/TextFixtures.h"
#include "text/VTextExtractor.h"

namespace {

struct Format {
  const char* name;
  const char* file;
  const char* extension;
};

constexpr Format kFormats[] = {
    {"txt-1251", "a.txt", ".txt"}, {"txt-utf8", "u.txt", ".txt"}, {"html", "a.html", ".html"},
    {"rtf", "a.rtf", ".rtf"},      {"doc-8bit", "a.doc", ".doc"}, {"doc-utf16", "w.doc", ".doc"},
    {"odt", "a.odt", ".odt"},
};

std::string Folder() {
  static const std::string folder = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "dksrv-bench-text-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    return templ + "/";
  }();
  return folder;
}

void Write(const std::string& name, const std::string& bytes) {
  std::ofstream(Folder() + name, std::ios::binary) << bytes;
}

// About 1 MB of paragraphs of Russian prose.
std::vector<std::string> Paragraphs() {
  const std::string sentence =
      "Поставщик обязуется передать в собственность покупателя товар, а покупатель обязуется принять и оплатить "
      "его на условиях настоящего договора. ";
  std::vector<std::string> paragraphs;
  for (size_t total = 0; total < 1000000;) {
    std::string p;
    for (int k = 0; k < 6; ++k) p += sentence;
    total += p.size();
    paragraphs.push_back(p);
  }
  return paragraphs;
}

void MakeFiles() {
  const std::vector<std::string> paragraphs = Paragraphs();
  std::string plain, html = "<html><body>", rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\f0 ", xml;
  for (const std::string& p : paragraphs) {
    plain += p + "\r\n";
    html += "<p>" + p + "</p>\n";
    for (unsigned char c : p) {
      static const char* const kHex = "0123456789abcdef";
      if (c < 0x80) {
        rtf += static_cast<char>(c);
      } else {
        rtf += "\\'";
        rtf += kHex[c >> 4];
        rtf += kHex[c & 15];
      }
    }
    rtf += "\\par\n";
    xml += "<text:p>" + Win1251ToUtf8(p) + "</text:p>";
  }
  Write("a.txt", plain);
  Write("u.txt", Win1251ToUtf8(plain));
  Write("a.html", html + "</body></html>");
  Write("a.rtf", rtf + "}");
  text_fixtures::WordDocument doc;
  doc.text = plain;
  text_fixtures::WriteWordDocument(Folder() + "a.doc", doc);
  doc.text = text_fixtures::Utf16Le(Win1251ToUtf8(plain));
  text_fixtures::WriteWordDocument(Folder() + "w.doc", doc);
  text_fixtures::WriteZip(Folder() + "a.odt", {{"content.xml", text_fixtures::OpenOfficeContent(xml)}});
}

const VTextExtractor& Extractor() {
  static const VTextExtractor* extractor = [] {
    auto* e = new VTextExtractor(Folder());
    e->LoadPlugins();
    return e;
  }();
  return *extractor;
}

int64_t FileSize(const std::string& path) {
  return static_cast<int64_t>(std::filesystem::file_size(path));
}

void BM_Extract(benchmark::State& state, Format format) {
  const std::string path = Folder() + format.file;
  std::string text;
  for (auto _ : state) {
    if (!Extractor().GetDocumentText(path, 0, text, format.extension)) state.SkipWithError("no text");
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * FileSize(path));
  state.SetItemsProcessed(state.iterations() * FileSize(path));
}

void BM_PlainRead(benchmark::State& state, Format format) {
  const std::string path = Folder() + format.file;
  std::string bytes;
  for (auto _ : state) {
    if (!ReadFileBytes(path, SIZE_MAX, bytes)) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * FileSize(path));
  state.SetItemsProcessed(state.iterations() * FileSize(path));
}

}  // namespace

int main(int argc, char** argv) {
  MakeFiles();
  for (const Format& f : kFormats) {
    benchmark::RegisterBenchmark((std::string("Extract/") + f.name).c_str(), BM_Extract, f)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("PlainRead/") + f.name).c_str(), BM_PlainRead, f)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Format& f : kFormats)
    reporter.PrintRatio(std::string(f.name) + ": extraction against plain read (bytes)",
                        std::string("Extract/") + f.name, std::string("PlainRead/") + f.name);
  std::filesystem::remove_all(Folder());
  return 0;
}
