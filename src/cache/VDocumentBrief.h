#pragma once
// VDocumentBrief: the few columns of a document that the right checks of a
// walk over many search hits need (its current version, its own class, its
// home folder), cached apart from the whole records. A plain value.
#include <cstdint>

struct VDocumentBrief {
  std::int32_t hCurrentSubVersion = 0;
  std::int32_t hSecurity = 0;
  std::int32_t hParentFolder = -1;
};
