// VExcelReader: the text of an Excel 97-2003 workbook (BIFF8) or an Excel
// 5.0/95 one (BIFF5) in an OLE compound file (.xls and its templates, add-ins
// and workspaces), in Windows-1251: the sheet names, the shared strings, the
// text cells (LABEL, LABELSST, RSTRING), the numbers (NUMBER, RK, MULRK) and
// the cached results of formulas (a number or the STRING that follows). A
// row's cells are separated by tabs, rows by line breaks. BIFF5's 8-bit
// strings are read in the workbook's code page (CODEPAGE), BIFF8's in
// UTF-16 or its compressed Latin-1 form. An encrypted workbook (FILEPASS)
// gives no text.
//
// Every record length, string length and count comes from the file and is
// checked against the stream before use; a string cut by the end of its
// record goes on in the CONTINUE record that follows, as the format allows.
// Stateless; any thread may call it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class VExcelReader {
 public:
  // 1 with `text` replaced, or 0 with it unchanged when the file is not a
  // compound file with a workbook stream, is encrypted or gives no text.
  // At most `limit` bytes of text are kept.
  static int Extract(const std::string& path, size_t limit, std::string& text);
  // The same over the bytes of a "Workbook" or "Book" stream.
  static int ExtractFromStream(const std::string& stream, size_t limit, std::string& text);
};
