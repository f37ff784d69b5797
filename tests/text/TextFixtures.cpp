#include "text/TextFixtures.h"

#include <gsf/gsf-doc-meta-data.h>
#include <gsf/gsf-docprop-vector.h>
#include <gsf/gsf-meta-names.h>
#include <gsf/gsf-msole-utils.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile-zip.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <glib.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "platform/CodePage.h"
#include "text/GsfHandle.h"

namespace text_fixtures {

// Writes the low byte, then the high byte, into two bytes that must already exist at `at`;
// operator[] does no bounds check, so the string has to be presized. For example, 0xA5EC gives EC
// A5.
void PutLe16(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// Writes the low half first, then the high half, giving four little-endian bytes; PutLe64 splits
// the same way into two of these.
void PutLe32(std::string& bytes, size_t at, uint32_t value) {
  PutLe16(bytes, at, static_cast<uint16_t>(value & 0xFFFF));
  PutLe16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

void PutLe64(std::string& bytes, size_t at, uint64_t value) {
  PutLe32(bytes, at, static_cast<uint32_t>(value & 0xFFFFFFFF));
  PutLe32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}

// Uses at(), so reading past the end throws std::out_of_range. Each byte goes through unsigned
// char first so that bytes of 0x80 and above don't sign-extend into the high bits.
uint16_t GetLe16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                               static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

uint32_t GetLe32(const std::string& bytes, size_t at) {
  return GetLe16(bytes, at) | static_cast<uint32_t>(GetLe16(bytes, at + 2)) << 16;
}

// Used for pieces that aren't 8-bit; the result has two bytes per UTF-16 code unit, which
// PieceTableStreams relies on when it halves the size to count characters.
std::string Utf16Le(const std::string& utf8) {
  return ConvertCharset(utf8, "UTF-8", "UTF-16LE");
}

namespace {

// EnsureGsf runs before any libgsf object is made. A GError is only freed, and only a null sink
// becomes an exception naming the path.
GsfHandle<GsfOutput> OpenSink(const std::string& path) {
  EnsureGsf();
  GError* error = nullptr;
  GsfHandle<GsfOutput> sink(gsf_output_stdio_new(path.c_str(), &error));
  if (error != nullptr) g_error_free(error);
  if (!sink) throw std::runtime_error("cannot write " + path);
  return sink;
}

// FALSE makes the child a plain stream rather than a directory. The write's result isn't checked;
// the child is closed before the next sibling is added.
void WriteChild(GsfOutfile* parent, const std::string& name, const std::string& bytes) {
  GsfHandle<GsfOutput> child(gsf_outfile_new_child(parent, name.c_str(), FALSE));
  if (!child) throw std::runtime_error("cannot add " + name);
  gsf_output_write(child.get(), bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
  gsf_output_close(child.get());
}

// A negative value leaves the property out entirely, so a Presentation count of -1 yields no
// entry. The key and the GValue are both freshly allocated and handed to gsf_doc_meta_data_insert.
void SetInt(GsfDocMetaData* meta, const char* name, int32_t value) {
  if (value < 0) return;
  GValue* v = g_new0(GValue, 1);
  g_value_init(v, G_TYPE_INT);
  g_value_set_int(v, value);
  gsf_doc_meta_data_insert(meta, g_strdup(name), v);
}

}  // namespace

// The main stream is at least 0x200 bytes and grows to hold the text at fcMin. fcMac is fcMin plus
// the text length unless fcMacOverride is non-negative, which lets a test declare an end that
// disagrees with the text. Example: fcMin 0x400 with 10 bytes of text gives a 0x40A-byte stream
// and fcMac 0x40A.
std::pair<std::string, std::string> WordStreams(const WordDocument& doc) {
  const uint32_t fcMin = doc.fcMin;
  std::string word(std::max<size_t>(fcMin + doc.text.size(), 0x200), '\0');
  PutLe16(word, 0x00, 0xA5EC);  // identifier
  PutLe16(word, 0x02, 0x00C1);  // format version
  PutLe16(word, 0x0A, doc.flags);
  PutLe32(word, 0x18, fcMin);
  PutLe32(word, 0x1C,
          doc.fcMacOverride >= 0 ? static_cast<uint32_t>(doc.fcMacOverride)
                                 : static_cast<uint32_t>(fcMin + doc.text.size()));
  // The header points at a 0x3C-byte properties block at fcDop in the table stream; the table is
  // sized to exactly fcDop + 0x3C, so that block ends the stream.
  PutLe32(word, 0x192, doc.fcDop);
  PutLe32(word, 0x196, 0x3C);  // lcbDop
  // The stream already spans fcMin plus the text, so replace overwrites in place and never changes
  // the size.
  word.replace(fcMin, doc.text.size(), doc.text);

  std::string table(doc.fcDop + 0x3C, '\0');
  PutLe32(table, doc.fcDop + 0x26, static_cast<uint32_t>(doc.words));
  PutLe32(table, doc.fcDop + 0x2A, static_cast<uint32_t>(doc.characters));
  // Pages is stored in 16 bits, so counts above 65535 are truncated; the other counts take 32
  // bits.
  PutLe16(table, doc.fcDop + 0x2E, static_cast<uint16_t>(doc.pages));
  PutLe32(table, doc.fcDop + 0x30, static_cast<uint32_t>(doc.paragraphs));
  PutLe32(table, doc.fcDop + 0x38, static_cast<uint32_t>(doc.lines));
  return {word, table};
}

// Bit 0x0200 of flags picks the table stream name ("1Table" when set, "0Table" otherwise), keeping
// the name consistent with the flag written into the header. With withTable false, only
// WordDocument is written.
void WriteWordDocument(const std::string& path, const WordDocument& doc) {
  auto [word, table] = WordStreams(doc);
  std::vector<std::pair<std::string, std::string>> streams = {{"WordDocument", word}};
  if (doc.withTable) streams.emplace_back(doc.flags & 0x0200 ? "1Table" : "0Table", table);
  WriteCompoundFile(path, streams);
}

// Streams become top-level children in vector order, and names are passed through unchanged.
// Closing the outfile is what completes the container.
void WriteCompoundFile(const std::string& path, const std::vector<std::pair<std::string, std::string>>& streams) {
  GsfHandle<GsfOutput> sink = OpenSink(path);
  GsfHandle<GsfOutfile> ole(gsf_outfile_msole_new(sink.get()));
  for (const auto& [name, bytes] : streams) WriteChild(ole.get(), name, bytes);
  gsf_output_close(GSF_OUTPUT(ole.get()));
}

// Writes a 64-byte zeroed placeholder document stream plus a document summary property set holding
// the format string (when non-empty) and each non-negative count.
void WritePresentation(const std::string& path, const Presentation& show) {
  GsfHandle<GsfOutput> sink = OpenSink(path);
  GsfHandle<GsfOutfile> ole(gsf_outfile_msole_new(sink.get()));
  WriteChild(ole.get(), "PowerPoint Document", std::string(64, '\0'));
  GsfHandle<GsfDocMetaData> meta(gsf_doc_meta_data_new());
  if (!show.format.empty()) {
    GValue* v = g_new0(GValue, 1);
    g_value_init(v, G_TYPE_STRING);
    g_value_set_string(v, show.format.c_str());
    gsf_doc_meta_data_insert(meta.get(), g_strdup(GSF_META_NAME_PRESENTATION_FORMAT), v);
  }
  SetInt(meta.get(), GSF_META_NAME_BYTE_COUNT, show.bytes);
  SetInt(meta.get(), GSF_META_NAME_PARAGRAPH_COUNT, show.paragraphs);
  SetInt(meta.get(), GSF_META_NAME_SLIDE_COUNT, show.slides);
  SetInt(meta.get(), GSF_META_NAME_NOTE_COUNT, show.notes);
  SetInt(meta.get(), GSF_META_NAME_HIDDEN_SLIDE_COUNT, show.hiddenSlides);
  SetInt(meta.get(), GSF_META_NAME_MM_CLIP_COUNT, show.clips);
  // The stream name starts with byte 0x05, the prefix OLE property set streams carry.
  GsfHandle<GsfOutput> summary(gsf_outfile_new_child(ole.get(),
                                                     "\x05"
                                                     "DocumentSummaryInformation",
                                                     FALSE));
  gsf_doc_meta_data_write_to_msole(meta.get(), summary.get(), TRUE);
  // The summary child is closed before the outfile, which is closed last to finish the container.
  gsf_output_close(summary.get());
  gsf_output_close(GSF_OUTPUT(ole.get()));
}

// Members are written in the given order, and names with slashes become paths inside the archive.
// A GError is freed without inspection; only a null outfile throws.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  GsfHandle<GsfOutput> sink = OpenSink(path);
  GError* error = nullptr;
  GsfHandle<GsfOutfile> zip(gsf_outfile_zip_new(sink.get(), &error));
  if (error != nullptr) g_error_free(error);
  if (!zip) throw std::runtime_error("cannot make zip " + path);
  for (const auto& [name, bytes] : members) WriteChild(zip.get(), name, bytes);
  gsf_output_close(GSF_OUTPUT(zip.get()));
}

// Wraps bodyXml in a minimal content.xml that declares only the office and text namespaces.
std::string OpenOfficeContent(const std::string& bodyXml) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>" +
         bodyXml + "</office:text></office:body></office:document-content>";
}

// A content-types part with an empty Types element is always the first member, and the given parts
// follow in order. No relationship parts are added.
void WriteOfficeXml(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts) {
  std::vector<std::pair<std::string, std::string>> members = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"}};
  members.insert(members.end(), parts.begin(), parts.end());
  WriteZip(path, members);
}

// Wraps bodyXml in a document element that declares only the w namespace.
std::string DocxDocument(const std::string& bodyXml) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         bodyXml + "</w:body></w:document>";
}

// Every name in the central directory points at one local entry at offset 0, so one deflated body
// is listed as many members. The data is `repeats` copies of `unit`, fed to deflate block by block
// so the whole uncompressed content never sits in memory.
void WriteSharedMemberZip(const std::string& path, const std::vector<std::string>& names, const std::string& unit,
                          uint64_t repeats) {
  // The member, deflated raw (no zlib header), and its CRC-32.
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string packed;
  uLong crc = crc32(0, nullptr, 0);
  std::string block;
  while (block.size() < (1u << 20) && block.size() / std::max<size_t>(unit.size(), 1) < repeats) block += unit;
  const uint64_t perBlock = unit.empty() ? 1 : block.size() / unit.size();
  char out[1 << 16];
  for (uint64_t done = 0; done < repeats;) {
    const uint64_t take = std::min(perBlock, repeats - done);
    done += take;
    const size_t bytes = static_cast<size_t>(take * unit.size());
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(bytes));
    z.next_in = reinterpret_cast<Bytef*>(block.data());
    z.avail_in = static_cast<uInt>(bytes);
    // Z_FINISH is used only on the last block. The inner loop keeps draining while the 64 KiB
    // buffer comes back full, and on the final block until deflate reports Z_STREAM_END.
    const int flush = done == repeats ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      status = deflate(&z, flush);
      packed.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  }
  deflateEnd(&z);
  // Sizes, entry count and offsets go into 16- and 32-bit fields, so anything larger is refused
  // rather than truncated.
  const uint64_t size = repeats * unit.size();
  if (size > UINT32_MAX || packed.size() > UINT32_MAX || names.size() > 0xFFFF)
    throw std::runtime_error("too large for a zip without its 64-bit extension");

