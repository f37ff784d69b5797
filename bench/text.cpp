// Megabytes of file read per second by each text reader, beside a plain read
// of the same file: a Windows-1251 and a UTF-8 text file, HTML, RTF, Word
// 97-2003 in 8-bit and UTF-16 form, and an OpenDocument text, each about
// 1 MB of Russian prose, made at start in a temporary folder. The last lines
// give each reader's rate as a share of the plain read's.
//
// The document filters' formats (an Excel workbook of shared strings, a
// PowerPoint presentation, a mail message with a base64 and a
// quoted-printable part) are measured beside the bare library under each:
// libgsf reading the workbook's or presentation's stream, GMime parsing the
// message and decoding its parts.
//
// First, what the server's extraction helper costs (the server reads every
// file through dkextract, built beside it): the real documents of
// tests/text/corpus and the 1 MB files above, each job as the indexing
// thread asks it (text, companion, keywords, annotation, statistics), in
// this process and through one helper (started within the round), the
// median of --rounds rounds each and their ratio (goal: at most 1.25).
// Then the worst shapes for the readers (text_fixtures::HostileShapes: the
// files of two security reports, at the size they were reported, and a
// plain document, message and PDF file of about their size), each through
// a fresh helper under the indexing thread's default limits (60 s, 1024 MB
// unpacked, 512 MB of memory), this process standing for the server: it
// also builds and adds the index entry of any text the helper gave, as the
// indexing thread does. Per shape: wall seconds, the helper's peak of
// resident memory, this process's peak above its start, and how it ended.
// Then ingest and indexing of that mixed corpus through the helper's two
// roads (MeasureIngestAndIndexing: each file in a process of its own, the
// server's, beside the helper reading every file itself, as it did before).
// Options: --shapes 0 leaves the shapes out, --scale N divides their sizes,
// --real 0 leaves the documents out, --ingest 0 the ingest, --rounds N.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <gmime/gmime.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "BenchArgs.h"
#include "RateReporter.h"
#include "platform/CodePage.h"
#include "platform/VProcessMemory.h"
#include "text/TextFileUtils.h"
#include "text/TextFixtures.h"
#include "text/VCompoundFile.h"
#include "text/VExtractionBudget.h"
#include "text/VExtractionHelpers.h"
#include "text/VStoredText.h"
#include "text/VTextExtractor.h"
#include "text/VTextJob.h"
#include "text/VXapianEntryBuilder.h"
#include "text/VXapianIndex.h"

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

// The filters' formats, each with its bare library's work.
enum class Bare { kStream, kMime };
struct FilterFormat {
  const char* name;
  const char* file;
  const char* extension;
  Bare bare;
  const char* stream;  // for kStream
};
constexpr FilterFormat kFilterFormats[] = {
    {"xls", "a.xls", ".xls", Bare::kStream, "Workbook"},
    {"ppt", "a.ppt", ".ppt", Bare::kStream, "PowerPoint Document"},
    {"eml", "a.eml", ".eml", Bare::kMime, nullptr},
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

std::string Le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v >> 16)); }
std::string Record(uint16_t type, const std::string& data) {
  return Le16(type) + Le16(static_cast<uint16_t>(data.size())) + data;
}

// A BIFF8 workbook: every sentence piece a shared string (UTF-16) with a
// cell of its own, the shared strings split over CONTINUE records.
std::string Workbook(const std::vector<std::string>& paragraphs) {
  std::vector<std::string> strings;
  for (const std::string& p : paragraphs)
    for (size_t at = 0; at < p.size(); at += 200) strings.push_back(Win1251ToUtf8(p.substr(at, 200)));
  std::string stream = Record(0x0809, Le16(0x0600) + Le16(0x0005) + std::string(12, '\0'));
  stream += Record(0x0085, Le32(0) + Le16(0) + std::string("\x05\x00", 2) + "Sheet");
  std::string record = Le32(static_cast<uint32_t>(strings.size())) + Le32(static_cast<uint32_t>(strings.size()));
  uint16_t type = 0x00FC;
  for (const std::string& utf8 : strings) {
    const std::string units = text_fixtures::Utf16Le(utf8);
    const std::string entry = Le16(static_cast<uint16_t>(units.size() / 2)) + std::string(1, '\x01') + units;
    if (record.size() + entry.size() > 8224) {
      stream += Record(type, record);
      record.clear();
      type = 0x003C;
    }
    record += entry;
  }
  stream += Record(type, record);
  stream += Record(0x0809, Le16(0x0600) + Le16(0x0010) + std::string(12, '\0'));
  for (uint32_t i = 0; i < strings.size(); ++i)
    stream += Record(0x00FD, Le16(static_cast<uint16_t>(i)) + Le16(0) + Le16(15) + Le32(i));
  return stream + Record(0x000A, "");
}

