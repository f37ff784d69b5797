// VVersionFileLocator: where the stored file of a document version lies and
// how its text is to be re-coded: what the indexing thread needs of the
// document records and the storage volumes. An interface, so the document
// records can take over the lookup; VVolumeFileLocator reads it from the
// row through the storage path layer.
//
// Implementations are called by the indexing thread's preparing threads,
// several at once.
#pragma once

#include <string>

#include "background/VIndexingQueue.h"
#include "text/VStoredText.h"

struct VVersionFile {
  std::string path;       // absolute POSIX path of the stored file
  std::string extension;  // of the stored file, with its dot ("" when none)
  VStoredText::CodePage codePage;
};

class VVersionFileLocator {
 public:
  virtual ~VVersionFileLocator() = default;
  // False, with `why` set, when the version has no row or no file, or its
  // stored path is refused. Throws VIndexingFailure when the
  // database fails.
  virtual bool Locate(const VIndexedVersion& version, VVersionFile& file, std::string& why) = 0;
};
