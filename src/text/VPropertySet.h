// VPropertySet: the reader of a document summary property set, the stream
// "\005DocumentSummaryInformation" of a compound file, for the counters and
// the presentation format that the file statistics keep.
//
// The set is parsed here rather than by the compound-file library, whose
// parser leaks memory on damaged sets. Every count and offset in the stream
// is checked against it; a damaged set fails the parse. Stateless; any thread
// may call it at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The counters and the format text of a document summary property set; a
// property the set does not hold stays empty.
struct VDocumentSummary {
  std::optional<std::string> presentationFormat;  // Windows-1251
  std::optional<int32_t> bytes, paragraphs, slides, notes, hiddenSlides, multimediaClips;
};

class VPropertySet {
 public:
  // Fills `summary` from the section FMTID_DocSummaryInformation of the
  // stream's bytes; false when the stream has no such section or is damaged.
  static bool ParseDocumentSummary(const std::string& stream, VDocumentSummary& summary);

  // Property identifiers of that section.
  enum : uint32_t {
    kCodePage = 1,
    kPresentationFormat = 3,
    kBytes = 4,
    kParagraphs = 6,
    kSlides = 7,
    kNotes = 8,
    kHiddenSlides = 9,
    kMultimediaClips = 10,
  };
};
