// VZipArchive: a zip archive (the OpenOffice file formats) opened for reading,
// with one member read whole into memory; nothing is written to disk, so two
// extractions at once never share a file.
//
// The archive is read through its directory (VZipDirectory) and zlib: what
// the directory claims only bounds what is read, so a member is read from
// its own bytes of the file and unpacked no further than its claimed size,
// in pieces, and memory grows with the bytes that really come out. Each
// piece is paid for from the calling thread's extraction budget
// (VExtractionBudget: its time, and its unpacked bytes, counted at every
// read): a read that finds the budget spent fails. A member whose data is
// damaged part way gives what came out before the damage; an archive of no
// members opens and has none.
//
// Data is unpacked once: an archive whose entries lie over one another's
// data (one member under many names, each name unpacking it again) does not
// open, and a member that unpacks past kInflateFloor to more than
// kMaxInflateRatio times the bytes it was unpacked from is not read; the
// ratio is measured on the bytes read and the bytes that came out, never
// taken from the directory's word. Either refuses the file in the budget
// (Bound::Archive), so the file gets no text and its log line says why.
// Real documents' parts pack 3 to 30 times. One object serves one thread at
// a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VZipArchive {
 public:
  VZipArchive();
  ~VZipArchive();
  VZipArchive(const VZipArchive&) = delete;
  VZipArchive& operator=(const VZipArchive&) = delete;

  // False when the file cannot be opened or is not a zip archive, or when
  // its entries lie over one another's data (refused in the budget).
  bool Open(const std::string& path);
  // Reads the top-level member named `name` (letter case ignored; the last of
  // several such) into `out`, or only its first `limit` bytes. False, with
  // `out` unchanged, when there is none (a folder is none), nothing of it
  // can be read, or the budget refuses it.
  bool ReadMember(const char* name, std::string& out, uint64_t limit = UINT64_MAX) const;
  // The same for a member in a folder of the archive: `path` names it with
  // '/' between the folders ("word/document.xml"), each part matched in any
  // letter case.
  bool ReadMemberPath(const std::string& path, std::string& out, uint64_t limit = UINT64_MAX) const;
  // The paths of the archive's members (not of its folders), '/' between the
  // folders, at most `maxCount` of them and at most kMaxFolderDepth folders
  // deep.
  std::vector<std::string> MemberPaths(size_t maxCount) const;

  static constexpr int kMaxFolderDepth = 16;

  // Up to this many bytes a member may unpack from any packed size; past it,
  // to no more than kMaxInflateRatio times the bytes it was unpacked from.
  static constexpr uint64_t kInflateFloor = uint64_t{4} << 20;
  static constexpr uint64_t kMaxInflateRatio = 100;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};
