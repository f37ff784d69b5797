/*
 * Chooses an in-process reader for a file and runs it. Extract looks up the path's extension in a
 * fixed table. An extension not in the table has the file's first bytes examined instead. The
 * chosen reader writes into a local string, which is trimmed to the limit and moved into the
 * caller's text only when the reader succeeded and gave something. A thread-local counter bounds
 * how many mail readers nest on one thread.
 */
#include "text/VDocumentFilters.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "text/TextFileUtils.h"
#include "text/VCompoundFile.h"
#include "text/VExcelReader.h"
#include "text/VHtmlReader.h"
#include "text/VMailReader.h"
#include "text/VOfficeXmlReader.h"
#include "text/VPdfTextReader.h"
#include "text/VPowerPointReader.h"
#include "text/VWordReader.h"
#include "text/VZipArchive.h"

namespace {

// kOwnReader marks extensions the filters leave alone; kSniff marks an extension the table does
// not list.
enum class Filter { kNone, kOwnReader, kExcel, kPowerPoint, kWord, kHtml, kMail, kOfficeXml, kPdf, kSniff };

Filter FilterOf(const std::string& extension) {
  struct Entry {
    const char* extension;
    Filter filter;
  };
  static constexpr Entry kFilters[] = {
      {".xls", Filter::kExcel},        {".xlt", Filter::kExcel},        {".xla", Filter::kExcel},
      {".xlb", Filter::kExcel},        {".xlc", Filter::kExcel},        {".xlw", Filter::kExcel},
      {".ppt", Filter::kPowerPoint},   {".pps", Filter::kPowerPoint},   {".pot", Filter::kPowerPoint},
      {".ppa", Filter::kPowerPoint},   {".dot", Filter::kWord},         {".asp", Filter::kHtml},
      {".eml", Filter::kMail},         {".nws", Filter::kMail},         {".docx", Filter::kOfficeXml},
      {".docm", Filter::kOfficeXml},   {".dotx", Filter::kOfficeXml},   {".dotm", Filter::kOfficeXml},
      {".xlsx", Filter::kOfficeXml},   {".xlsm", Filter::kOfficeXml},   {".xltx", Filter::kOfficeXml},
      {".xltm", Filter::kOfficeXml},   {".pptx", Filter::kOfficeXml},   {".pptm", Filter::kOfficeXml},
      {".ppsx", Filter::kOfficeXml},   {".potx", Filter::kOfficeXml},   {".pdf", Filter::kPdf},
      // The own readers serve these.
      {".doc", Filter::kOwnReader},    {".htm", Filter::kOwnReader},    {".html", Filter::kOwnReader},
      {".txt", Filter::kOwnReader},    {".rtf", Filter::kOwnReader},    {".xml", Filter::kOwnReader},
      {".sxw", Filter::kOwnReader},    {".sxc", Filter::kOwnReader},    {".sxi", Filter::kOwnReader},
      {".odt", Filter::kOwnReader},    {".ods", Filter::kOwnReader},    {".odp", Filter::kOwnReader},
  };
  // Linear, case-insensitive search where the first match wins; an unlisted extension, ""
  // included, falls to kSniff.
  for (const Entry& e : kFilters)
    if (strcasecmp(extension.c_str(), e.extension) == 0) return e.filter;
  return Filter::kSniff;
}

// The filter a file of an unknown extension needs, from its first bytes.
Filter FilterOfContent(const std::string& path) {
  std::string head;
  // Up to 8 bytes are read. A shorter file can still be compared: its shorter head simply matches
  // none of the signatures below.
  if (!ReadFileBytes(path, 8, head)) return Filter::kNone;
  // A compound file is classified by the stream it holds, checked in the order Excel, PowerPoint,
  // Word. One with none of these streams gets no filter.
  if (head.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") == 0) {
    VCompoundFile file;
    uint64_t size = 0;
    if (!file.Open(path)) return Filter::kNone;
    if (file.StreamSize("Workbook", size) || file.StreamSize("Book", size)) return Filter::kExcel;
    if (file.StreamSize("PowerPoint Document", size)) return Filter::kPowerPoint;
    if (file.StreamSize("WordDocument", size)) return Filter::kWord;
    return Filter::kNone;
  }
  // A zip archive counts as Office Open XML only when its "[Content_Types].xml" member can be
  // read.
  if (head.compare(0, 4, "PK\x03\x04") == 0) {
    VZipArchive archive;
    std::string types;
    return archive.Open(path) && archive.ReadMember("[Content_Types].xml", types, 1) ? Filter::kOfficeXml
                                                                                     : Filter::kNone;
  }
  if (head.compare(0, 5, "%PDF-") == 0) return Filter::kPdf;
  return Filter::kNone;
}

// The number of mail readers running on this thread; being thread_local, it is not shared by
// concurrent callers on other threads.
thread_local int t_mailDepth = 0;

}  // namespace

VDocumentFilters::Result VDocumentFilters::Extract(const std::string& path, size_t limit,
                                                   const AttachmentReader& attachments, std::string& text) {
  Result result;
  Filter filter = FilterOf(ExtensionOf(path));
  if (filter == Filter::kSniff) filter = FilterOfContent(path);
  std::string extracted;
  int ok = 0;
  // Starts true, and only the HTML reader can clear it, for pages whose 8-bit bytes are kept
  // undecoded.
  bool encodingKnown = true;
  switch (filter) {
    case Filter::kNone:
    case Filter::kOwnReader:
    case Filter::kSniff:
      return result;
    case Filter::kExcel:
      ok = VExcelReader::Extract(path, limit, extracted);
      break;
    case Filter::kPowerPoint:
      ok = VPowerPointReader::Extract(path, limit, extracted);
      break;
    case Filter::kWord:
      // The Word and HTML readers take int32_t lengths, so the limit is capped; e.g. SIZE_MAX, the
      // no-limit value, becomes 2147483647.
      ok = VWordReader::Extract(path, static_cast<int32_t>(std::min<size_t>(limit, INT32_MAX)), extracted);
      break;
    case Filter::kHtml:
      ok = VHtmlReader::Extract(path, static_cast<int32_t>(std::min<size_t>(limit, INT32_MAX)), extracted,
                                &encodingKnown);
      break;
    case Filter::kMail: {
      // A mail filter entered while three are already running on this thread returns the empty
      // default result.
      if (t_mailDepth >= kMaxMailDepth) return result;
      // The guard raises the count on entry, and its destructor lowers it on every way out of this
      // case, an exception from the reader included.
      struct Nesting {
        Nesting() { ++t_mailDepth; }
        ~Nesting() { --t_mailDepth; }
      } nesting;
      ok = VMailReader::Extract(path, limit, attachments, extracted);
      break;
    }
    case Filter::kOfficeXml:
      ok = VOfficeXmlReader::Extract(path, limit, extracted);
      break;
    case Filter::kPdf:
      ok = VPdfTextReader::Extract(path, limit, extracted);
      break;
  }
  // A failed reader, or one that gave an empty text, leaves `text` untouched, and the result stays
  // length 0 with textSeen false.
  if (ok == 0 || extracted.empty()) return result;
  // Readers may deliver more than the limit, so the text is cut here by bytes.
  if (extracted.size() > limit) extracted.resize(limit);
  text = std::move(extracted);
  // Capped to fit int, so a text longer than INT32_MAX bytes reports INT32_MAX.
  result.length = static_cast<int>(std::min<size_t>(text.size(), INT32_MAX));
  result.textSeen = true;
  result.encodingKnown = encodingKnown;
  return result;
}