  // One local header with the data, then a central entry per name, all at offset 0.
  const ZipEntryFields fields{8, static_cast<uint32_t>(crc), static_cast<uint32_t>(packed.size()),
                              static_cast<uint32_t>(size), 0};
  // The local header carries the first name, or "x" when there are none. Each central entry then
  // carries its own name with identical sizes, CRC and offset 0.
  std::string zip = ZipHeader(false, names.empty() ? "x" : names[0], fields) + packed;
  std::string directory;
  for (const std::string& name : names) directory += ZipHeader(true, name, fields);
  // The directory directly follows the data, so its offset equals zip.size().
  WriteFileBytes(path, zip + directory + ZipEnd(names.size(), zip.size(), directory.size()));
}

// The local header is 30 bytes and the central one 46. The central header has an extra leading
// 16-bit field, so every shared field sits 2 bytes later: for example, the method is at 8 in a
// local header and at 10 in a central one. The time, flags, extra and comment lengths stay zero,
// and the offset at 42 exists only in the central form.
std::string ZipHeader(bool central, const std::string& name, const ZipEntryFields& fields) {
  std::string h(central ? 46 : 30, '\0');
  PutLe32(h, 0, central ? 0x02014b50 : 0x04034b50);
  const size_t at = central ? 6 : 4;  // the central entry has "version made by" first
  if (central) PutLe16(h, 4, 20);
  PutLe16(h, at, 20);  // version needed
  PutLe16(h, at + 4, fields.method);
  PutLe16(h, at + 8, 0x5021);  // a date in 2020
  PutLe32(h, at + 10, fields.crc);
  PutLe32(h, at + 14, fields.packed);
  PutLe32(h, at + 18, fields.unpacked);
  PutLe16(h, at + 22, static_cast<uint16_t>(name.size()));
  if (central) PutLe32(h, 42, fields.offset);
  return h + name;
}

