#pragma once
// VSecuredObjectsDB: the folder and document facts of the right checks, read
// from FolderInfo and DocumentInfo on every call (the checks cache what they
// derive). A missing row fails silently; a database failure is reported
// through the reporter (type 5, number 1) and fails. Stateless beyond its
// references; any thread may call it at once.
#include "store/VSecuredObjects.h"

class VDB;
class VEventHandler;

class VSecuredObjectsDB : public VSecuredObjects {
 public:
  // Both must outlive this object.
  VSecuredObjectsDB(VDB& db, VEventHandler& reporter) : m_db(db), m_reporter(reporter) {}

  Read ReadFolder(int32_t folder, Folder& record) override;
  Read ReadDocument(int32_t document, int32_t subVersion, Document& record) override;

 private:
  VDB& m_db;
  VEventHandler& m_reporter;
};
