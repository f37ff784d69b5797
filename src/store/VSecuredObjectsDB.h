#pragma once
// VSecuredObjectsDB: the folder and document facts of the right checks, read
// from FolderInfo and DocumentInfo on every call (the checks cache what they
// derive). A missing row is success with nothing found; a database failure
// is reported through the reporter (type 5, number 1) and answered as code 1
// already reported. Stateless beyond its references; any thread may call it
// at once.
#include "store/VSecuredObjects.h"

class VDB;
class VEventHandler;

class VSecuredObjectsDB : public VSecuredObjects {
 public:
  // Both must outlive this object.
  VSecuredObjectsDB(VDB& db, VEventHandler& reporter) : m_db(db), m_reporter(reporter) {}

  VStoreResult ReadFolder(int32_t folder, Folder& record, bool& found) override;
  VStoreResult ReadDocument(int32_t document, int32_t subVersion, Document& record, bool& found) override;

 private:
  VDB& m_db;
  VEventHandler& m_reporter;
};
