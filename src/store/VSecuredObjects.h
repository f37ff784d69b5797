#pragma once
// VSecuredObjects: what the right checks need to know of folders and
// documents: a folder's own class, parent and type bits, a document's own
// class and real parent folder. The checks ask through this interface, so
// the folder and document records of the caches can answer once they exist;
// VSecuredObjectsDB reads the rows themselves.
//
// Thread rules: implementations are called from any thread at once.
#include <cstdint>

#include "store/VStoreResult.h"

class VSecuredObjects {
 public:
  // Folder type bits the checks refuse by.
  static constexpr int32_t FOLDER_TYPE_SYSTEM = 0x2;
  static constexpr int32_t FOLDER_TYPE_NO_DELETE = 0x4;
  static constexpr int32_t FOLDER_TYPE_NO_CREATE = 0x8;

  struct Folder {
    int32_t hFolder = -1;
    int32_t hSecurity = 0;  // 0: inherits
    int32_t hParentFolder = -1;
    int32_t Type = 0;
  };
  struct Document {
    int32_t hDocument = 0;
    int32_t hSecurity = 0;  // 0: inherits from its folder
    int32_t hParentFolder = -1;
  };

  virtual ~VSecuredObjects() = default;
  // A missing row is a fact about the archive: success with `found` false.
  // A failed read is none: the implementation has reported it, and answers
  // code 1 marked as reported.
  virtual VStoreResult ReadFolder(int32_t folder, Folder& record, bool& found) = 0;
  // The document of that subversion (0: the current one).
  virtual VStoreResult ReadDocument(int32_t document, int32_t subVersion, Document& record, bool& found) = 0;
};