// Writes a 22-byte end record with zero disk numbers and no comment. The entry count is written
// twice and truncated to 16 bits.
std::string ZipEnd(size_t entries, size_t directoryAt, size_t directorySize) {
  std::string end(22, '\0');
  PutLe32(end, 0, 0x06054b50);
  PutLe16(end, 8, static_cast<uint16_t>(entries));
  PutLe16(end, 10, static_cast<uint16_t>(entries));
  PutLe32(end, 12, static_cast<uint32_t>(directorySize));
  PutLe32(end, 16, static_cast<uint32_t>(directoryAt));
  return end;
}

// A single deflate call with Z_FINISH into a deflateBound-sized buffer. Window bits of -15 produce
// raw deflate data with no zlib header or trailer, as ZIP members need.
std::string RawDeflate(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string packed(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  const int status = deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return packed;
}

// Builds an archive from entry specs that may deviate from the data. sameDataAs reuses an earlier
// entry's fields, including its offset, so the central record points at existing local data and no
// local header is added. declaredUnpacked changes only the stated size. zip64Sizes moves both
// sizes into an extra field.
std::string RawZip(const std::vector<RawZipEntry>& entries) {
  std::string zip, directory;
  std::vector<ZipEntryFields> written;
  for (const RawZipEntry& entry : entries) {
    ZipEntryFields fields;
    if (entry.sameDataAs >= 0) {
      // `written` receives one element per entry, so the index counts positions in `entries`; an
      // index that isn't an earlier entry makes at() throw.
      fields = written.at(static_cast<size_t>(entry.sameDataAs));
    } else {
      const std::string data = entry.deflated ? RawDeflate(entry.data) : entry.data;
      fields = {static_cast<uint16_t>(entry.deflated ? 8 : 0),
                static_cast<uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()))),
                static_cast<uint32_t>(data.size()), static_cast<uint32_t>(entry.data.size()),
                static_cast<uint32_t>(zip.size())};
      zip += ZipHeader(false, entry.name, fields) + data;
    }
    // Applied after the local header is written, so only the central record carries the override,
    // along with any later entry that reuses these fields through sameDataAs.
    if (entry.declaredUnpacked >= 0) fields.unpacked = static_cast<uint32_t>(entry.declaredUnpacked);
    written.push_back(fields);
    std::string record = ZipHeader(true, entry.name, fields);
    if (entry.zip64Sizes) {
      // The 32-bit fields say "see the extra field", which gives the
      // unpacked size, then the packed one.
      std::string extra(20, '\0');
      // The extra block has header id 0x0001 and 16 bytes of payload: the unpacked size, then the
      // packed size, each 64-bit.
      PutLe16(extra, 0, 0x0001);
      PutLe16(extra, 2, 16);
      PutLe64(extra, 4, fields.unpacked);
      PutLe64(extra, 12, fields.packed);
      // In a central record the packed size sits at 20 and the unpacked size at 24; both are set
      // to all ones, and 30 holds the extra field's length.
      PutLe32(record, 20, 0xFFFFFFFF);
      PutLe32(record, 24, 0xFFFFFFFF);
      PutLe16(record, 30, static_cast<uint16_t>(extra.size()));
      record += extra;
    }
    directory += record;
  }
  return zip + directory + ZipEnd(entries.size(), zip.size(), directory.size());
}

