// VExtractionHelper: what a confined helper is given: its confinement's
// arguments, the descriptors that travel with a job, and the private copy
// of the file it reads, placed in its work folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/VRegKey.h"
#include "platform/VRegistryStore.h"
#include "text/VExtractionHelper.h"

void VExtractionHelper::AddConfinementArguments(std::vector<std::string>& arguments) const {
  if (geteuid() == 0) {
    arguments.emplace_back("--account");
    arguments.push_back(Account());
  }
  if (m_settings.fileBytes > 0) {
    arguments.emplace_back("--file-limit");
    arguments.push_back(std::to_string(m_settings.fileBytes));
  }
  if (m_settings.loadEngine) arguments.emplace_back("--engine");
}

std::string VExtractionHelper::Account() {
  // The service's account, as the server's own start reads it (never
  // written back here).
  std::string name;
  uint32_t kind = 0;
  if (VRegistryStore::Instance().QueryValue(kServerRegistryRoot, "Service user", name, kind) && kind == REGTYPE_SZ) {
    name.resize(std::strlen(name.c_str()));
    if (!name.empty()) return name;
  }
  return "dokara";
}

VExtractionHelper::Ending VExtractionHelper::CallWithDescriptors(const VHelperMessage& request,
                                                                 const std::vector<int>& descriptors,
                                                                 VHelperMessage& reply, const Cancel& cancelled) {
  std::string error;
  if (!m_child && Start(error) != Ending::Done) return Ending::Unavailable;
  m_deadline = m_settings.time.count() > 0 ? VChildProcess::Clock::now() + m_settings.time : VChildProcess::kNoDeadline;
  const std::string frame = request.Frame();
  const VChildProcess::Io written = m_child->WriteWithDescriptors(frame.data(), frame.size(), descriptors, m_deadline);
  if (written != VChildProcess::Io::Done) return Fail(written, false);
  return ReadMessage(reply, cancelled);
}

std::string VExtractionHelper::PlaceInput(int input, const std::string& extension, std::string& error) {
  if (!m_child && Start(error) != Ending::Done) return {};
  // The extension is the stored file's: only what a file name may hold.
  std::string suffix;
  for (char c : extension)
    if (c != '/' && c != '\0') suffix += c;
  const std::string copy = m_folder + "/input." + std::to_string(++m_inputs) + suffix;
  const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    error = "Не создана копия файла для программы извлечения текста: " + copy + ": " + std::strerror(errno);
    return {};
  }
  bool copied = lseek(input, 0, SEEK_SET) == 0;
  while (copied) {
    // The kernel copies (a reflink where the file system has them); a pair
    // of file systems it cannot copy between falls back to read and write.
    ssize_t moved = copy_file_range(input, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (moved < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      char block[65536];
      moved = read(input, block, sizeof block);
      for (ssize_t done = 0; moved > 0 && done < moved;) {
        const ssize_t n = write(out, block + done, static_cast<size_t>(moved - done));
        if (n <= 0) {
          moved = -1;
          break;
        }
        done += n;
      }
    }
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) copied = moved == 0;
    if (moved <= 0) break;
  }
  // The helper of a root server runs as another account, which owns its
  // folder: the copy becomes that account's too.
  struct stat folder {};
  if (copied && geteuid() == 0 && stat(m_folder.c_str(), &folder) == 0 && folder.st_uid != 0)
    copied = fchown(out, folder.st_uid, folder.st_gid) == 0;
  if (close(out) != 0) copied = false;
  if (!copied) {
    error = "Не создана копия файла для программы извлечения текста: " + copy + ": " + std::strerror(errno);
    unlink(copy.c_str());
    return {};
  }
  return copy;
}

void VExtractionHelper::RemoveInput(const std::string& copy) {
  if (!copy.empty()) unlink(copy.c_str());
}
