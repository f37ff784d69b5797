// VExtractionHelper: what a confined helper and its jobs are given: the
// helper's confinement arguments, a job's request with the descriptors that
// travel with it, and the private copy of the file a job reads, placed in
// the job's folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/VRegKey.h"
#include "platform/VFileStream.h"
#include "platform/VRegistryStore.h"
#include "platform/VTempFileOps.h"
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
  if (const uint64_t seconds = CpuSeconds(); seconds > 0) {
    arguments.emplace_back("--cpu-limit");
    arguments.push_back(std::to_string(seconds));
  }
  if (m_settings.loadEngine) arguments.emplace_back("--engine");
  // Where the jobs' folders are made: the helper reaches them there.
  arguments.emplace_back("--jobs");
  arguments.push_back(VTempFileOps::TempFolder());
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
  m_deadline = DeadlineIn(m_settings.time);
  if (const Ending started = StartJob(request.Frame(), descriptors, cancelled); started != Ending::Done)
    return started;
  return ReadMessage(reply, true, cancelled);
}

namespace {

bool IsNoSpace(int error) {
  return error == ENOSPC || error == EDQUOT;
}

// Copies what `input` holds into `out` piece by piece (the disk's faults
// through the file stream's seam), stopping at `deadline`. False with the
// errno of the failure, and `writing` when it was the copy's side.
bool CopyInto(int input, VFileStream& out, VChildProcess::TimePoint deadline, bool& writing) {
  writing = false;
  if (lseek(input, 0, SEEK_SET) != 0) return false;
  std::vector<char> block(size_t{1} << 20);
  for (;;) {
    if (VChildProcess::Clock::now() >= deadline) {
      errno = ETIMEDOUT;
      return false;
    }
    const ssize_t got = read(input, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    if (!out.Write(block.data(), static_cast<size_t>(got))) {
      writing = true;
      errno = out.Error();
      return false;
    }
  }
}

}  // namespace

std::string VExtractionHelper::PlaceInput(int input, const std::string& extension, std::string& error,
                                          bool* notTheFile) {
  if (notTheFile != nullptr) *notTheFile = false;
  if (m_jobAnswered) SettleJob();  // the last job's folder goes first
  if (!m_child && Start(error) != Ending::Done) return {};
  // The helper's account owns its work folder; a job's folder and copy
  // become that account's too.
  struct stat owner {};
  const bool giveAway = geteuid() == 0 && stat(m_folder.c_str(), &owner) == 0 && owner.st_uid != 0;
  const auto fail = [&](const std::string& what, int why) {
    if (notTheFile != nullptr) *notTheFile = IsNoSpace(why) || why == ETIMEDOUT;
    error = "Не создана копия файла для программы извлечения текста: " + what + ": " + std::strerror(why);
    return std::string();
  };
  if (m_jobFolder.empty()) {
    m_jobFolder = VTempFileOps::MakePrivateFolder();
    if (m_jobFolder.empty()) return fail(VTempFileOps::TempFolder(), errno);
    if (giveAway && chown(m_jobFolder.c_str(), owner.st_uid, owner.st_gid) != 0) {
      const int why = errno;
      EndJob();
      return fail(VTempFileOps::TempFolder(), why);
    }
  }
  // The extension is the stored file's: only what a file name may hold.
  std::string suffix;
  for (char c : extension)
    if (c != '/' && c != '\0') suffix += c;
  const std::string copy = m_jobFolder + "/input" + suffix;
  VFileStream out;
  if (!out.CreateNew(copy)) return fail(copy, out.Error());
  bool writing = false;
  bool copied = CopyInto(input, out, m_outerDeadline, writing);
  int why = errno;
  if (!out.Close() && copied) {
    copied = false;
    writing = true;
    why = out.Error();
  }
  struct stat held {};
  if (copied && (stat(copy.c_str(), &held) != 0 || (giveAway && chown(copy.c_str(), owner.st_uid, owner.st_gid) != 0))) {
    copied = false;
    why = errno;
  }
  if (!copied) {
    unlink(copy.c_str());
    // A file that could not be read is the file's; a copy that could not
    // be written is the temporary folder's, one cut off the request's.
    if (!writing && IsNoSpace(why)) why = EIO;
    return fail(copy, why);
  }
  m_jobInputBytes = static_cast<uint64_t>(held.st_size);
  m_jobFolderStart = static_cast<uint64_t>(held.st_blocks) * 512;
  return copy;
}
