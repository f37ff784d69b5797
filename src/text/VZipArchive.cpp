#include "text/VZipArchive.h"

#include <gsf/gsf-input.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "text/GsfHandle.h"
#include "text/VExtractionBudget.h"
#include "text/VZipDirectory.h"

struct VZipArchive::Impl {
  GsfHandle<GsfInput> source;
  VZipDirectory directory;
  VZipDirectory::ReadAt readAt;
};

VZipArchive::VZipArchive() : m_impl(std::make_unique<Impl>()) {}
VZipArchive::~VZipArchive() = default;

bool VZipArchive::Open(const std::string& path) {
  m_impl->source.reset();
  m_impl->readAt = nullptr;
  uint64_t size = 0;
  GsfHandle<GsfInput> source = OpenGsfInput(path, size);
  if (!source) return false;
  GsfInput* input = source.get();
  const VZipDirectory::ReadAt readAt = [input](uint64_t offset, size_t count, unsigned char* out) {
    return offset <= INT64_MAX && !gsf_input_seek(input, static_cast<gsf_off_t>(offset), G_SEEK_SET) &&
           (count == 0 || gsf_input_read(input, count, out) != nullptr);
  };
  if (!m_impl->directory.Read(readAt, size)) return false;
  // Entries over one another's data make one member unpack again under
  // every name (a small file that gives its text many times over): such an
  // archive is not read at all.
  if (m_impl->directory.EntriesOverlap()) {
    VExtractionBudget::Current().RefuseArchive("данные записей zip-архива перекрываются");
    return false;
  }
  m_impl->source = std::move(source);
  m_impl->readAt = readAt;
  return true;
}

namespace {

constexpr uint64_t kPiece = 64 * 1024;
constexpr uint64_t kMaxReserve = 256u << 20;

// A size for a log line, in MB from 1 MB on, else in KB.
std::string Size(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 20)) return std::to_string(bytes >> 20) + " МБ";
  return std::to_string((bytes + 1023) >> 10) + " КБ";
}

// True, with the file refused in the budget, when `unpacked` bytes past the
// floor came out of no more than `packed` bytes of the file at more than
// the ratio.
bool PastRatio(uint64_t packed, uint64_t unpacked, VExtractionBudget& budget) {
  if (unpacked <= VZipArchive::kInflateFloor || packed > UINT64_MAX / VZipArchive::kMaxInflateRatio ||
      unpacked <= packed * VZipArchive::kMaxInflateRatio)
    return false;
  budget.RefuseArchive("запись zip-архива распаковывается более чем в " +
                       std::to_string(VZipArchive::kMaxInflateRatio) + " раз (из " + Size(packed) + " в " +
                       Size(unpacked) + ")");
  return true;
}

// Room for what may come out, at most kMaxReserve: a page is only taken
// once a piece is written to it, and the member is not copied again at each
// doubling of the string.
void Reserve(std::string& bytes, uint64_t most) {
  bytes.reserve(static_cast<size_t>(std::min(most, kMaxReserve)));
}

// The `count` bytes of a stored member's data, piece by piece.
bool ReadStored(const VZipDirectory::ReadAt& readAt, uint64_t at, uint64_t count, std::string& out) {
  VExtractionBudget& budget = VExtractionBudget::Current();
  std::string bytes;
  Reserve(bytes, count);
  for (uint64_t done = 0; done < count;) {
    const size_t piece = static_cast<size_t>(std::min(count - done, kPiece));
    if (!budget.InTime()) return false;
    const size_t old = bytes.size();
    bytes.resize(old + piece);
    if (!readAt(at + done, piece, reinterpret_cast<unsigned char*>(bytes.data() + old)) || !budget.Inflate(piece))
      return false;
    done += piece;
  }
  out = std::move(bytes);
  return true;
}

struct Inflater {
  z_stream stream{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// A deflated member's data, no more than `room` bytes of the file from
// `at`, unpacked to at most `most` bytes. The ratio is judged on what is
// measured: while it unpacks, against all the room it may still read (a
// member past it there is past it whatever follows), and at its end
// against the bytes the stream really took.
bool ReadDeflated(const VZipDirectory::ReadAt& readAt, uint64_t at, uint64_t room, uint64_t most, std::string& out) {
  VExtractionBudget& budget = VExtractionBudget::Current();
  Inflater inflater;
  if (!inflater.ready) return false;
  z_stream& stream = inflater.stream;
  std::vector<unsigned char> input(kPiece);
  uint64_t taken = 0;  // bytes of the file given to the stream
  std::string bytes;
  // No more comes out than the ratio lets the room give.
  const uint64_t roomGives =
      room > UINT64_MAX / VZipArchive::kMaxInflateRatio ? UINT64_MAX : room * VZipArchive::kMaxInflateRatio;
  Reserve(bytes, std::min(most, std::max(VZipArchive::kInflateFloor, roomGives)));
  bool whole = most == 0;  // the stream's end, or all the member may give, came out
  while (!whole) {
    if (!budget.InTime()) return false;
    if (stream.avail_in == 0) {
      if (taken == room) break;  // its room ends the member before its stream does
      const size_t piece = static_cast<size_t>(std::min(room - taken, kPiece));
      if (!readAt(at + taken, piece, input.data())) return false;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(piece);
      taken += piece;
    }
    const size_t old = bytes.size();
    const size_t piece = static_cast<size_t>(std::min(most - old, kPiece));
    bytes.resize(old + piece);
    stream.next_out = reinterpret_cast<Bytef*>(bytes.data() + old);
    stream.avail_out = static_cast<uInt>(piece);
    const int status = inflate(&stream, Z_NO_FLUSH);
    const size_t produced = piece - stream.avail_out;
    bytes.resize(old + produced);
    if (!budget.Inflate(produced) || PastRatio(room, bytes.size(), budget)) return false;
    whole = status == Z_STREAM_END || bytes.size() == most;
    if (status != Z_OK) break;
  }
  if (PastRatio(stream.total_in, bytes.size(), budget)) return false;
  // Damage before anything came out leaves nothing to read.
  if (!whole && bytes.empty()) return false;
  out = std::move(bytes);
  return true;
}

bool ReadEntry(const VZipDirectory& directory, const VZipDirectory::ReadAt& readAt, const VZipDirectory::Entry* entry,
               uint64_t limit, std::string& out) {
  VZipDirectory::Data data;
  if (entry == nullptr || !directory.DataOf(*entry, data)) return false;
  const uint64_t most = std::min(entry->unpacked, limit);
  switch (data.method) {
    case VZipDirectory::kStored:
      // Data shorter than the member claims gives what there is.
      if (data.room == 0 && most > 0) return false;
      return ReadStored(readAt, data.at, std::min(most, data.room), out);
    case VZipDirectory::kDeflated:
      return ReadDeflated(readAt, data.at, data.room, most, out);
    default:
      return false;
  }
}

}  // namespace

bool VZipArchive::ReadMember(const char* name, std::string& out, uint64_t limit) const {
  if (!m_impl->source || name == nullptr) return false;
  return ReadEntry(m_impl->directory, m_impl->readAt, m_impl->directory.FindChild(name), limit, out);
}

bool VZipArchive::ReadMemberPath(const std::string& path, std::string& out, uint64_t limit) const {
  if (!m_impl->source) return false;
  return ReadEntry(m_impl->directory, m_impl->readAt, m_impl->directory.FindPath(path, kMaxFolderDepth), limit, out);
}

std::vector<std::string> VZipArchive::MemberPaths(size_t maxCount) const {
  if (!m_impl->source) return {};
  return m_impl->directory.MemberPaths(maxCount, kMaxFolderDepth);
}
