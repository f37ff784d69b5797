// VMailReader: the text of a mail or news message (.eml, .nws) in
// Windows-1251, parsed with GMime: the headers a user searches (From, To,
// Cc, Subject, Date, Newsgroups; encoded words decoded), then every text part
// (transfer encodings undone, the part's charset converted; HTML parts
// through the HTML reader), the same for each attached message, and the text
// of attached documents, which the caller's attachment reader extracts from
// a private temporary copy named with the attachment's extension.
//
// The message is read whole into memory; a file larger than kMaxMessageBytes
// is refused (the budget names the bound). The parser sees it as VMailBounds
// leaves it (header fields, their sizes, parts
// and nesting bounded); attached messages nest at most kMaxDepth deep, and no
// more than kMaxAttachments attachments are read. The reader asks the
// thread's VExtractionBudget before each part and gives no text once the
// budget is spent (the attachment reader, run on the caller's thread, spends
// from the same budget). Any thread may call it at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class VMailReader {
 public:
  // Extracts the text of the file at `path`, read as a file of `extension`
  // (with its dot); true when it gave text.
  using AttachmentReader =
      std::function<bool(const std::string& path, const std::string& extension, std::string& text)>;

  // 1 with `text` replaced, or 0 with it unchanged when the file cannot be
  // read or holds no message text. At most `limit` bytes of text are kept.
  // A null attachment reader leaves attached documents out.
  static int Extract(const std::string& path, size_t limit, const AttachmentReader& attachments, std::string& text);
  // Makes GMime ready, as the first message would (a process forked
  // afterwards starts with it ready).
  static void Prepare();
  // The same over a message in memory.
  static int ExtractFromBytes(const std::string& message, size_t limit, const AttachmentReader& attachments,
                              std::string& text);

  static constexpr size_t kMaxMessageBytes = 256u * 1024 * 1024;
  static constexpr int kMaxDepth = 8;
  static constexpr int kMaxAttachments = 256;
};
