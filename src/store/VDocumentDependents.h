#pragma once
// VDocumentDependents: the statements of the stores above VDocumentPlacement
// that delete a document's rows of their own tables (its working
// directories, its parts, its versions, the task links that name it) and
// write those of a new document (its working directory, its first version,
// the recognised version it was made of), as the placement's constructor
// takes them. Those stores change the
// document's row through the placement, so the placement cannot include
// them; whoever builds the stores (the server's process objects, a test)
// hands these down.
//
// Constant; any thread.
#include "store/VDocumentCards.h"
#include "store/VDocumentParts.h"
#include "store/VDocumentPlacement.h"
#include "store/VDocumentVersions.h"
#include "store/VTaskStore.h"

// The statements are private to their stores; this is the one place that
// hands them out.
struct VDocumentDependentStatements {
  static constexpr VDocumentPlacement::Dependents kAll{
      &VDocumentCards::DeleteWorkingDirs,
      &VDocumentParts::DeleteOfMaster,
      &VDocumentVersions::DeleteAllVersions,
      &VTaskStore::ClearDocumentLinksOn,
      &VDocumentCards::WriteWorkingDir,
      &VDocumentVersions::WriteFirstVersion,
      &VDocumentVersions::WriteRecognitionDone,
  };
};
inline constexpr VDocumentPlacement::Dependents kDocumentDependents = VDocumentDependentStatements::kAll;
