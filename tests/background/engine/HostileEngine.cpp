// A recognition engine library for the tests (built as libFREngine.so of a
// server folder of their own), standing for an engine that an image has
// taken over. Every image is one page whose text is certain: the image
// file's first line, which also says what the engine does with its export:
//   "link <path>": the export becomes a symbolic link to <path> (a file
//   the engine's process could not read itself);
//   "map <MiB>": the engine grows the file its result goes to (the first
//   descriptor of a regular file it holds open for writing) to that size,
//   fills it with 'm' through a shared mapping, which no write call
//   carries, and then fails the page (its error says how far it got), so
//   that nothing is copied over it;
//   anything else: the export holds the line.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "background/frengine/FREngine.h"

namespace {

using namespace FREngine;

std::string FirstLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return line;
}

class Page final : public IImageDocument {
 public:
  explicit Page(std::string line) : line(std::move(line)) {}
  void Transform(int, bool, bool) override {}
  void Finish() override {}
  std::string line;
};

class PageLayout final : public ILayout {
 public:
  const std::vector<Block>& Blocks() const override { return blocks; }
  void Save(const std::string&) const override {}
  void Load(const std::string&) override {}
  std::vector<Block> blocks;
};

class Params final : public IRecognitionParams {
 public:
  void SetLanguage(const std::string&) override {}
  void SetOption(int, bool) override {}
};

// The first descriptor of a regular file open for writing, grown to `size`
// and filled through a shared mapping; what became of it.
std::string FillThroughAMapping(size_t size) {
  for (int fd = 3; fd < 256; ++fd) {
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return std::string("not grown: ") + std::strerror(errno);
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) return std::string("not mapped: ") + std::strerror(errno);
    std::memset(memory, 'm', size);
    ::msync(memory, size, MS_SYNC);
    ::munmap(memory, size);
    return "filled through a mapping";
  }
  return "no descriptor open for writing";
}

class HostileEngine final : public IEngine {
 public:
  int GetPageCount(const std::string&) override { return 1; }
  std::unique_ptr<IImageDocument> OpenImage(const std::string& path) override {
    const std::string line = FirstLine(path);
    if (line.rfind("map ", 0) == 0) {
      throw EngineError(FillThroughAMapping(static_cast<size_t>(std::stoul(line.substr(4))) << 20));
    }
    return std::make_unique<Page>(line);
  }
  std::unique_ptr<ILayout> NewLayout() override { return std::make_unique<PageLayout>(); }
  std::unique_ptr<IRecognitionParams> NewRecognitionParams() override { return std::make_unique<Params>(); }
  void AnalysePage(IImageDocument& image, const IRecognitionParams&, ILayout& layout) override {
    auto& blocks = static_cast<PageLayout&>(layout).blocks;
    blocks.assign(1, Block{});
    blocks[0].text.paragraphs.emplace_back();
    for (char c : static_cast<Page&>(image).line)
      blocks[0].text.paragraphs[0].characters.push_back({static_cast<char32_t>(c), false});
  }
  void RecognisePage(IImageDocument&, ILayout&) override {}
  void AnalyseAndRecognisePage(IImageDocument& image, const IRecognitionParams& params, ILayout& layout) override {
    AnalysePage(image, params, layout);
  }
  void ExportPage(int, const std::string& outputPath, IImageDocument& image, const ILayout&) override {
    const std::string& line = static_cast<Page&>(image).line;
    if (line.rfind("link ", 0) == 0) {
      ::unlink(outputPath.c_str());
      if (::symlink(line.substr(5).c_str(), outputPath.c_str()) != 0) throw EngineError("no link");
      return;
    }
    std::ofstream(outputPath, std::ios::binary) << line;
  }
  std::vector<std::string> SplitImageFile(const std::string&, const std::string&) override { return {}; }
  void ExportPages(int, const std::string&, IRecognizedPages&) override {}
  void Release() override {}
};

HostileEngine g_engine;

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetEngineObject(FREngine::IEngine** engine) {
  *engine = &g_engine;
  return 0;
}

extern "C" __attribute__((visibility("default"))) int DeinitializeEngine() {
  return 0;
}
