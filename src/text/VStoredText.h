// VStoredText: the text of a stored document file as the archive keeps it:
// extracted from the file (from a private copy of it when a plug-in reads
// it; the own readers read it in place), re-coded into Windows-1251 when
// its reader kept 8-bit bytes of unknown encoding (from the document's code
// page, or a guessed one; never Word, Excel and RTF files, nor text a reader
// decoded from a declared or certain encoding; a guess is taken only when
// the text reads as Russian in that code page, DOS 855 among them, and
// other text is taken as Western, its letters Windows-1251 lacks made '?'),
// cut at its
// first NUL, and written to the file's text companion "<file>.ft.txt", from
// which search cuts its snippets. The text is the one the companion gives
// back when read, so offsets into it are offsets into the companion's text.
//
// The companion is written in text mode (each LF as CR LF; reading turns
// CR LF back into LF), under a temporary name renamed into place, so a
// reader never sees half of it. Stateless; any thread may call it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/VTextAnalysis.h"

class VTextExtractor;

class VStoredText {
 public:
  // How a stored file's text is to be re-coded.
  struct CodePage {
    std::string name;      // DocumentCodePage: a code page name, or empty
    bool dosText = false;  // the document is marked as DOS text (IBM866) when no name is given
  };

  // Where the text goes and how the file is read, when not as below.
  struct Target {
    // The companion's temporary file, opened for writing by whoever renames
    // it into place (the server, after it checked the version is unchanged);
    // -1: the companion next to `path` is rewritten here.
    int companionDescriptor = -1;
    // `path` is a private copy already: plug-ins read it as it is.
    bool privateCopy = false;
  };
  // Extracts the text of the file at `path` (read as `extension`, with its
  // dot), re-codes it and rewrites the companion. False, with `why` set,
  // when the file cannot be copied or no text is extracted (naming the
  // bound of the calling thread's extraction budget when one was hit; a
  // text that was complete only after the budget's deadline is not taken);
  // a companion that cannot be written is skipped, and `companionWritten`,
  // when given, says whether it was.
  static bool Extract(const VTextExtractor& extractor, const std::string& path, const std::string& extension,
                      const CodePage& codePage, std::string& text, std::string& why, bool* companionWritten = nullptr);
  static bool Extract(const VTextExtractor& extractor, const std::string& path, const std::string& extension,
                      const CodePage& codePage, std::string& text, std::string& why, bool* companionWritten,
                      const Target& target);

  static std::string CompanionPath(const std::string& path) { return path + ".ft.txt"; }
  // False when the companion cannot be opened, or holds more than
  // `maxBytes` bytes (text is then left as it was).
  static bool ReadCompanion(const std::string& path, std::string& text, size_t maxBytes = SIZE_MAX);
  // The window of the companion's text around `position` for a snippet of
  // `characters` (VTextAnalysis::WindowAround): only the companion's bytes
  // up to the window's end are read, and only the window is kept, so a page
  // of snippets over huge texts reads little more than the snippets; a
  // position the text does not have gives the window of its start. The
  // file's bytes before the window are still read (positions count the
  // text's characters, and each CR LF of the file is one of them) but not
  // kept. False when the companion cannot be opened.
  static bool ReadCompanionAround(const std::string& path, int64_t position, int characters,
                                  VTextAnalysis::TextWindow& window);
  // The companion bytes the readers above have read in this process: what
  // tests and benchmarks count.
  static uint64_t CompanionBytesRead();
  static bool WriteCompanion(const std::string& path, const std::string& text);
  // Writes the companion's bytes into an open, empty file (the temporary
  // the server made); false when any byte was refused (a full disk, the
  // file-size limit).
  static bool WriteCompanionTo(int fd, const std::string& text);
  // The name a temporary companion of the process `pid` gets: the companion's
  // name, ".tmp<pid>." and a serial number.
  static std::string TemporaryCompanionPath(const std::string& path, long pid, unsigned long serial);
  // A new, empty temporary companion of the file at `path`, named as above
  // with this process's id, open for writing; -1 when it cannot be made.
  static int CreateTemporaryCompanion(const std::string& path, std::string& temporary);
  // The temporary companion made the companion of the file at `path`
  // (renamed into place); false, and the temporary removed, when it cannot.
  static bool PlaceCompanion(const std::string& temporary, const std::string& path);
  // Removes what a writer of the companion of the file at `path` left
  // unfinished: the process `pid`, killed while it wrote.
  static void RemoveUnfinishedCompanions(const std::string& path, int pid);
  // Whether the file `name` of `folder` is what a companion's writer killed
  // mid-way left: named "<file>.ft.txt.tmp<pid>.<n>" exactly, beside the
  // file <file> whose companion it was to be.
  static bool IsUnfinishedCompanion(const std::string& folder, const std::string& name);
};

// A temporary companion of the file at `path` ("": none), made empty and
// open for writing (a helper writes the text into its descriptor); Place
// renames it into place, else it is removed with the object. One thread.
class VTemporaryCompanion {
 public:
  explicit VTemporaryCompanion(const std::string& path);
  ~VTemporaryCompanion();
  VTemporaryCompanion(const VTemporaryCompanion&) = delete;
  VTemporaryCompanion& operator=(const VTemporaryCompanion&) = delete;
  // -1 when none was made.
  int Descriptor() const { return m_fd; }
  void CloseDescriptor();
  // False when it could not be renamed (it is gone then).
  bool Place();

 private:
  std::string m_path;
  std::string m_temporary;
  int m_fd = -1;
};