// A presentation: each paragraph a slide with one text atom.
std::string Presentation(const std::vector<std::string>& paragraphs) {
  std::string slides;
  for (const std::string& p : paragraphs) {
    const std::string units = text_fixtures::Utf16Le(Win1251ToUtf8(p));
    const std::string atom = Le16(0) + Le16(0x0FA0) + Le32(static_cast<uint32_t>(units.size())) + units;
    slides += Le16(0x0F) + Le16(0x03EE) + Le32(static_cast<uint32_t>(atom.size())) + atom;
  }
  return Le16(0x0F) + Le16(0x03E8) + Le32(static_cast<uint32_t>(slides.size())) + slides;
}

std::string QuotedPrintable(const std::string& bytes) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  size_t line = 0;
  for (unsigned char c : bytes) {
    std::string piece;
    if (c == '\n') {
      out += "\r\n";
      line = 0;
      continue;
    }
    if (c == '\r') continue;
    if (c >= 0x80 || c == '=') {
      piece = {'=', kHex[c >> 4], kHex[c & 15]};
    } else {
      piece = std::string(1, static_cast<char>(c));
    }
    if (line + piece.size() > 75) {
      out += "=\r\n";
      line = 0;
    }
    out += piece;
    line += piece.size();
  }
  return out;
}

// A message: half the text as Windows-1251 in base64, half as UTF-8 in
// quoted-printable.
std::string Message(const std::string& plain) {
  const std::string first = plain.substr(0, plain.size() / 2), second = plain.substr(plain.size() / 2);
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(first.data()), first.size());
  std::string base64;
  for (size_t at = 0, n = std::strlen(encoded); at < n; at += 76) base64 += std::string(encoded + at, std::min<size_t>(76, n - at)) + "\r\n";
  g_free(encoded);
  return "From: =?koi8-r?B?8NLJ18XU?= <a@example.org>\r\nTo: b@example.org\r\nSubject: =?utf-8?B?0JTQvtCz0L7QstC+0YA=?=\r\n"
         "Date: Mon, 05 Jan 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
         "Content-Type: text/plain; charset=windows-1251\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         base64 +
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
         QuotedPrintable(Win1251ToUtf8(second)) + "\r\n--b--\r\n";
}

