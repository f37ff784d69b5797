#pragma once
// DocumentInFolderStruct: one element of a folder's document list (a document
// handle, 4 bytes); lists of it are cached per folder and user and sent to
// clients as a count and the raw handles.
#include "wire/VDocumentHandle.h"

struct DocumentInFolderStruct {
  VDocumentHandle hDocument;  // 0 when default-constructed
};
static_assert(sizeof(DocumentInFolderStruct) == 4);
