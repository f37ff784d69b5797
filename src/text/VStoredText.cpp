#include "text/VStoredText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "base/VTempFileCopy.h"
#include "platform/CodePage.h"
#include "text/TextFileUtils.h"
#include "text/VExtractionBudget.h"
#include "text/VTextExtractor.h"

namespace {

// Files whose readers deliver Windows-1251 already.
bool KeepsItsCodePage(const std::string& extension) {
  return strcasecmp(extension.c_str(), ".doc") == 0 || strcasecmp(extension.c_str(), ".xls") == 0 ||
         strcasecmp(extension.c_str(), ".rtf") == 0;
}

// Bytes whose code page nobody named: a guess is taken only when the text
// reads as Russian in that code page (one of the five, or DOS 855, which
// the five lack); anything else is Western text (Windows-1252, which holds
// Latin-1's letters), whose letters Windows-1251 lacks become '?' rather
// than Cyrillic letters on the same bytes.
void RecodeGuessed(std::string& text) {
  if (!HasHighBytes(text.data(), text.size())) return;
  int best = -1;
  long bestScore = 0;
  for (int k = 0; k < kCodePageCount; ++k) {
    long score = 0;
    if (ReadsAsRussian(text, k, &score) && (best < 0 || score > bestScore)) {
      best = k;
      bestScore = score;
    }
  }
  std::string dos855 = ToWin1251(text, 855);
  long score = 0;
  if (ReadsAsRussian(dos855, 0, &score) && (best < 0 || score > bestScore)) {
    text = std::move(dos855);
  } else if (best >= 0) {
    ConvertCodePage(text, 0, best);
  } else {
    text = ToWin1251(std::move(text), 1252);
  }
}

void Recode(std::string& text, const VStoredText::CodePage& codePage) {
  int source = -1;  // guessed
  if (!codePage.name.empty()) {
    source = FindCodePage(codePage.name.c_str());
  } else if (codePage.dosText) {
    source = 1;  // IBM866
  }
  if (source < 0) {
    RecodeGuessed(text);
  } else {
    ConvertCodePage(text, 0, source);
  }
}

}  // namespace

bool VStoredText::Extract(const VTextExtractor& extractor, const std::string& path, const std::string& extension,
                          const CodePage& codePage, std::string& text, std::string& why, bool* companionWritten) {
  return Extract(extractor, path, extension, codePage, text, why, companionWritten, Target());
}

bool VStoredText::Extract(const VTextExtractor& extractor, const std::string& path, const std::string& extension,
                          const CodePage& codePage, std::string& text, std::string& why, bool* companionWritten,
                          const Target& target) {
  if (companionWritten != nullptr) *companionWritten = false;
  // The own readers only read the stored file; plug-ins get a private copy.
  std::optional<VTempFileCopy> copy;
  if (extractor.ReadsInPlace(extension) || target.privateCopy) {
    if (access(path.c_str(), R_OK) != 0) {
      why = "Файл документа не прочитан: " + path;
      return false;
    }
  } else {
    copy.emplace(path.c_str(), nullptr);
    if (copy->GetCopyPath().empty()) {
      why = "Файл документа не прочитан: " + path;
      return false;
    }
  }
  std::string extracted;
  bool encodingKnown = false;
  VExtractionBudget& budget = VExtractionBudget::Current();
  // A reader that finished only past the deadline (inside one long call of
  // a library) gives no text either: the bound holds whatever the reader.
  if (extractor.GetDocumentText(copy ? copy->GetCopyPath() : path, 0, extracted, extension, &encodingKnown) == 0 ||
      !budget.InTime()) {
    why = "Текст не извлечен из файла: " + path;
    if (budget.Exhausted()) why += ": " + budget.Describe();
    return false;
  }
  // The companion ends at the first NUL; so does the text offsets refer to.
  const size_t nul = extracted.find('\0');
  if (nul != std::string::npos) extracted.resize(nul);
  // Only bytes whose encoding nothing declared are re-coded (or guessed):
  // text a reader decoded already would be garbled by a second decoding.
  if (!encodingKnown && !KeepsItsCodePage(extension)) Recode(extracted, codePage);
  // A private copy has no companion of its own: only a descriptor given
  // for it takes one.
  bool written = false;
  if (target.companionDescriptor >= 0) {
    written = WriteCompanionTo(target.companionDescriptor, extracted);
  } else if (!target.privateCopy) {
    written = WriteCompanion(CompanionPath(path), extracted);
  }
  if (companionWritten != nullptr) *companionWritten = written;
  text = std::move(extracted);
  return true;
}