void MakeFilterFiles(const std::vector<std::string>& paragraphs) {
  std::string plain;
  for (const std::string& p : paragraphs) plain += p + "\r\n";
  text_fixtures::WriteCompoundFile(Folder() + "a.xls", {{"Workbook", Workbook(paragraphs)}});
  text_fixtures::WriteCompoundFile(Folder() + "a.ppt", {{"PowerPoint Document", Presentation(paragraphs)}});
  Write("a.eml", Message(plain));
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
  MakeFilterFiles(paragraphs);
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

// The bare library's part of a filter: libgsf opening the compound file and
// reading the stream, or GMime parsing the message and decoding every part.
void BM_Bare(benchmark::State& state, FilterFormat format) {
  const std::string path = Folder() + format.file;
  for (auto _ : state) {
    if (format.bare == Bare::kStream) {
      VCompoundFile file;
      uint64_t size = 0;
      std::string stream;
      if (!file.Open(path) || !file.StreamSize(format.stream, size) || !file.ReadStream(format.stream, 0, size, stream))
        state.SkipWithError("unreadable");
      benchmark::DoNotOptimize(stream);
    } else {
      std::string bytes;
      ReadFileBytes(path, SIZE_MAX, bytes);
      GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
      GMimeParser* parser = g_mime_parser_new_with_stream(stream);
      GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
      if (message == nullptr) state.SkipWithError("no message");
      GMimePartIter* parts = message ? g_mime_part_iter_new(GMIME_OBJECT(message)) : nullptr;
      while (parts != nullptr && g_mime_part_iter_is_valid(parts)) {
        GMimeObject* part = g_mime_part_iter_get_current(parts);
        if (GMIME_IS_TEXT_PART(part)) g_free(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
        if (!g_mime_part_iter_next(parts)) break;
      }
      if (parts != nullptr) g_mime_part_iter_free(parts);
      if (message != nullptr) g_object_unref(message);
      g_object_unref(parser);
      g_object_unref(stream);
    }
  }
  state.SetBytesProcessed(state.iterations() * FileSize(path));
  state.SetItemsProcessed(state.iterations() * FileSize(path));
}

// ---- The worst shapes, one child process per file ----

// A plain document of the shapes' size: `count` paragraphs of prose,
// numbered, so that its part packs as text does (the same paragraph again
// and again would pack past what the zip reader unpacks).
void WritePlainDocx(const std::string& path, uint64_t count) {
  const std::string sentence =
      "The supplier undertakes to deliver the goods and the buyer undertakes to accept and pay for them. ";
  std::string body;
  for (uint64_t k = 0; k < count; ++k)
    body += "<w:p><w:r><w:t>" + std::to_string(k) + ". " + sentence + sentence + "</w:t></w:r></w:p>";
  text_fixtures::WriteOfficeXml(path, {{"word/document.xml", text_fixtures::DocxDocument(body)}});
}

// A plain message of the mail shapes' size: a body of `count` lines of prose.
void WritePlainEml(const std::string& path, uint64_t count) {
  std::string message = "From: a@example.org\r\nTo: b@example.org\r\nSubject: plain\r\n\r\n";
  for (uint64_t k = 0; k < count; ++k)
    message += "Line " + std::to_string(k) + ": the supplier delivers the goods, the buyer pays.\r\n";
  std::ofstream(path, std::ios::binary) << message;
}

// A plain PDF file of the PDF shapes' size: `count` pages of 60 lines each.
void WritePlainPdf(const std::string& path, uint64_t count) {
  std::vector<std::string> pages;
  for (uint64_t page = 0; page < count; ++page) {
    std::string content = "BT /F1 10 Tf 12 TL 20 760 Td\n";
    for (int line = 0; line < 60; ++line)
      content += "(Page " + std::to_string(page) + ", line " + std::to_string(line) +
                 ": the supplier delivers the goods and the buyer pays for them.) Tj T*\n";
    pages.push_back(content + "ET\n");
  }
  std::ofstream(path, std::ios::binary) << text_fixtures::PdfOfPages(pages);
}

// Runs `work` in a child process (a writer's memory stays out of this
// process's peak); false when the child failed.
template <class Work>
bool InChild(Work work) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    work();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Helper() {
  return std::string(DKSRV_BINARY_DIR) + "/server/dkextract";
}

// The helper on the road before each job had a process of its own: it
// answers every job itself (its --kept, which the server never asks for).
std::string KeptHelper() {
  const std::string wrapper = Folder() + "dkextract-kept";
  if (!std::filesystem::exists(wrapper)) {
    Write("dkextract-kept", "#!/bin/sh\nexec " + Helper() + " \"$@\" --kept\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  }
  return wrapper;
}

// The job the indexing thread gives a file.
VTextJob IndexingJob(const std::string& path, const std::string& extension) {
  VTextJob job;
  job.path = path;
  job.extension = extension;
  job.time = VExtractionBudget::kDefaultTime;
  job.unpackedBytes = VExtractionBudget::kDefaultInflatedBytes;
  job.keywordCount = 200;
  job.annotationLength = 300;
  job.statistics = true;
  job.inlineLimit = 256u << 10;
  return job;
}

struct Document {
  std::string path, extension;
};

// The real documents of the corpus, copied (their companions stay out of
// the sources), and the 1 MB files.
std::vector<Document> RealDocuments() {
  std::vector<Document> documents;
  const std::string corpus = std::string(DKSRV_SOURCE_DIR) + "/tests/text/corpus/";
  const std::string copies = Folder() + "corpus/";
  std::filesystem::create_directories(copies);
  for (const char* kind : {"doc", "odt", "txt", "rtf", "html", "xml", "xls", "ppt", "eml"}) {
    for (const auto& entry : std::filesystem::directory_iterator(corpus + kind)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".ref.txt") == 0) continue;
      std::filesystem::copy_file(entry.path(), copies + name, std::filesystem::copy_options::overwrite_existing);
      documents.push_back({copies + name, std::string(".") + kind});
    }
  }
  for (const Format& f : kFormats) documents.push_back({Folder() + f.file, f.extension});
  for (const FilterFormat& f : kFilterFormats) documents.push_back({Folder() + f.file, f.extension});
  return documents;
}

void MeasureRealDocuments(int rounds) {
  const std::vector<Document> documents = RealDocuments();
  VTextExtractor extractor(Folder());
  extractor.LoadPlugins();
  VExtractionHelpers helpers(Helper(), Folder());
  VExtractionHelper::Settings settings{Helper(), Folder(), VExtractionHelpers::kDefaultMemoryMegabytes << 20,
                                       VExtractionBudget::kDefaultTime, false};
  // As the jobs ask for it (a helper of other limits would be replaced).
  settings.fileBytes = VExtractionHelpers::CompanionBound(32u << 20);
  std::unique_ptr<VExtractionHelper> kept;
  // The road before each file had a process of its own.
  VExtractionHelper::Settings oldRoad = settings;
  oldRoad.program = KeptHelper();
  std::unique_ptr<VExtractionHelper> reading;
  std::vector<double> here, fresh, warm, start, old;
  size_t bytes = 0;
  for (const Document& d : documents) bytes += std::filesystem::file_size(d.path);
  VExtractionHelpers keptHelpers(KeptHelper(), Folder());
  const auto all = [&](std::unique_ptr<VExtractionHelper>& helper) {
    const VExtractionHelpers& road = helper && helper->GetSettings().program == KeptHelper() ? keptHelpers : helpers;
    for (const Document& d : documents)
      benchmark::DoNotOptimize(road.Extract(IndexingJob(d.path, d.extension), helper));
  };
  for (int round = 0; round < rounds; ++round) {
    // Alternated, so the machine's other work falls on all four alike.
    auto begun = BenchClock::now();
    for (const Document& d : documents) benchmark::DoNotOptimize(IndexingJob(d.path, d.extension).Run(extractor));
    here.push_back(Ms(begun));
    // A helper started for the round, as after a failure: its start and
    // its first touch of every page it uses are paid here.
    begun = BenchClock::now();
    std::unique_ptr<VExtractionHelper> helper = std::make_unique<VExtractionHelper>(settings);
    std::string error;
    if (!helper->Ready(error)) {
      std::printf("the helper does not start: %s\n", error.c_str());
      return;
    }
    start.push_back(Ms(begun));
    all(helper);
    fresh.push_back(Ms(begun));
    // The helper a preparing thread keeps from job to job.
    if (!kept) kept = std::make_unique<VExtractionHelper>(settings);
    begun = BenchClock::now();
    all(kept);
    if (round > 0) warm.push_back(Ms(begun));  // the first round starts it
    if (!reading) reading = std::make_unique<VExtractionHelper>(oldRoad);
    begun = BenchClock::now();
    all(reading);
    if (round > 0) old.push_back(Ms(begun));
  }
  const auto ratios = [&](const std::vector<double>& times) {
    std::vector<double> r;
    for (size_t i = 0; i < times.size(); ++i) r.push_back(times[i] / here[i + here.size() - times.size()]);
    return r;
  };
  const double a = Percentile(here, 0.5);
  std::printf("Real documents: %zu files, %.1f MB (the corpus and the 1 MB files), median of %d rounds\n",
              documents.size(), static_cast<double>(bytes) / (1 << 20), rounds);
  std::printf("  in this process                     %9.1f ms\n", a);
  for (const auto& [name, times] :
       {std::pair{"a helper started for the round", &fresh}, std::pair{"the helper kept from round to round", &warm},
        std::pair{"the kept helper reading every file itself", &old}}) {
    const std::vector<double> r = ratios(*times);
    std::printf("  %-35s %9.1f ms, %.2fx (rounds %.2fx to %.2fx, median %.2fx)\n", name, Percentile(*times, 0.5),
                Percentile(*times, 0.5) / a, Percentile(r, 0), Percentile(r, 1), Percentile(r, 0.5));
  }
  std::printf("  the start of a helper: %.1f ms; goal: at most 1.25x\n\n", Percentile(start, 0.5));
}

// What the indexing thread does with a helper's text: the entry built
// where the thread builds it (a long text or one of many terms on the
// thread itself, from the companion) and added to the index.
void IndexLikeTheThread(const VTextJob& job, VTextJobResult& result, VXapianIndex& index, bool commit = true) {
  std::string text = std::move(result.text);
  if (result.textInCompanion) VStoredText::ReadCompanion(VStoredText::CompanionPath(job.path), text, 32u << 20);
  std::unique_ptr<IFullTextIndex::TextPreparer> preparer = index.MakePreparer();
  std::unique_ptr<IFullTextIndex::PreparedText> entry;
  if (!result.textInCompanion) entry = preparer->PrepareWithin(text, "D1-V1", 8192);
  if (!entry) entry = preparer->Prepare(std::move(text), "D1-V1");
  int32_t status = 0;
  std::string message;
  index.IndexPrepared(*entry, status, message);
  if (commit) index.Commit(status, message);
  entry.reset();
  VProcessMemory::ReleaseFreeMemory();
}

// Stores a client's file as an upload does: written under a temporary
// name, flushed, moved to its name without replacing, its folder flushed.
bool Ingest(const std::string& from, const std::string& folder, const std::string& name) {
  std::ifstream in(from, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string path = folder + "/" + name;
  const std::string part = path + ".~part";
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
  close(fd);
  if (!written || renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) return false;
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool flushed = dir >= 0 && fsync(dir) == 0;
  if (dir >= 0) close(dir);
  return flushed;
}

// Ingest and indexing of the mixed corpus (the real documents and the 1 MB
// files) as the server does them: as many preparing threads as the
// indexing thread has by default (one fewer than the processors), each
// taking the next file, storing it as an upload stores it, having its text
// extracted by its own helper as the indexing thread asks for it (text,
// companion, keywords, annotation, statistics), and adding its entry to one
// index (one writer at a time), committed at the end. The same in one run
// through the helper's two roads: each file in a process of its own forked
// for it (the server's), and the helper reading every file itself (the road
// before), each thread's helper kept from round to round as a preparing
// thread keeps it, the roads alternated. Goal: the server's road within
// 1.15 of the other.
void MeasureIngestAndIndexing(int rounds) {
  const std::vector<Document> documents = RealDocuments();
  std::string error;
  auto index = VXapianIndex::Open(Folder() + "ingest-index", error);
  if (!index) {
    std::printf("no index: %s\n", error.c_str());
    return;
  }
  const size_t threads = std::max<size_t>(1, std::thread::hardware_concurrency() - 1);
  struct Road {
    const char* name;
    std::string program;
    std::vector<std::unique_ptr<VExtractionHelper>> helpers;
    std::vector<double> ms;
    std::unique_ptr<VExtractionHelpers> jobs = std::make_unique<VExtractionHelpers>(program, Folder());
  };
  Road roads[] = {{"a process of its own for each file", Helper(), {}, {}},
                  {"the helper reading every file itself", KeptHelper(), {}, {}}};
  for (Road& road : roads) {
    VExtractionHelper::Settings settings{Helper(), Folder(), VExtractionHelpers::kDefaultMemoryMegabytes << 20,
                                         VExtractionBudget::kDefaultTime, false};
    settings.fileBytes = VExtractionHelpers::CompanionBound(32u << 20);
    settings.program = road.program;
    for (size_t t = 0; t < threads; ++t) {
      road.helpers.push_back(std::make_unique<VExtractionHelper>(settings));
      if (!road.helpers.back()->Ready(error)) {
        std::printf("the helper does not start: %s\n", error.c_str());
        return;
      }
    }
  }
  std::atomic<size_t> failed{0};
  std::mutex writer;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms both up
    for (Road& road : roads) {
      const std::string stored = Folder() + "stored";
      std::filesystem::remove_all(stored);
      std::filesystem::create_directories(stored);
      std::atomic<size_t> next{0};
      const auto begun = BenchClock::now();
      std::vector<std::thread> workers;
      for (size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
          for (size_t n; (n = next++) < documents.size();) {
            const Document& d = documents[n];
            const std::string name = std::to_string(n) + d.extension;
            if (!Ingest(d.path, stored, name)) ++failed;
            VTextJob job = IndexingJob(stored + "/" + name, d.extension);
            VTemporaryCompanion companion(job.path);
            job.companionDescriptor = companion.Descriptor();
            VExtractionHelpers::Outcome outcome = road.jobs->Extract(job, road.helpers[t]);
            companion.CloseDescriptor();
            if (outcome.cause != VExtractionHelpers::Cause::None) {
              if (outcome.cause != VExtractionHelpers::Cause::NoText) ++failed;
              continue;
            }
            if (outcome.result.companionWritten) companion.Place();
            std::scoped_lock lock(writer);
            IndexLikeTheThread(job, outcome.result, *index, false);
          }
        });
      }
      for (std::thread& worker : workers) worker.join();
      int32_t status = 0;
      std::string message;
      index->Commit(status, message);
      if (round > 0) road.ms.push_back(Ms(begun));
    }
  }
  std::vector<double> ratios;
  for (size_t i = 0; i < roads[0].ms.size(); ++i) ratios.push_back(roads[0].ms[i] / roads[1].ms[i]);
  std::printf("Ingest and indexing of a mixed corpus: %zu files, %zu threads, median of %d rounds%s\n",
              documents.size(), threads, rounds, failed != 0 ? " (some files failed)" : "");
  for (const Road& road : roads) std::printf("  %-40s %9.1f ms\n", road.name, Percentile(road.ms, 0.5));
  std::printf("  ratio %.2fx (rounds %.2fx to %.2fx); goal: at most 1.15x\n\n", Percentile(ratios, 0.5),
              Percentile(ratios, 0), Percentile(ratios, 1));
  std::filesystem::remove_all(Folder() + "stored");
}

