// BareRecordRows: the bare side of the document-record benchmarks: the
// columns of a document's row and of its version's row bound as the record
// loader binds them (texts into 255-character buffers, the long texts into
// 32 KiB ones, dates as timestamps, the rest as 32-bit numbers) into plain
// buffers, and nothing else done with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "db/VDBStatement.h"

namespace bare_rows {

constexpr SQLLEN kText = 255;
constexpr SQLLEN kMemo = 32768;

constexpr char kDocumentColumns[] =
    "hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, Type, TypeEx, hAuthor, Created, "
    "hParentFolder, Cost, hSecurity, DocDescr, hSignUser, SignDate, CmdLineForRead, CmdLineForEdit, ShortComment, "
    "Category, DocumentType, Sender, SenderDate, SenderRegNum, PageCount, CopyCount, MasterDocRegNum, Residence, "
    "ReplyDocRegNum, ReplyDocReceiveDate, OnApproval, DocumentCodePage, RegNum, Verdict";
constexpr char kVersionColumns[] =
    "SubVersionFile, SubVersionFileSize, hCreator, Created, hKeeper, Modified, AutoComment, AutoKeyWord, "
    "UserComment, Edition, FileCRC, RealFileName, RealFileAttr, CheckOutComment, CheckOutDate, ReturnDate, "
    "FileVolumePath, Indexing";

// Column sizes of the two rows, in order (0: a number or date).
constexpr SQLLEN kDocumentSizes[] = {0,     0, kText, kText, 0,     0,     0,     0,     0,     0,    0,
                                     kMemo, 0, 0,     kText, kText, kText, 0,     kText, kText, 0,    kText,
                                     0,     0, kText, kText, kText, 0,     kText, kText, kText, kMemo};
constexpr SQLSMALLINT kDocumentDates[] = {8, 14, 21, 28};  // 1-based columns bound as dates
constexpr SQLLEN kVersionSizes[] = {kText, 0, 0, 0, 0, 0, kMemo, kMemo, kMemo, 0, 0, kText, 0, kText, 0, 0, kText, 0};
constexpr SQLSMALLINT kVersionDates[] = {4, 6, 15, 16};

struct Row {
  std::vector<char> texts;
  int32_t numbers[40] = {};
  TIMESTAMP_STRUCT dates[8] = {};
};

// Binds the columns of `sizes` from column `first` on, their texts from
// `textOffset` in row.texts, which must already be large enough.
template <size_t N, size_t D>
void Bind(VDBStatement& st, int first, const SQLLEN (&sizes)[N], const SQLSMALLINT (&dates)[D], Row& row,
          size_t& textOffset, size_t& numberAt, size_t& dateAt) {
  size_t date = 0;
  for (size_t c = 0; c < N; ++c) {
    const int column = first + static_cast<int>(c);
    if (sizes[c] > 0) {
      row.texts[textOffset] = '\0';
      st.BindCol(column, SQL_C_CHAR, row.texts.data() + textOffset, sizes[c]);
      textOffset += static_cast<size_t>(sizes[c]);
    } else if (date < D && dates[date] == static_cast<SQLSMALLINT>(c + 1)) {
      st.BindCol(column, SQL_C_TIMESTAMP, &row.dates[dateAt++], 0);
      ++date;
    } else {
      st.BindCol(column, SQL_C_SLONG, &row.numbers[numberAt++], 0);
    }
  }
}

template <size_t N>
size_t TextBytes(const SQLLEN (&sizes)[N]) {
  size_t total = 0;
  for (SQLLEN size : sizes) total += static_cast<size_t>(size);
  return total;
}

// One row's columns alone (kDocumentColumns or kVersionColumns) from column 1.
template <size_t N, size_t D>
void BindOne(VDBStatement& st, const SQLLEN (&sizes)[N], const SQLSMALLINT (&dates)[D], Row& row) {
  if (row.texts.size() < TextBytes(sizes)) row.texts.resize(TextBytes(sizes));
  size_t text = 0, number = 0, date = 0;
  Bind(st, 1, sizes, dates, row, text, number, date);
}

// The document's columns from column 1, then the version's after them.
inline void BindJoined(VDBStatement& st, Row& row) {
  const size_t total = TextBytes(kDocumentSizes) + TextBytes(kVersionSizes);
  if (row.texts.size() < total) row.texts.resize(total);
  size_t text = 0, number = 0, date = 0;
  Bind(st, 1, kDocumentSizes, kDocumentDates, row, text, number, date);
  Bind(st, static_cast<int>(std::size(kDocumentSizes)) + 1, kVersionSizes, kVersionDates, row, text, number, date);
}

}  // namespace bare_rows
