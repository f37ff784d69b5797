// VDocumentFilters: the server's own document filters, in the place of the
// system's: the text of the files whose extensions go to "the filters"
// (the fixed filter extensions and every extension extensions.ini routes
// to "filter"), in Windows-1251. The filter is chosen by the extension of
// the file's path:
//   .xls .xlt .xla .xlb .xlc .xlw         Excel 97-2003 and 5.0/95 (VExcelReader)
//   .ppt .pps .pot .ppa                   PowerPoint 97-2003 (VPowerPointReader)
//   .dot                                  Word 97-2003 templates (VWordReader)
//   .asp                                  pages (VHtmlReader)
//   .eml .nws                             mail and news (VMailReader)
//   .docx .docm .dotx .dotm .xlsx .xlsm .xltx .xltm .pptx .pptm .ppsx .potx
//                                         Office Open XML (VOfficeXmlReader)
//   .pdf                                  PDF (VPdfTextReader)
// A file of another extension is known by its first bytes (a compound file
// by the stream it holds, an Office Open XML archive, a PDF file), so an
// alias or a routed extension still finds its filter. Files of the
// extensions the own readers serve (.doc, .htm, .html, .txt, .rtf, .xml and
// the OpenDocument ones) are left to them: the filters give no text for
// them, and the caller's fallback runs.
//
// Each filter is in-process and bounded: sizes and counts from a file are
// checked before use, and the text stops at the caller's limit. No
// external program runs. Stateless; any thread may call it at once (the
// attachment reader too, on the caller's thread).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class VDocumentFilters {
 public:
  struct Result {
    int length = 0;              // of the text; 0 when no text
    bool textSeen = false;       // a filter delivered text
    bool encodingKnown = false;  // the text is decoded already (false: undeclared 8-bit bytes kept)
  };
  // Extracts the text of the file at `path` for a document attached to a
  // mail message (path, extension with its dot, text); true when it gave text.
  using AttachmentReader =
      std::function<bool(const std::string& path, const std::string& extension, std::string& text)>;

  // The text of the file at `path`, at most `limit` bytes, replacing `text`
  // only when a filter delivered some. Mail attachments go to
  // `attachments` (may be null: they are then left out); mail inside mail
  // nests at most kMaxMailDepth deep on one thread.
  static Result Extract(const std::string& path, size_t limit, const AttachmentReader& attachments,
                        std::string& text);

  static constexpr int kMaxMailDepth = 3;
};