void MeasureShapes(uint64_t scale) {
  struct Row {
    std::string name, extension;
    void (*write)(const std::string& path, uint64_t count);
    uint64_t count;  // the reported size
  };
  std::vector<Row> rows;
  for (const text_fixtures::HostileShape& shape : text_fixtures::HostileShapes())
    rows.push_back({shape.name, shape.extension, shape.write, shape.issueCount});
  rows.push_back({"plain-docx", ".docx", WritePlainDocx, 100000});  // 21 MB of document.xml
  rows.push_back({"plain-eml", ".eml", WritePlainEml, 250000});     // 15 MB, as the header lines
  rows.push_back({"plain-pdf", ".pdf", WritePlainPdf, 1000});       // 1,000 pages of text
  // The filters read Office Open XML and PDF as the operator routes them.
  Write("extensions.ini", "[Extensions override]\ndocx=filter\nxlsx=filter\npptx=filter\npdf=filter\n");
  VExtractionHelpers helpers(Helper(), Folder());
  std::string error;
  auto index = VXapianIndex::Open(Folder() + "index", error);
  if (!index) {
    std::printf("no index: %s\n", error.c_str());
    return;
  }
  std::printf("Worst shapes through a fresh helper each (time %lld s, unpacked %llu MB, memory %llu MB):\n",
              static_cast<long long>(VExtractionBudget::kDefaultTime.count() / 1000),
              static_cast<unsigned long long>(VExtractionBudget::kDefaultInflatedBytes >> 20),
              static_cast<unsigned long long>(VExtractionHelpers::kDefaultMemoryMegabytes));
  std::printf("%-28s %10s %9s %8s %10s %10s  %s\n", "shape", "count", "file KB", "wall s", "helper MB", "server MB",
              "ended");
  for (const Row& row : rows) {
    const uint64_t count = std::max<uint64_t>(1, row.count / scale);
    const std::string path = Folder() + row.name + row.extension;
    if (!InChild([&] { row.write(path, count); })) {
      std::printf("%-28s %10llu  (not written)\n", row.name.c_str(), static_cast<unsigned long long>(count));
      continue;
    }
    VProcessMemory::ReleaseFreeMemory();
    const uint64_t startResident = VProcessMemory::ResidentBytes();
    VProcessMemory::ResetPeak();
    const auto started = BenchClock::now();
    std::unique_ptr<VExtractionHelper> helper;
    const VTextJob job = IndexingJob(path, row.extension);
    VExtractionHelpers::Outcome outcome = helpers.Extract(job, helper);
    std::string ended;
    const size_t textBytes = outcome.result.textLength;
    if (outcome.cause == VExtractionHelpers::Cause::None) {
      IndexLikeTheThread(job, outcome.result, *index);
      ended =
          "text " + std::to_string(textBytes >> 10) + " KB" + (outcome.result.textInCompanion ? " (companion)" : "");
    } else {
      const std::string& why = outcome.result.why;
      const size_t cause = why.find(path);
      ended = Win1251ToUtf8(cause == std::string::npos ? why : why.substr(cause + path.size()));
      if (ended.rfind(": ", 0) == 0) ended.erase(0, 2);
      if (ended.empty()) ended = "no text";
    }
    const double wall = Ms(started) / 1000;
    if (helper) helper->Discard();  // its whole life's peak
    const uint64_t helperPeak = helper ? helper->LastPeakResident() : outcome.helperPeak;
    const uint64_t serverPeak = VProcessMemory::PeakResidentBytes();
    std::printf(
        "%-28s %10llu %9lld %8.2f %10.1f %10.1f  %s\n", row.name.c_str(), static_cast<unsigned long long>(count),
        static_cast<long long>(FileSize(path) / 1024), wall, static_cast<double>(helperPeak) / (1 << 20),
        static_cast<double>(serverPeak > startResident ? serverPeak - startResident : 0) / (1 << 20), ended.c_str());
    std::fflush(stdout);
    std::filesystem::remove(path);
    std::filesystem::remove(VStoredText::CompanionPath(path));
  }
  std::printf("\n");
  std::filesystem::remove(Folder() + "extensions.ini");
}

}  // namespace

