#pragma once
// Small files of every kind the text readers take, written by the tests
// themselves: Word 97-2003 and PowerPoint compound files through libgsf's
// writer, OpenOffice zip archives, and the bytes of RTF, HTML and text files.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace text_fixtures {

// The fields of a Word document the readers and statistics look at.
struct WordDocument {
  std::string text;            // the bytes between fcMin and fcMac
  uint16_t flags = 0x0200;     // 0x0100 encrypted, 0x0200 table stream "1Table"
  uint32_t fcMin = 0x400;      // 0: placed right after the header
  int64_t fcMacOverride = -1;  // -1: fcMin + text size
  bool withTable = true;
  uint32_t fcDop = 0x40;
  int32_t words = 0, characters = 0, paragraphs = 0, lines = 0;
  int16_t pages = 0;
};

// The bytes of the "WordDocument" stream and of its table stream.
std::pair<std::string, std::string> WordStreams(const WordDocument& doc);
void WriteWordDocument(const std::string& path, const WordDocument& doc);

// The streams ("WordDocument", "1Table") of a Word 97 document whose text is
// given by a piece table: each piece is 8-bit (Windows-1252 bytes) or UTF-16
// (UTF-8 given, stored as UTF-16LE), stored in the stream in reverse order.
struct Piece {
  std::string text;
  bool eightBit;
};
std::pair<std::string, std::string> PieceTableStreams(const std::vector<Piece>& pieces);
// "Caf\xE9 " in 8 bits, then Russian text with a HYPERLINK field, an optional
// hyphen and a cell mark in UTF-16; it reads "Caf? Мир ссылка оптимальный\tконец".
extern const std::vector<Piece> kPieceTableSample;

// The "WordDocument" stream of a Word 6.0 file (or, with `word2`, a whole
// Word 2.0 file): `stale` between fcMin and fcMac, and, when `pieces` are
// given, a fast-saved file whose current text is those 8-bit pieces, stored
// after the old text in reverse order with their piece table.
std::string Word6Stream(uint16_t lid, const std::string& stale, const std::vector<std::string>& pieces,
                        bool word2 = false);

// A compound file with the given top-level streams.
void WriteCompoundFile(const std::string& path, const std::vector<std::pair<std::string, std::string>>& streams);

// A presentation whose document summary holds the given values (-1: absent).
struct Presentation {
  std::string format = "On-screen Show";
  int32_t bytes = -1, paragraphs = -1, slides = -1, notes = -1, hiddenSlides = -1, clips = -1;
};
void WritePresentation(const std::string& path, const Presentation& show);

// A zip archive with the given members (name, content), deflated.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members);
// An OpenOffice text document whose content.xml holds `bodyXml` (UTF-8).
std::string OpenOfficeContent(const std::string& bodyXml);

// An Office Open XML archive: "[Content_Types].xml" and the given parts.
void WriteOfficeXml(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts);
// The document part ("word/document.xml") around the body's XML.
std::string DocxDocument(const std::string& bodyXml);
// A zip archive whose central directory names one deflated member (`unit`
// repeated `repeats` times) under each of `names`: every entry points at the
// same local header and data, so each name inflates the whole member again.
void WriteSharedMemberZip(const std::string& path, const std::vector<std::string>& names, const std::string& unit,
                          uint64_t repeats);