// Finds the last end-record signature, then reads the entry count at +10 and the directory offset
// at +16. Each central record's offset and its local-header offset (read at +42) are recorded, and
// the walk advances by 46 plus the name, extra and comment lengths. A missing signature throws,
// and reading past the end throws from GetLe*.
ZipRecords ZipRecordsOf(const std::string& zip) {
  ZipRecords records;
  const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) throw std::runtime_error("no end record");
  size_t at = GetLe32(zip, end + 16);
  for (uint16_t k = GetLe16(zip, end + 10); k > 0; --k) {
    if (GetLe32(zip, at) != 0x02014b50) throw std::runtime_error("no central record");
    records.central.push_back(at);
    records.local.push_back(GetLe32(zip, at + 42));
    at += 46 + GetLe16(zip, at + 28) + GetLe16(zip, at + 30) + GetLe16(zip, at + 32);
  }
  return records;
}

// The file is truncated first. A failed open or write leaves the stream bad, so checking the flush
// catches those failures too.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

namespace {

// Appends one copy per iteration. AppendCopies below reaches the same result in a logarithmic
// number of appends.
std::string Repeated(const std::string& unit, uint64_t count) {
  std::string out;
  out.reserve(static_cast<size_t>(unit.size() * count));
  for (uint64_t k = 0; k < count; ++k) out += unit;
  return out;
}

}  // namespace

// The run's text is `count` bare ampersands, so the XML is not well-formed.
void WriteAmpersandsDocx(const std::string& path, uint64_t count) {
  WriteOfficeXml(path, {{"word/document.xml", DocxDocument("<w:p><w:r><w:t>" + Repeated("&", count) +
                                                           "</w:t></w:r></w:p>")}});
}

// Produces `count` nested a elements, so the nesting depth equals `count`.
void WriteNestedDocx(const std::string& path, uint64_t count) {
  WriteOfficeXml(path, {{"word/document.xml", DocxDocument(Repeated("<a>", count) + Repeated("</a>", count))}});
}