int main(int argc, char** argv) {
  const long shapes = Arg(argc, argv, "--shapes", 1);
  const long scale = std::max(1L, Arg(argc, argv, "--scale", 1));
  const long real = Arg(argc, argv, "--real", 1);
  const long rounds = std::max(1L, Arg(argc, argv, "--rounds", 5));
  const long ingest = Arg(argc, argv, "--ingest", 1);
  // Not options of the benchmark library.
  for (const char* own : {"--shapes", "--scale", "--real", "--rounds", "--ingest"})
    for (int i = 1; i + 1 < argc; ++i)
      if (std::string(argv[i]) == own) {
        std::copy(argv + i + 2, argv + argc + 1, argv + i);
        argc -= 2;
        break;
      }
  MakeFiles();
  // Before any thread starts: each shape is written in a forked child.
  if (shapes != 0) MeasureShapes(static_cast<uint64_t>(scale));
  if (real != 0) MeasureRealDocuments(static_cast<int>(rounds));
  if (ingest != 0) MeasureIngestAndIndexing(static_cast<int>(rounds));
  g_mime_init();
  for (const Format& f : kFormats) {
    benchmark::RegisterBenchmark((std::string("Extract/") + f.name).c_str(), BM_Extract, f)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("PlainRead/") + f.name).c_str(), BM_PlainRead, f)
        ->Unit(benchmark::kMillisecond);
  }
  for (const FilterFormat& f : kFilterFormats) {
    const Format format{f.name, f.file, f.extension};
    benchmark::RegisterBenchmark((std::string("Extract/") + f.name).c_str(), BM_Extract, format)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Bare/") + f.name).c_str(), BM_Bare, f)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Format& f : kFormats)
    reporter.PrintRatio(std::string(f.name) + ": extraction against plain read (bytes)",
                        std::string("Extract/") + f.name, std::string("PlainRead/") + f.name);
  for (const FilterFormat& f : kFilterFormats)
    reporter.PrintRatio(std::string(f.name) + ": extraction against the bare library (bytes)",
                        std::string("Extract/") + f.name, std::string("Bare/") + f.name);
  std::filesystem::remove_all(Folder());
  return 0;
}