// The fields of a zip entry's local header and central record.
struct ZipEntryFields {
  uint16_t method = 8;  // 8: deflated, 0: stored
  uint32_t crc = 0, packed = 0, unpacked = 0;
  uint32_t offset = 0;  // of the local header (the central record's)
};
// A local header (or, `central`, a central record) and its name.
std::string ZipHeader(bool central, const std::string& name, const ZipEntryFields& fields);
// The end record of a directory of `entries` records.
std::string ZipEnd(size_t entries, size_t directoryAt, size_t directorySize);
// `data` deflated raw (no zlib header), as zip members are.
std::string RawDeflate(const std::string& data);
// A zip archive's bytes, entry by entry: each its own local header and data
// (deflated or stored) unless it points at an earlier entry's, and a
// central record each, in order, names as given (duplicates, any case).
struct RawZipEntry {
  std::string name;
  std::string data;  // what it unpacks to
  bool deflated = true;
  int sameDataAs = -1;            // an earlier entry whose header and data it names
  int64_t declaredUnpacked = -1;  // a size its records claim in place of the data's
  bool zip64Sizes = false;        // its central record gives its sizes in the 64-bit extra field
};
std::string RawZip(const std::vector<RawZipEntry>& entries);
// Where each entry's local header and central record start in a zip
// archive of 32-bit offsets (RawZip's), in the directory's order, found
// from its end record; for editing the bytes of one.
struct ZipRecords {
  std::vector<size_t> local, central;
};
ZipRecords ZipRecordsOf(const std::string& zip);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Files of the worst shapes for a reader: small on disk, costly to read the
// way a naive reader reads them. Each writes a file of `count` of its
// elements; `issueCount` is the count of the file that was reported.
struct HostileShape {
  const char* name;
  const char* extension;  // with its dot
  void (*write)(const std::string& path, uint64_t count);
  uint64_t issueCount;
};
// A text run of `count` '&' that start entities and never end them (no ';').
void WriteAmpersandsDocx(const std::string& path, uint64_t count);
// `count` elements nested in one another, without prefixes.
void WriteNestedDocx(const std::string& path, uint64_t count);
// A workbook whose shared-strings table holds `count` empty strings.
void WriteEmptySharedStringsXlsx(const std::string& path, uint64_t count);
// `count` part names of one 200 MiB deflated member.
void WriteSharedMemberDocx(const std::string& path, uint64_t count);
// A mail message of `count` header lines (and From, Subject and a body).
void WriteHeaderLinesEml(const std::string& path, uint64_t count);
// A mail message whose Subject is one line of words, `count` bytes long.
void WriteLongSubjectEml(const std::string& path, uint64_t count);
// A PDF page whose one Flate-compressed content stream draws `count` lines
// of text, sixty to the page's height, each sixty over the ones before.
void WriteTextLinesPdf(const std::string& path, uint64_t count);
// A PDF page whose content is one string of `count` bytes, shown once.
void WriteOneStringPdf(const std::string& path, uint64_t count);
// The shapes where a reader's own bounds could not reach, because the work
// sits inside one call of a library (a second report): the extraction
// helper's limits stop them.
// A mail message whose part holds `count` header lines, its multipart
// boundary spelled so that a plain "boundary=" search misses it: in RFC 2231
// form, continued over two parameters, after a comment that names another,
// or in a second Content-Type field.
void WriteRfc2231BoundaryEml(const std::string& path, uint64_t count);
void WriteContinuedBoundaryEml(const std::string& path, uint64_t count);
void WriteCommentedBoundaryEml(const std::string& path, uint64_t count);
void WriteSecondTypeBoundaryEml(const std::string& path, uint64_t count);
// A PDF page that draws one string of `count` bytes from an annotation's
// appearance stream, from the group of a soft mask, or from the last of a
// chain of 40 forms.
void WriteAppearanceStringPdf(const std::string& path, uint64_t count);
void WriteSoftMaskStringPdf(const std::string& path, uint64_t count);
void WriteFormChainStringPdf(const std::string& path, uint64_t count);
// An Excel 97 workbook whose shared strings are `count` empty strings.
void WriteEmptySharedStringsXls(const std::string& path, uint64_t count);
// A mail message with a text attachment of `count` bytes in base64.
void WriteBase64AttachmentEml(const std::string& path, uint64_t count);
// A document whose one text run holds `count` bytes of words.
void WriteLongRunDocx(const std::string& path, uint64_t count);
// `count` bytes of made-up words, nearly all distinct: a text the index
// would keep a term for each word of.
void WriteDistinctWordsTxt(const std::string& path, uint64_t count);

// Every shape, in the order above (more may follow: rows for other readers).
const std::vector<HostileShape>& HostileShapes();

// A PDF file of one page per content stream, each compressed with Flate, the
// standard font Helvetica its font /F1; every page and form names each of
// `forms` (form XObjects of those contents) /Fm0, /Fm1, ...
std::string PdfOfPages(const std::vector<std::string>& contents, const std::vector<std::string>& forms = {});

// Little-endian helpers.
void PutLe16(std::string& bytes, size_t at, uint16_t value);
void PutLe32(std::string& bytes, size_t at, uint32_t value);
void PutLe64(std::string& bytes, size_t at, uint64_t value);
uint16_t GetLe16(const std::string& bytes, size_t at);
uint32_t GetLe32(const std::string& bytes, size_t at);
// UTF-16LE of a UTF-8 text.
std::string Utf16Le(const std::string& utf8);

}  // namespace text_fixtures
