#pragma once
// VTextJob: everything the server reads out of one stored file, as one job:
// its text (VStoredText::Extract: extracted under a budget of its own,
// re-coded, its companion "<file>.ft.txt" rewritten), the keywords and the
// annotation of that text, and the file statistics. The job runs in the
// extraction helper (dkextract), which the server starts under kernel
// limits, so that no reader, filter or plug-in touches the file inside the
// server; Run is that run, and tests call it in-process as the helper does.
//
// The request and the result travel as VHelperMessages. The result's text
// comes in a frame of its own after the result, unless it is longer than
// the job's inline limit and its companion was written: then it stays in
// the companion, where the server reads it when it can afford to (the
// indexing thread, one such text at a time). Everything a result claims is
// checked when it is read: lengths against their bounds, the statistics'
// text ended.
//
// Values; Run may run on any thread at once (the extractor's rules).
#include <chrono>
#include <cstdint>
#include <string>

#include "text/VExtractionBudget.h"
#include "text/VHelperMessage.h"
#include "text/VStoredText.h"
#include "wire/VDocumentFileInfo.h"

class VTextExtractor;
struct VTextJobResult;

struct VTextJob {
  std::string path;       // the stored file
  std::string extension;  // read as, with its dot
  VStoredText::CodePage codePage;
  // The extraction budget (VExtractionBudget): kNoDeadline, UINT64_MAX: none.
  std::chrono::milliseconds time = VExtractionBudget::kNoDeadline;
  uint64_t unpackedBytes = UINT64_MAX;
  int32_t keywordCount = 0;      // 0: no keywords
  int32_t annotationLength = 0;  // 0: no annotation
  bool statistics = false;
  uint64_t inlineLimit = UINT64_MAX;
  // `path` is a private copy made for the job (in the helper's own folder):
  // plug-ins and the statistics read it as it is.
  bool privateCopy = false;
  // Not part of the request's fields: descriptors that travel with it.
  // The server's side: the stored file, open for reading (the helper gets a
  // private copy of it in its folder in place of `path`), and the companion's
  // temporary file, open for writing (the helper writes the companion there
  // and renames nothing: the server does, once it knows the version is
  // unchanged); -1: none. The helper's side: the companion's descriptor it
  // received, when the request says one came.
  int inputDescriptor = -1;
  int companionDescriptor = -1;
  // FromRequest's companionDescriptor when the request says one came with it.
  static constexpr int kCompanionToCome = -2;
  // Not part of the request either: when everything of the job (the
  // helper's start, the copy, the extraction) must be over; max(): only the
  // job's time bounds it.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

  static constexpr const char* kKind = "text";
  // The request ("text" and the fields above); FromRequest reads it after
  // its kind, false for a damaged one.
  VHelperMessage Request() const;
  static bool FromRequest(VHelperMessage& request, VTextJob& job);

  // The job as the helper runs it, with `extractor`'s tables.
  VTextJobResult Run(const VTextExtractor& extractor) const;
};

struct VTextJobResult {
  bool haveText = false;
  std::string why;  // no text: why not (the log line)
  VExtractionBudget::Bound bound = VExtractionBudget::Bound::None;
  uint64_t textLength = 0;
  bool companionWritten = false;  // the companion (its descriptor, or next to the file) holds the text whole
  bool textInCompanion = false;  // the text was not sent: read the companion
  std::string text;              // else the text itself
  std::string keywords;
  std::string annotation;
  bool haveStatistics = false;
  VDocumentFileInfo statistics;

  static constexpr const char* kKind = "text-result";
  // The result without its text; the text frame follows when
  // `haveText && !textInCompanion`.
  VHelperMessage Reply() const;
  // Reads a result for `job` (its kind first); false for a damaged one or a
  // claim past the job's bounds (`textCap`: the most text the server takes).
  static bool FromReply(VHelperMessage& reply, const VTextJob& job, uint64_t textCap, VTextJobResult& result);
};