// A workbook with one sheet and a shared-strings part of `count` empty items.
void WriteEmptySharedStringsXlsx(const std::string& path, uint64_t count) {
  WriteOfficeXml(path, {{"xl/workbook.xml",
                         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets>"
                         "<sheet name=\"S\" sheetId=\"1\"/></sheets></workbook>"},
                        {"xl/sharedStrings.xml",
                         "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                             Repeated("<si><t/></si>", count) + "</sst>"}});
}

// Names word/header1.xml through word/header<count>.xml, all sharing one member of 51200 × 4096
// zero bytes.
void WriteSharedMemberDocx(const std::string& path, uint64_t count) {
  std::vector<std::string> names;
  for (uint64_t k = 0; k < count; ++k) names.push_back("word/header" + std::to_string(k + 1) + ".xml");
  WriteSharedMemberZip(path, names, std::string(4096, '\0'), 200u * 256);  // 200 MiB of zeros
}

namespace {

// `out` followed by `count` copies of `unit`, appended by doubling (a
// shape of millions of lines is written in a moment).
std::string AppendCopies(std::string out, const std::string& unit, uint64_t count) {
  // The prefix before `start` is excluded from copying. Each round appends as many units as are
  // already there, capped at what is left: for a count of 5, the copies go 1, 2, 4, 5.
  const size_t start = out.size();
  out.reserve(start + static_cast<size_t>(unit.size() * count));
  if (count > 0) out += unit;
  for (uint64_t copies = 1; copies < count;) {
    const uint64_t more = std::min(copies, count - copies);
    out.append(out, start, static_cast<size_t>(more * unit.size()));
    copies += more;
  }
  return out;
}

}  // namespace

// Produces `count` extra header lines between the fixed headers and the blank line that opens the
// body.
void WriteHeaderLinesEml(const std::string& path, uint64_t count) {
  const std::string head = "From: sender@example.org\r\nSubject: header lines\r\n";
  WriteFileBytes(path, AppendCopies(head, "X-Header: 1\r\n", count) + "\r\nThe goods are on their way.\r\n");
}

void WriteLongSubjectEml(const std::string& path, uint64_t count) {
  const std::string head = "From: sender@example.org\r\nSubject:";
  // " word" is 5 bytes, so count/5 copies make a single unfolded Subject line of about `count`
  // bytes.
  WriteFileBytes(path, AppendCopies(head, " word", count / 5) + "\r\n\r\nThe goods are on their way.\r\n");
}

void WriteTextLinesPdf(const std::string& path, uint64_t count) {
  // Sixty lines fill the page; the next sixty are drawn over them.
  const std::string page = AppendCopies("", "(Hello world) Tj T*\n", 60) + "0 720 Td\n";
  // Everything goes into one content stream on one page; count/60 repetitions of the block give
  // count lines, for example 100000 blocks for 6000000.
  const std::string content = AppendCopies("BT /F1 10 Tf 12 TL 20 760 Td\n", page, count / 60);
  WriteFileBytes(path, PdfOfPages({content + "ET\n"}));
}

void WriteOneStringPdf(const std::string& path, uint64_t count) {
  // The content is one literal string of `count` 'q' bytes drawn at a single position.
  WriteFileBytes(path, PdfOfPages({"BT /F1 10 Tf 20 700 Td (" + std::string(count, 'q') + ") Tj ET\n"}));
}

namespace {

// A message whose multipart body's part holds `count` header lines, under
// the given Content-Type field(s) of the message.
void WriteBoundaryEml(const std::string& path, uint64_t count, const std::string& contentType) {
  // The single part's headers hold `count` extra lines. Its delimiter is "bnd", which matches the
  // message's boundary only when the Content-Type parameter is read as each variant below spells
  // it.
  const std::string head =
      "From: sender@example.org\r\nTo: b@example.org\r\nSubject: boundary\r\n"
      "MIME-Version: 1.0\r\n" +
      contentType + "\r\n\r\n--bnd\r\nContent-Type: text/plain\r\n";
  WriteFileBytes(path, AppendCopies(head, "X-Header: 1\r\n", count) + "\r\nThe goods are on their way.\r\n--bnd--\r\n");
}

// Numbered objects (the first the catalog) with their cross-reference table.
std::string PdfOfObjects(const std::vector<std::string>& objects);

// A page that draws, through `drawing` (its content and the objects from 6
// on that it names), one string of `count` bytes; objects 1 to 5 are the
// catalog, the page tree, the page, the font and the page's content.
std::string PdfDrawingString(uint64_t count, const std::string& pageExtra, const std::string& content,
                             std::vector<std::string> drawing);

}  // namespace

void WriteRfc2231BoundaryEml(const std::string& path, uint64_t count) {
  // Uses the extended-parameter syntax with empty charset and language fields before the value.
  WriteBoundaryEml(path, count, "Content-Type: multipart/mixed; boundary*=''bnd");
}

void WriteContinuedBoundaryEml(const std::string& path, uint64_t count) {
  // The boundary is split into two numbered continuation segments that join to "bnd".
  WriteBoundaryEml(path, count, "Content-Type: multipart/mixed; boundary*0=\"bn\"; boundary*1=\"d\"");
}

void WriteCommentedBoundaryEml(const std::string& path, uint64_t count) {
  // A parenthesized comment carries a different boundary before the real parameter.
  WriteBoundaryEml(path, count, "Content-Type: multipart/mixed (x; boundary=\"fake\"); boundary=\"bnd\"");
}

void WriteSecondTypeBoundaryEml(const std::string& path, uint64_t count) {
  // The message carries two Content-Type fields, and only the second is multipart.
  WriteBoundaryEml(path, count, "Content-Type: text/plain\r\nContent-Type: multipart/mixed; boundary=\"bnd\"");
}

void WriteAppearanceStringPdf(const std::string& path, uint64_t count) {
  // Object 6 is a stamp annotation whose normal appearance, object 7, draws the string. The page's
  // own content draws nothing.
  WriteFileBytes(
      path, PdfDrawingString(count, "/Annots [6 0 R]", "q Q\n",
                             {"<< /Type /Annot /Subtype /Stamp /Rect [0 0 612 792] /AP << /N 7 0 R >> >>", "string"}));
}

void WriteSoftMaskStringPdf(const std::string& path, uint64_t count) {
  // Object 6 is a graphics state whose luminosity soft mask uses form 7, which draws the string;
  // the page fills a full-page rectangle through that state.
  WriteFileBytes(
      path, PdfDrawingString(count, "", "/GS0 gs 0 0 612 792 re f\n",
                             {"<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 7 0 R >> >>", "string"}));
}

void WriteFormChainStringPdf(const std::string& path, uint64_t count) {
  std::vector<std::string> forms;
  // Objects 6 to 44 are forms that each draw /Fm0, bound to the next object. Object 45, the last
  // one, draws the string, giving a chain of 40 forms.
  for (int k = 0; k < 39; ++k) forms.push_back("form /Fm0 Do|/XObject << /Fm0 " + std::to_string(7 + k) + " 0 R >>");
  forms.push_back("string");
  WriteFileBytes(path, PdfDrawingString(count, "", "/Fm0 Do\n", forms));
}

void WriteEmptySharedStringsXls(const std::string& path, uint64_t count) {
  // Each record is a 16-bit type, a 16-bit data length, then the data.
  const auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  const auto le32 = [&](uint32_t v) { return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16)); };
  const auto record = [&](uint16_t type, const std::string& data) {
    return le16(type) + le16(static_cast<uint16_t>(data.size())) + data;
  };
  // Whole empty strings (a count of 0, flags 0) in records of at most 8,224 bytes.
  const uint64_t perRecord = 8223 / 3;
  const std::string emptyString(3, '\0');
  std::string stream = record(0x0809, le16(0x0600) + le16(0x0005) + std::string(12, '\0'));
  // The 0x00FC record first spends 8 bytes on two 32-bit copies of count, leaving room for 2738
  // three-byte strings; each later 0x003C record holds 2741. Example: 70000000 gives 2738 strings,
  // then 25537 full records, then 345 strings in the last one.
  const uint64_t first = std::min<uint64_t>(count, (8223 - 8) / 3);
  stream += record(0x00FC, AppendCopies(le32(static_cast<uint32_t>(count)) + le32(static_cast<uint32_t>(count)),
                                        emptyString, first));
  const uint64_t full = (count - first) / perRecord;
  stream = AppendCopies(stream, record(0x003C, AppendCopies("", emptyString, perRecord)), full);
  const uint64_t rest = count - first - full * perRecord;
  if (rest > 0) stream += record(0x003C, AppendCopies("", emptyString, rest));
  // Everything is one stream named Workbook, closed by a 0x000A record with no data.
  WriteCompoundFile(path, {{"Workbook", stream + record(0x000A, "")}});
}

void WriteBase64AttachmentEml(const std::string& path, uint64_t count) {
  // 57 bytes of text a line: 76 characters of base64.
  const std::string text = "The supplier delivers the goods, the buyer pays for them.";
  static_assert(sizeof "The supplier delivers the goods, the buyer pays for them." - 1 == 57);
  // Each line encodes the whole 57-byte sentence, so count/57 lines carry about `count` bytes of
  // decoded text; for example, 260000000 gives 4561403 lines.
  gchar* line = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  const std::string encoded = std::string(line) + "\r\n";
  g_free(line);
  const std::string head =
      "From: sender@example.org\r\nTo: b@example.org\r\nSubject: attachment\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"bnd\"\r\n\r\n--bnd\r\nContent-Type: text/plain\r\n\r\n"
      "See the attachment.\r\n--bnd\r\nContent-Type: text/plain; name=\"a.txt\"\r\n"
      "Content-Disposition: attachment; filename=\"a.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  WriteFileBytes(path, AppendCopies(head, encoded, count / text.size()) + "--bnd--\r\n");
}

void WriteLongRunDocx(const std::string& path, uint64_t count) {
  // A single text run made of count/7 copies of the 7-byte word, with no paragraph breaks.
  const std::string run = AppendCopies("<w:p><w:r><w:t>", "supply ", count / 7) + "</w:t></w:r></w:p>";
  WriteOfficeXml(path, {{"word/document.xml", DocxDocument(run)}});
}

void WriteDistinctWordsTxt(const std::string& path, uint64_t count) {
  std::string text;
  text.reserve(static_cast<size_t>(count) + 16);
  // A 64-bit multiply-add state with a fixed seed, so every run writes the same text. Each word
  // takes letters from bits 33 and up of the state.
  uint64_t state = 0x9E3779B97F4A7C15u;
  // Appends whole 9-byte groups (8 letters and a space) until the size reaches `count`, so the
  // file can exceed `count` by up to 8 bytes; a count of 0 writes an empty file.
  while (text.size() < count) {
    for (int k = 0; k < 8; ++k) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      text += static_cast<char>('a' + (state >> 33) % 26);
    }
    text += ' ';
  }
  WriteFileBytes(path, text);
}

