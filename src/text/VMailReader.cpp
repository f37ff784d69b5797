#include "text/VMailReader.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/CodePage.h"
#include "platform/VTempFileOps.h"
#include "text/TextFileUtils.h"
#include "text/VExtractionBudget.h"
#include "text/VHtmlReader.h"
#include "text/VMailBounds.h"

namespace {

void EnsureGMime() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mime_init();
    // The classes a message's reading makes on first use, made now, so that
    // a process forked from this one finds them made.
    for (const GType type : {GMIME_TYPE_STREAM_MEM, GMIME_TYPE_STREAM_FS, GMIME_TYPE_STREAM_FILTER, GMIME_TYPE_PARSER,
                             GMIME_TYPE_MESSAGE, GMIME_TYPE_PART, GMIME_TYPE_TEXT_PART, GMIME_TYPE_MULTIPART,
                             GMIME_TYPE_MESSAGE_PART, GMIME_TYPE_FILTER_CHARSET, GMIME_TYPE_DATA_WRAPPER})
      g_type_class_ref(type);
  });
}

struct Unref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using MimeRef = std::unique_ptr<T, Unref>;

// The extension of an attachment's file name, lower-cased, with its dot; ""
// when it has none or it is not a plain one.
std::string AttachmentExtension(const char* fileName) {
  if (fileName == nullptr) return {};
  const std::string name(fileName);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot < 2 || name.size() - dot > 8) return {};
  std::string extension = name.substr(dot);
  for (size_t i = 1; i < extension.size(); ++i) {
    const auto c = static_cast<unsigned char>(extension[i]);
    if (!std::isalnum(c)) return {};
    extension[i] = static_cast<char>(std::tolower(c));
  }
  return extension;
}

class MessageText {
 public:
  MessageText(size_t limit, const VMailReader::AttachmentReader& attachments)
      : m_limit(limit), m_attachments(attachments) {}
  ~MessageText() {
    if (!m_folder.empty()) VTempFileOps::RemoveTree(m_folder);
  }

  void Message(GMimeMessage* message, int depth) {
    GMimeObject* object = GMIME_OBJECT(message);
    for (const char* name : {"From", "To", "Cc", "Subject", "Date", "Newsgroups"}) {
      const char* value = g_mime_object_get_header(object, name);
      if (value == nullptr) continue;
      // Addresses and subjects come decoded; anything left undecodable is
      // taken as the header's own bytes.
      char* decoded = g_mime_utils_header_decode_text(nullptr, value);
      AppendUtf8(decoded != nullptr ? decoded : value);
      g_free(decoded);
    }
    Part(g_mime_message_get_mime_part(message), depth);
  }

  std::string Take() {
    if (m_text.size() > m_limit) m_text.resize(m_limit);
    return std::move(m_text);
  }

 private:
  void Part(GMimeObject* part, int depth) {
    if (part == nullptr || Full() || !VExtractionBudget::Current().InTime()) return;
    if (GMIME_IS_MESSAGE_PART(part)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
      if (inner != nullptr && depth < VMailReader::kMaxDepth) Message(inner, depth + 1);
    } else if (GMIME_IS_MULTIPART(part)) {
      if (depth >= VMailReader::kMaxDepth) return;
      GMimeMultipart* multipart = GMIME_MULTIPART(part);
      const int count = g_mime_multipart_get_count(multipart);
      for (int i = 0; i < count && !Full(); ++i) Part(g_mime_multipart_get_part(multipart, i), depth + 1);
    } else if (GMIME_IS_TEXT_PART(part)) {
      char* utf8 = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
      if (utf8 == nullptr) return;
      GMimeContentType* type = g_mime_object_get_content_type(part);
      if (type != nullptr && g_mime_content_type_is_type(type, "text", "html")) {
        // The part is UTF-8 now, whatever its own META tag says.
        std::string html;
        VHtmlReader::ExtractFromBytes("\xEF\xBB\xBF" + std::string(utf8), 0, html);
        Append(html);
      } else {
        AppendUtf8(utf8);
      }
      g_free(utf8);
    } else if (GMIME_IS_PART(part)) {
      Attachment(GMIME_PART(part));
    }
  }

  void Attachment(GMimePart* part) {
    const std::string extension = AttachmentExtension(g_mime_part_get_filename(part));
    if (!m_attachments || extension.empty() || ++m_attachmentCount > VMailReader::kMaxAttachments) return;
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (content == nullptr) return;
    if (m_folder.empty()) m_folder = VTempFileOps::MakePrivateFolder();
    if (m_folder.empty()) return;
    const std::string path = m_folder + "/attachment" + extension;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    MimeRef<GMimeStream> file(g_mime_stream_fs_new(fd));  // owns the descriptor
    const bool written = file && g_mime_data_wrapper_write_to_stream(content, file.get()) >= 0 &&
                         g_mime_stream_flush(file.get()) == 0;
    file.reset();
    std::string text;
    if (written && m_attachments(path, extension, text)) Append(text);
    VTempFileOps::RemoveFile(path);
  }

  bool Full() const { return m_text.size() >= m_limit; }
  void AppendUtf8(const char* utf8) { Append(Utf8ToWin1251(utf8)); }
  void Append(const std::string& piece) {
    if (piece.empty() || Full()) return;
    m_text += piece;
    if (m_text.back() != '\n') m_text += '\n';
  }

  const size_t m_limit;
  const VMailReader::AttachmentReader& m_attachments;
  std::string m_text;
  std::string m_folder;  // private folder of the attachments' copies
  int m_attachmentCount = 0;
};

}  // namespace

int VMailReader::ExtractFromBytes(const std::string& message, size_t limit, const AttachmentReader& attachments,
                                  std::string& text) {
  EnsureGMime();
  // The parser sees the message only as the header bounds leave it.
  std::string bounded;
  const std::string& parsed = VMailBounds::Bound(message, bounded) ? bounded : message;
  if (!VExtractionBudget::Current().InTime()) return 0;
  MimeRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(parsed.data(), parsed.size()));
  if (!stream) return 0;
  MimeRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  if (!parser) return 0;
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  MimeRef<GMimeMessage> parsedMessage(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!parsedMessage) return 0;
  MessageText reader(limit, attachments);
  reader.Message(parsedMessage.get(), 0);
  // A file whose budget ran out gives no text, not the part read so far.
  if (VExtractionBudget::Current().Exhausted()) return 0;
  std::string extracted = reader.Take();
  if (extracted.find_first_not_of(" \t\r\n") == std::string::npos) return 0;
  text = std::move(extracted);
  return 1;
}

void VMailReader::Prepare() {
  EnsureGMime();
}

int VMailReader::Extract(const std::string& path, size_t limit, const AttachmentReader& attachments,
                         std::string& text) {
  // A message cut at the bound would be parsed as another one: a larger
  // file is refused whole.
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > kMaxMessageBytes) {
    VExtractionBudget::Current().RefuseFileSize(kMaxMessageBytes);
    return 0;
  }
  std::string message;
  if (!ReadFileBytes(path, kMaxMessageBytes, message) || message.empty()) return 0;
  return ExtractFromBytes(message, limit, attachments, text);
}
