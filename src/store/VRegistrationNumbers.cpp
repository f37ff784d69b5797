#include "store/VRegistrationNumbers.h"

#include <cstring>
#include <limits>

#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "base/VRegKey.h"
#include "platform/VLibrary.h"
#include "platform/VPaths.h"
#include "store/VDocumentCards.h"
#include "store/VFolderCaller.h"

namespace {

constexpr char kArea[] = "RegNum";
constexpr char kDefaultLibrary[] = "serialn.dll";
constexpr char kDefaultFormat[] = "%NUM";
constexpr size_t kLibraryNameSize = 260;  // up to 259 characters
constexpr size_t kFormatSize = 255;       // up to 254 characters

// Keeps the database failure a store below reports, for the result.
class FailureKeeper : public VEventHandler {
 public:
  void HandleEvent(const VLogRecord& record) override {
    if (record.GetNumber() != ERR_DATABASE || failed) return;
    failed = true;
    text = record.GetText() != nullptr ? record.GetText() : "";
    detail = record.GetDetail() != nullptr ? record.GetDetail() : "";
  }
  bool failed = false;
  std::string text;
  std::string detail;
};

bool EndsWithNoCase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && strncasecmp(text.c_str() + text.size() - n, tail, n) == 0;
}

}  // namespace

std::string VRegistrationNumbers::LibraryPath(const std::string& name) {
  std::string path = VPaths::ToPosix(name);
  if (EndsWithNoCase(path, ".dll")) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    path = path.substr(0, start) + "lib" + path.substr(start, path.size() - start - 4) + ".so";
  }
  // A bare name is the server's own library, never one the system's search
  // happens to find first.
  return VPaths::MakeAbsolute(path, VPaths::ProgramDirectory());
}

VStoreResult VRegistrationNumbers::NextLibraryNumber(int32_t type, const std::string& userName, std::string& number) {
  number.clear();
  if (type != TYPE_INCOMING && type != TYPE_OUTGOING) return VStoreResult(ERR_BAD_REGISTRATION_TYPE);
  VRegKey key(std::string(kServerRegistryRoot) + kArea);
  std::string name;
  key.GetCString("RegNumLibrary", name, kDefaultLibrary, kLibraryNameSize);
  const std::string path = LibraryPath(name);
  VLibrary library;
  if (!library.Load(path.c_str())) return VStoreResult(ERR_NUMBERING_LIBRARY, "", path + ": " + library.LoadError());
  const auto call = reinterpret_cast<NumberingExport>(library.GetProc(kExportName));
  if (call == nullptr) return VStoreResult(ERR_NUMBERING_EXPORT, "", path);

  const bool outgoing = type == TYPE_OUTGOING;
  std::string format;
  uint32_t counter = 0;
  {
    std::scoped_lock lock(m_counterLock);
    key.GetCString(outgoing ? "OutgoingRegNumFormatStr" : "IncomingRegNumFormatStr", format, kDefaultFormat,
                   kFormatSize);
    key.GetDWORD(outgoing ? "Outgoing" : "Incoming", counter, 1u);
    // The successor would wrap to values already handed out.
    if (counter == std::numeric_limits<uint32_t>::max())
      return VStoreResult(ERR_NUMBERING_CALL, "", outgoing ? "Outgoing" : "Incoming");
    // Saved (and flushed) before the number exists.
    if (!key.SetDWORD(outgoing ? "Outgoing" : "Incoming", counter + 1))
      return VStoreResult(ERR_FILE_IO, "", key.GetPath());
  }

  char out[kBufferSize] = {};
  const int result = call(out, kCallSize, format.c_str(), userName.c_str(), static_cast<long>(counter));
  // The library's text is read within the buffer, whatever it wrote.
  out[kBufferSize - 1] = '\0';
  if (result != 1) return VStoreResult(ERR_NUMBERING_CALL, "", path);
  number.assign(out, strnlen(out, kCallSize));
  return VStoreResult::Ok();
}

VStoreResult VRegistrationNumbers::FindNumber(const std::string& number, int32_t category, const VFolderHandle& root,
                                              const std::function<bool(const VDocumentHandle&)>& visible) {
  FailureKeeper failures;
  VFolderCaller caller(0, &failures);
  bool used = false;
  const VStoreResult tested = m_cards.IsRegNumUsed(number, category, root.IsValid() ? &root : nullptr,
                                                   VDocumentHandle(0), used, caller, visible);
  if (failures.failed) return VStoreResult(ERR_DATABASE, failures.text, failures.detail);
  // A refusal (a number the database cannot keep) went to the keeper alone:
  // it is the caller's to log.
  if (!tested) return VStoreResult(tested.Code(), "", number);
  return used ? VStoreResult::Ok() : VStoreResult(ERR_REGNUM_IN_USE, "", number);
}