const std::vector<HostileShape>& HostileShapes() {
  // Built once on first call and shared afterwards. Each row pairs a name and file extension with
  // a generator and a count. The count means items for some generators (4000 header names) and
  // roughly bytes for others (600u << 20 string bytes).
  static const std::vector<HostileShape> shapes = {
      {"ampersands-docx", ".docx", WriteAmpersandsDocx, 4000000},
      {"nested-docx", ".docx", WriteNestedDocx, 3000000},
      {"empty-shared-strings-xlsx", ".xlsx", WriteEmptySharedStringsXlsx, 8000000},
      {"shared-member-docx", ".docx", WriteSharedMemberDocx, 4000},
      {"header-lines-eml", ".eml", WriteHeaderLinesEml, 1000000},
      {"long-subject-eml", ".eml", WriteLongSubjectEml, 31000000},
      {"text-lines-pdf", ".pdf", WriteTextLinesPdf, 6000000},
      {"one-string-pdf", ".pdf", WriteOneStringPdf, 300000000},
      {"boundary-rfc2231-eml", ".eml", WriteRfc2231BoundaryEml, 1000000},
      {"boundary-continued-eml", ".eml", WriteContinuedBoundaryEml, 1000000},
      {"boundary-commented-eml", ".eml", WriteCommentedBoundaryEml, 1000000},
      {"boundary-second-type-eml", ".eml", WriteSecondTypeBoundaryEml, 1000000},
      {"appearance-string-pdf", ".pdf", WriteAppearanceStringPdf, 600u << 20},
      {"soft-mask-string-pdf", ".pdf", WriteSoftMaskStringPdf, 600u << 20},
      {"form-chain-string-pdf", ".pdf", WriteFormChainStringPdf, 600u << 20},
      {"empty-shared-strings-xls", ".xls", WriteEmptySharedStringsXls, 70000000},
      {"base64-attachment-eml", ".eml", WriteBase64AttachmentEml, 260000000},
      {"long-run-docx", ".docx", WriteLongRunDocx, 300u << 20},
      {"distinct-words-txt", ".txt", WriteDistinctWordsTxt, 32u << 20},
  };
  return shapes;
}