namespace {

std::atomic<uint64_t> g_companionBytesRead{0};
constexpr size_t kCompanionBlock = 65536;

// Reads the companion open at `fd` as its text (each CR LF of the file
// comes back as LF, and the text ends at a NUL), handing runs of the
// text's characters to `sink` in order until it answers false.
template <class Sink>
void DecodeCompanion(int fd, Sink&& sink) {
  // On the heap: session threads run on small stacks.
  const auto storage = std::make_unique<char[]>(kCompanionBlock);
  char* const block = storage.get();
  bool carriageReturn = false;  // a CR ended the previous block
  bool end = false;
  while (!end) {
    const ssize_t got = read(fd, block, kCompanionBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const auto length = static_cast<size_t>(got);
    g_companionBytesRead.fetch_add(length, std::memory_order_relaxed);
    const char* nul = static_cast<const char*>(std::memchr(block, '\0', length));
    const size_t usable = nul != nullptr ? static_cast<size_t>(nul - block) : length;
    end = nul != nullptr;
    size_t i = 0;
    if (carriageReturn) {
      // The CR held back is dropped when an LF follows it.
      if ((usable == 0 || block[0] != '\n') && !sink("\r", 1)) return;
      carriageReturn = false;
    }
    while (i < usable) {
      const char* cr = static_cast<const char*>(std::memchr(block + i, '\r', usable - i));
      const size_t stop = cr != nullptr ? static_cast<size_t>(cr - block) : usable;
      if (stop > i && !sink(block + i, stop - i)) return;
      if (cr == nullptr) break;
      if (stop + 1 == usable && !end) {
        carriageReturn = true;  // the next block tells
      } else if ((stop + 1 == usable || block[stop + 1] != '\n') && !sink("\r", 1)) {
        return;
      }
      i = stop + 1;
    }
  }
  if (carriageReturn) sink("\r", 1);
}

// A companion open for reading: a regular file at its name, its link (if
// one came there) not followed.
class CompanionFile {
 public:
  explicit CompanionFile(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {
    struct stat info {};
    if (m_fd >= 0 && (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~CompanionFile() {
    if (m_fd >= 0) close(m_fd);
  }
  CompanionFile(const CompanionFile&) = delete;
  CompanionFile& operator=(const CompanionFile&) = delete;
  int Fd() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

bool VStoredText::ReadCompanion(const std::string& path, std::string& text, size_t maxBytes) {
  // Read straight into the text (no copy of the file's bytes).
  const CompanionFile file(path);
  if (file.Fd() < 0) return false;
  std::string out;
  // Room for the whole file at once: a text of tens of megabytes grown by
  // doubling would hold about twice that at its peak.
  struct stat info {};
  if (fstat(file.Fd(), &info) == 0 && info.st_size > 0)
    out.reserve(std::min<size_t>(static_cast<size_t>(info.st_size), maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1));
  bool tooLong = false;
  DecodeCompanion(file.Fd(), [&](const char* data, size_t n) {
    out.append(data, n);
    tooLong = out.size() > maxBytes;
    return !tooLong;
  });
  if (tooLong) return false;
  text = std::move(out);
  return true;
}

bool VStoredText::ReadCompanionAround(const std::string& path, int64_t position, int characters,
                                      VTextAnalysis::TextWindow& window) {
  const auto before = static_cast<int64_t>(VTextAnalysis::SnippetReachBefore(characters));
  const auto after = static_cast<int64_t>(VTextAnalysis::SnippetReachAfter(characters));
  // One pass per window: the text's characters before it are counted, not
  // kept, and the pass stops at its end.
  auto read = [&](int64_t hit) {
    const CompanionFile file(path);
    if (file.Fd() < 0) return false;
    const int64_t at = std::max<int64_t>(hit, 0);
    const int64_t from = std::max<int64_t>(at - before, 0), to = at + after;
    window = VTextAnalysis::TextWindow();
    window.origin = from;
    window.position = hit;
    int64_t seen = 0;
    DecodeCompanion(file.Fd(), [&](const char* data, size_t n) {
      const int64_t first = std::max(seen, from), last = std::min(seen + static_cast<int64_t>(n), to);
      if (first < last) window.text.append(data + (first - seen), static_cast<size_t>(last - first));
      seen += static_cast<int64_t>(n);
      if (seen <= to) return true;
      window.reachesEnd = false;
      return false;
    });
    // A text shorter than its window's start gives an empty window there.
    if (seen < from) window.origin = seen;
    return true;
  };
  if (position < 0) return read(-1);
  if (!read(position)) return false;
  // A stale companion: the text has no such position.
  if (window.reachesEnd && position >= window.origin + static_cast<int64_t>(window.text.size())) return read(-1);
  return true;
}

uint64_t VStoredText::CompanionBytesRead() {
  return g_companionBytesRead.load(std::memory_order_relaxed);
}

namespace {

// The temporary name a process gives a companion it writes.
std::string TemporaryPrefix(const std::string& companion, long pid) {
  return companion + ".tmp" + std::to_string(pid) + ".";
}

}  // namespace

void VStoredText::RemoveUnfinishedCompanions(const std::string& path, int pid) {
  if (pid <= 0) return;
  namespace fs = std::filesystem;
  const fs::path prefix(TemporaryPrefix(CompanionPath(path), pid));
  const std::string name = prefix.filename().string();
  std::error_code error;
  std::vector<fs::path> left;
  for (fs::directory_iterator it(prefix.parent_path(), error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().compare(0, name.size(), name) == 0) left.push_back(it->path());
  for (const fs::path& file : left) fs::remove(file, error);
}

bool VStoredText::IsUnfinishedCompanion(const std::string& folder, const std::string& name) {
  const std::string marker = CompanionPath("") + ".tmp";
  const size_t at = name.rfind(marker);
  if (at == std::string::npos || at == 0) return false;
  // "<pid>.<n>": two runs of digits and nothing else.
  const std::string tail = name.substr(at + marker.size());
  const size_t dot = tail.find('.');
  const auto digits = [](const std::string& s) {
    return !s.empty() && s.size() <= 20 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dot == std::string::npos || !digits(tail.substr(0, dot)) || !digits(tail.substr(dot + 1))) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::path(folder) / name.substr(0, at), error);
}

std::string VStoredText::TemporaryCompanionPath(const std::string& path, long pid, unsigned long serial) {
  return TemporaryPrefix(CompanionPath(path), pid) + std::to_string(serial);
}

namespace {

// The companion's bytes: each LF as CR LF.
std::string CompanionBytes(const std::string& text) {
  std::string raw;
  raw.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') raw += '\r';
    raw += c;
  }
  return raw;
}

}  // namespace

int VStoredText::CreateTemporaryCompanion(const std::string& path, std::string& temporary) {
  static std::atomic<unsigned long> serial{0};
  temporary = TemporaryCompanionPath(path, getpid(), ++serial);
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) temporary.clear();
  return fd;
}

bool VStoredText::PlaceCompanion(const std::string& temporary, const std::string& path) {
  if (std::rename(temporary.c_str(), CompanionPath(path).c_str()) == 0) return true;
  std::remove(temporary.c_str());
  return false;
}

bool VStoredText::WriteCompanionTo(int fd, const std::string& text) {
  const std::string raw = CompanionBytes(text);
  size_t done = 0;
  while (done < raw.size()) {
    const ssize_t written = write(fd, raw.data() + done, raw.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

bool VStoredText::WriteCompanion(const std::string& path, const std::string& text) {
  const std::string raw = CompanionBytes(text);
  static std::atomic<unsigned long> serial{0};
  const std::string temporary = TemporaryPrefix(path, getpid()) + std::to_string(++serial);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(raw.data(), static_cast<std::streamsize>(raw.size()));
    if (!out.flush()) {
      out.close();
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

VTemporaryCompanion::VTemporaryCompanion(const std::string& path) : m_path(path) {
  if (!m_path.empty()) m_fd = VStoredText::CreateTemporaryCompanion(m_path, m_temporary);
}

VTemporaryCompanion::~VTemporaryCompanion() {
  CloseDescriptor();
  if (!m_temporary.empty()) unlink(m_temporary.c_str());
}

void VTemporaryCompanion::CloseDescriptor() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

bool VTemporaryCompanion::Place() {
  if (m_temporary.empty()) return false;
  const bool placed = VStoredText::PlaceCompanion(m_temporary, m_path);
  m_temporary.clear();
  return placed;
}
