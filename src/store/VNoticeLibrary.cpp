/*
 * Hands notices over to their destination. E-mail is composed here as a UTF-8 MIME message and
 * uploaded by libcurl's SMTP to the server named in the settings. Every other kind is written to
 * the log and counts as handed over. SendMail reads the settings afresh on each call, checks both
 * addresses, builds the mail and streams it to curl through ReadPayload from a Payload cursor. The
 * curl handle and recipient list live only for that call, while curl's global initialization runs
 * once per process, from the first library constructed.
 */
#include "store/VNoticeLibrary.h"

#include <curl/curl.h>
#include <sodium.h>

#include <cstring>
#include <ctime>
#include <mutex>

#include "base/ErrorCodes.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "base/VRegKey.h"
#include "platform/CodePage.h"

namespace {

// The read cursor curl pulls the mail from. text is not owned and must outlive the transfer, and
// offset counts the bytes already handed over.
struct Payload {
  const std::string* text;
  size_t offset = 0;
};

size_t ReadPayload(char* buffer, size_t size, size_t count, void* user) {
  auto* payload = static_cast<Payload*>(user);
  const size_t room = size * count;
  const size_t left = payload->text->size() - payload->offset;
  // Copies at most the room curl offers: with 100 bytes left and 64 of room, 64 go now and 36 on
  // the next call. Returning 0 once offset reaches the end tells curl the upload is complete.
  const size_t n = left < room ? left : room;
  std::memcpy(buffer, payload->text->data() + payload->offset, n);
  payload->offset += n;
  return n;
}

std::string Base64(const std::string& bytes) {
  // sodium's encoded length counts the terminating zero, so the string is trimmed to the
  // characters actually written.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Every line end becomes CRLF.
std::string CrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A lone CR, a CR LF pair and a lone LF each become one CRLF: "a\r\nb\nc\r" becomes
    // "a\r\nb\r\nc\r\n".
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

void InitCurl() {
  static std::once_flag once;
  // curl_global_init must not run concurrently with other curl calls, so call_once gives every
  // constructor one shared run.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

VNoticeLibrary::VNoticeLibrary() {
  InitCurl();
}

VNoticeLibrary::Settings VNoticeLibrary::ReadSettings() {
  VRegKey key(std::string(kServerRegistryRoot) + "Mail");
  Settings settings;
  key.GetCString("SMTP server", settings.server, "", 1024);
  key.GetCString("Sender address", settings.from, "dokara@localhost", 255);
  key.GetCString("SMTP user name", settings.user, "", 255);
  key.GetCString("SMTP password", settings.password, "", 255);
  key.GetDWORD("SMTP timeout", settings.timeoutSeconds, 30u);
  return settings;
}

int VNoticeLibrary::Send(const std::string& address, const std::string& kind, const std::string& text) {
  if (kind == kEMail) return SendMail(address, text);
  // No pager gateway: the operator reads the notice in the log.
  const std::string line = "Сообщение на пейджер " + address + " (" + kind + ")";
  m_reporter.Report(LOG_INFORMATION, line.c_str(), ERR_NO_CODE, text.c_str());
  return 0;
}

bool VNoticeLibrary::IsMailAddress(const std::string& address) {
  const size_t at = address.find('@');
  // "a@b" passes, while "@b", "a@" and "a@b@c" fail for their '@'. Bytes above 0x7F pass; only
  // space, control bytes, DEL and the listed delimiters are refused, so the address cannot break
  // out of the angle brackets or the header line.
  if (at == std::string::npos || at == 0 || at + 1 == address.size() || address.find('@', at + 1) != std::string::npos)
    return false;
  for (const char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F || c == '<' || c == '>' || c == ',' || c == ';' || c == '"') return false;
  }
  return true;
}

std::string VNoticeLibrary::ComposeMail(const std::string& from, const std::string& to, const std::string& text) {
  char date[64] = {};
  const time_t now = time(nullptr);
  struct tm tm = {};
  // The Date header is built from UTC by gmtime_r, which is why the zone is written as a fixed
  // +0000.
  gmtime_r(&now, &tm);
  strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  std::string mail;
  mail += std::string("Date: ") + date + "\r\n";
  mail += "From: <" + from + ">\r\n";
  mail += "To: <" + to + ">\r\n";
  // The subject is sent as a base64 encoded word, so its non-ASCII UTF-8 bytes never stand raw in
  // the header.
  mail += "Subject: =?UTF-8?B?" + Base64(Win1251ToUtf8("Сообщение архива Dokara")) + "?=\r\n";
  mail += "MIME-Version: 1.0\r\n";
  mail += "Content-Type: text/plain; charset=UTF-8\r\n";
  mail += "Content-Transfer-Encoding: 8bit\r\n";
  mail += "\r\n";
  mail += CrLf(Win1251ToUtf8(text));
  // The body always ends in CRLF, an empty text included, so the last line is complete before curl
  // ends the data.
  if (mail.size() < 2 || mail.compare(mail.size() - 2, 2, "\r\n") != 0) mail += "\r\n";
  return mail;
}

int VNoticeLibrary::SendMail(const std::string& address, const std::string& text) {
  Settings settings = ReadSettings();
  const std::string& server = settings.server;
  const std::string& from = settings.from;
  const std::string& user = settings.user;
  std::string& password = settings.password;
  const uint32_t timeout = settings.timeoutSeconds;
  // An empty server setting turns e-mail off: kNoServer, with nothing logged.
  if (server.empty()) return kNoServer;
  // Both the recipient and the configured sender must pass before either is wrapped in angle
  // brackets for the envelope.
  if (!IsMailAddress(address) || !IsMailAddress(from)) return kBadAddress;

  const std::string mail = ComposeMail(from, address, text);
  // mail and payload are locals of this call, which outlive the transfer because it completes
  // inside curl_easy_perform.
  Payload payload{&mail};
  char error[CURL_ERROR_SIZE] = {};
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return kDeliveryFailed;
  const std::string envelopeFrom = "<" + from + ">";
  curl_slist* recipients = curl_slist_append(nullptr, ("<" + address + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_URL, server.c_str());
  // The setting names a mail server; no other protocol is spoken.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, envelopeFrom.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadPayload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &payload);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  // Keeps curl from using signals for its timeouts, which matters because several session threads
  // may send at once.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A zero timeout setting is taken as 30 seconds; the limit covers the whole delivery.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout == 0 ? 30 : timeout));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  if (!user.empty()) {
    // Credentials never cross the network in the clear.
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    // CURLUSESSL_ALL fails the delivery when TLS cannot be set up. Without a user name,
    // CURLUSESSL_TRY uses TLS only when the server offers it.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  } else {
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  }
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  // The password copy held in settings is wiped once the transfer is over, whatever its result.
  sodium_memzero(password.data(), password.size());
  if (rc != CURLE_OK) {
    const std::string line = "Письмо не отправлено: " + address;
    // curl's error buffer is preferred when it holds text; otherwise the generic message for the
    // result code is logged.
    m_reporter.Report(LOG_ERROR, line.c_str(), ERR_SEND_FAILED, error[0] != '\0' ? error : curl_easy_strerror(rc));
    return kDeliveryFailed;
  }
  return 0;
}