// The text of the pieces follows a 0x200-byte header in reverse order. The table stream holds a
// clx: a fixed prefix, then a table of n+1 character positions and n 8-byte descriptors whose file
// offset sits at byte 2.
std::pair<std::string, std::string> PieceTableStreams(const std::vector<Piece>& pieces) {
  std::string word(0x200, '\0');
  PutLe16(word, 0x00, 0xA5EC);
  PutLe16(word, 0x02, 0x00C1);
  PutLe16(word, 0x0A, 0x0200);  // table stream "1Table"
  PutLe16(word, 0x24, 34);      // no shorts, no longs, 34 offset-length pairs
  // For n pieces this is 4(n+1) bytes of positions plus 8n bytes of descriptors; two pieces give
  // 28 bytes.
  std::string plc(4 * (pieces.size() + 1) + 8 * pieces.size(), '\0');
  uint32_t cp = 0;
  std::vector<std::string> stored;
  for (const Piece& p : pieces) stored.push_back(p.eightBit ? p.text : Utf16Le(p.text));
  for (size_t k = pieces.size(); k-- > 0;) {  // the last piece first in the stream
    const uint32_t at = static_cast<uint32_t>(word.size());
    word += stored[k];
    // 8-bit pieces set bit 0x40000000 and store twice their byte offset; other pieces store the
    // offset as is.
    PutLe32(plc, 4 * (pieces.size() + 1) + 8 * k + 2, pieces[k].eightBit ? 0x40000000u | (at * 2) : at);
  }
  for (size_t k = 0; k < pieces.size(); ++k) {
    PutLe32(plc, 4 * k, cp);
    // Characters per piece: bytes for 8-bit text, half the bytes for UTF-16.
    cp += static_cast<uint32_t>(pieces[k].eightBit ? stored[k].size() : stored[k].size() / 2);
  }
  PutLe32(plc, 4 * pieces.size(), cp);
  std::string clx("\x01\x02\x00xy\x02\0\0\0\0", 10);  // a property modifier, then the pieces
  // The four bytes at 6 receive the length of the position-and-descriptor table that follows.
  PutLe32(clx, 6, static_cast<uint32_t>(plc.size()));
  clx += plc;
  // The last of the 34 pairs points at the clx, offset 0 in the table stream with its full length.
  PutLe32(word, 0x26 + 33 * 8, 0);
  PutLe32(word, 0x26 + 33 * 8 + 4, static_cast<uint32_t>(clx.size()));
  return {word, clx};
}

// One 8-bit piece and one UTF-16 piece; the second is converted from a Windows-1251 literal that
// contains control bytes.
const std::vector<Piece> kPieceTableSample = {
    {"Caf\xE9 ", true},
    {Win1251ToUtf8("Мир \x13 HYPERLINK \"x\" \x14ссылка\x15 опти\x1Fмальный\x07конец"), false},
};

