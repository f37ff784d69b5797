#pragma once
// VRegistrationNumbers: registration numbers of incoming (type 1) and
// outgoing (type 2) documents that no folder counts: drawn from the
// numbering library named in the settings, fed with a per-type counter kept
// in the settings; and the test whether a number of a category is known.
//
// Settings area "RegNum" (missing values are written back with their
// defaults): "RegNumLibrary" (the library's file name; a Windows name
// "x.dll" stands for "libx.so", a name without a folder is looked for in
// the server's folder), "IncomingRegNumFormatStr" and
// "OutgoingRegNumFormatStr" (the format handed to the library, "%NUM"),
// "Incoming" and "Outgoing" (the next counter value, 1).
//
// The library is loaded for each number and unloaded after it; it exports
// "getsernumstr" (kExportName, NumberingExport). A counter is read, advanced
// and saved as one step under the store's lock, and the settings file is
// flushed to disk before the number is made: two sessions never receive the
// same counter value, and a value handed out is never handed out again, even
// after a crash. A counter that could not be saved gives no number. A
// counter value whose successor would wrap is never handed out.
//
// Every operation answers a VStoreResult: 1002 (library not loaded) and
// 1003 (no export), with the library's path and the system's reason as
// detail, for the caller to log as critical; 422 (the call failed, or the
// counter is used up); 101 (the counter could not be saved); 427 (no such
// number); 1 (database failure).
//
// Thread rules: any thread at once; the objects given must outlive this one.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "store/VStoreResult.h"
#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"

class VDocumentCards;

// The numbering library's export: fills `out` (of `size` characters and a
// NUL) with the number made of `format`, `userName` and `counter`; 1 when it
// did.
using NumberingExport = int (*)(char* out, int size, const char* format, const char* userName, long counter);

class VRegistrationNumbers {
 public:
  static constexpr int32_t TYPE_INCOMING = 1;
  static constexpr int32_t TYPE_OUTGOING = 2;
  static constexpr char kExportName[] = "getsernumstr";
  // The buffer handed to the library and the size it is told.
  static constexpr int kBufferSize = 256;
  static constexpr int kCallSize = 255;

  // The number test is the cards store's.
  explicit VRegistrationNumbers(VDocumentCards& cards) : m_cards(cards) {}
  VRegistrationNumbers(const VRegistrationNumbers&) = delete;
  VRegistrationNumbers& operator=(const VRegistrationNumbers&) = delete;

  // The next number of `type` (1 or 2) from the library for `userName`.
  VStoreResult NextLibraryNumber(int32_t type, const std::string& userName, std::string& number);
  // Success when a document of `category` carries exactly `number` in
  // `root` or a folder below it (root -1: in any folder); else 427. With
  // `visible`, only the documents it accepts count (the caller's view right).
  VStoreResult FindNumber(const std::string& number, int32_t category, const VFolderHandle& root,
                          const std::function<bool(const VDocumentHandle&)>& visible = nullptr);

  // The path the library of the setting `name` is loaded from.
  static std::string LibraryPath(const std::string& name);

 private:
  VDocumentCards& m_cards;
  std::mutex m_counterLock;  // held over the read, advance and save of a counter
};