// The "WordDocument" stream of a Word 6.0 file (or, with `word2`, a whole
// Word 2.0 file): `stale` between fcMin and fcMac, and, when `pieces` are
// given, a fast-saved file whose current text is those 8-bit pieces, stored
// after the old text in reverse order with their piece table.
std::string Word6Stream(uint16_t lid, const std::string& stale, const std::vector<std::string>& pieces,
                        bool word2) {
  // The stale text starts at 0x300, and fcMac marks its end. With pieces, flag 0x0004 is set and
  // each piece's offset is recorded under its original index while the pieces are appended
  // last-first. The table (a byte 0x02, a 32-bit length, positions, descriptors) is appended to
  // the same stream, and its offset and size go to 0x160 and 0x164. Example: 10 stale bytes with
  // "ab" and "cde" put "cde" at 0x30A, "ab" at 0x30D, positions 0, 2, 5, and a 33-byte table at
  // 0x30F.
  std::string stream(0x300, '\0');
  PutLe16(stream, 0x00, word2 ? 0xA5DB : 0xA5DC);
  PutLe16(stream, 0x02, word2 ? 45 : 101);
  PutLe16(stream, 0x06, lid);
  PutLe16(stream, 0x0A, pieces.empty() ? 0 : 0x0004);
  PutLe32(stream, 0x18, 0x300);
  PutLe32(stream, 0x1C, static_cast<uint32_t>(0x300 + stale.size()));
  stream += stale;
  if (pieces.empty()) return stream;
  std::vector<uint32_t> offsets(pieces.size());
  for (size_t k = pieces.size(); k-- > 0;) {
    offsets[k] = static_cast<uint32_t>(stream.size());
    stream += pieces[k];
  }
  std::string table(1, '\x02');
  std::string body;
  uint32_t cp = 0;
  for (const std::string& piece : pieces) {
    body.append(4, '\0');
    PutLe32(body, body.size() - 4, cp);
    cp += static_cast<uint32_t>(piece.size());
  }
  body.append(4, '\0');
  PutLe32(body, body.size() - 4, cp);
  for (uint32_t offset : offsets) {
    std::string descriptor(8, '\0');
    PutLe32(descriptor, 2, offset);
    body += descriptor;
  }
  table.append(4, '\0');
  PutLe32(table, 1, static_cast<uint32_t>(body.size()));
  table += body;
  PutLe32(stream, 0x160, static_cast<uint32_t>(stream.size()));
  PutLe32(stream, 0x164, static_cast<uint32_t>(table.size()));
  stream += table;
  return stream;
}

namespace {
// compress2 emits zlib-wrapped data, the form FlateDecode expects. Length is the packed size, and
// the dictionary entries go before it.
std::string FlateStream(const std::string& dictionary, const std::string& content) {
  uLongf size = compressBound(content.size());
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
                content.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::runtime_error("compress2");
  packed.resize(size);
  return "<< " + dictionary + " /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" +
         packed + "\nendstream";
}
}  // namespace

namespace {

// Objects are numbered from 1 in vector order, so the first must be the catalog named by /Root.
// The cross-reference table starts with the free entry 0 and then lists each object's byte offset,
// zero-padded to 10 digits.
std::string PdfOfObjects(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    std::string entry = std::to_string(offset);
    pdf += std::string(10 - entry.size(), '0') + entry + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// `drawing`: objects from 6 on; "string" is a form that draws the string,
// "form <content>|<more resources>" a form of that content, anything else
// the object as it stands.
std::string PdfDrawingString(uint64_t count, const std::string& pageExtra, const std::string& content,
                             std::vector<std::string> drawing) {
  const std::string font = "/Font << /F1 4 0 R >>";
  // The page resources name object 6 as both GS0 and Fm0, so whichever kind of object the caller
  // puts there can be reached from the content.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R " + pageExtra + " /Resources << " + font +
          " /ExtGState << /GS0 6 0 R >> /XObject << /Fm0 6 0 R >> >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      FlateStream("", content),
  };
  // A transparency-group form prefix whose Resources dictionary is left open: the string case
  // closes it with " >>", while "form" entries add their extra resources first.
  const std::string form =
      "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS "
      "/DeviceGray >> /Resources << " +
      font;
  for (const std::string& object : drawing) {
    if (object == "string") {
      objects.push_back(FlateStream(form + " >>", "BT /F1 10 Tf 20 700 Td (" + std::string(count, 'q') + ") Tj ET\n"));
    } else if (object.rfind("form ", 0) == 0) {
      const size_t bar = object.find('|');
      // Splits at the bar. Example: "form /Fm0 Do|/XObject << /Fm0 7 0 R >>" gives the content
      // "/Fm0 Do\n" and adds that XObject to the form's resources.
      objects.push_back(FlateStream(form + " " + object.substr(bar + 1) + " >>", object.substr(5, bar - 5) + "\n"));
    } else {
      objects.push_back(object);
    }
  }
  return PdfOfObjects(objects);
}

}  // namespace

// Object 1 is the catalog, 2 the page tree and 3 the font. Page i is object 4+2i with its content
// at 5+2i, and the forms follow, named /Fm0, /Fm1 and so on in one resources dictionary shared by
// every page and form. Example: two pages and one form use pages 4 and 6, contents 5 and 7, and
// form 8.
std::string PdfOfPages(const std::vector<std::string>& contents, const std::vector<std::string>& forms) {
  std::vector<std::string> objects;
  std::string kids, named;
  const size_t pages = contents.size();
  for (size_t i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  for (size_t i = 0; i < forms.size(); ++i)
    named += "/Fm" + std::to_string(i) + " " + std::to_string(4 + 2 * pages + i) + " 0 R ";
  const std::string resources = "/Resources << /Font << /F1 3 0 R >> /XObject << " + named + ">> >>";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(5 + 2 * i) +
                      " 0 R " + resources + " >>");
    objects.push_back(FlateStream("", contents[i]));
  }
  for (const std::string& form : forms)
    objects.push_back(FlateStream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + resources, form));
  return PdfOfObjects(objects);
}

}  // namespace text_fixtures
