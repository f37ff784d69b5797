#pragma once
// VNoticeLibrary: the server's notice library. E-mail goes through SMTP
// (libcurl) to the server named in the settings area "Mail"; pager messages
// have no gateway here and are written to the log, where an operator sees
// them.
//
// Settings of the area "Mail" (read at each notice, so a change takes effect
// at once; a missing value is written back with its default):
//   "SMTP server"      the server's URL, "smtp://host:port" or
//                      "smtps://host:port"; empty: no e-mail is sent
//   "Sender address"   the envelope and From address
//   "SMTP user name", "SMTP password"
//                      log-in at the server when the user name is set; the
//                      connection must then be encrypted (STARTTLS or smtps)
//   "SMTP timeout"     seconds for the whole delivery (default 30)
//
// Results of Send: 0 handed over, kNoServer, kBadAddress, kDeliveryFailed
// (the server refused or could not be reached; logged with curl's reason).
// Texts are Windows-1251 and leave as UTF-8.
//
// Thread rules: any thread, at once; each call has its own connection.
#include <cstdint>
#include <string>

#include "store/VNoticeSender.h"
#include "store/VStoreReporter.h"

class VEventHandler;

class VNoticeLibrary : public VNoticeSender {
 public:
  static constexpr int kNoServer = 1;
  static constexpr int kBadAddress = 2;
  static constexpr int kDeliveryFailed = 3;

  // The settings of the area "Mail".
  struct Settings {
    std::string server, from, user, password;
    uint32_t timeoutSeconds = 30;
  };

  VNoticeLibrary();
  // Reads the settings (writing missing values back with their defaults).
  static Settings ReadSettings();
  // Where deliveries and failures are reported (null: the plain handler).
  // Not owned; set before use.
  void SetEventHandler(VEventHandler* handler) { m_reporter.SetEventHandler(handler); }

  int Send(const std::string& address, const std::string& kind, const std::string& text) override;

  // An address that can stand in an SMTP envelope and a header: one '@',
  // no blanks, no control characters, no angle brackets.
  static bool IsMailAddress(const std::string& address);
  // The message as it goes to the server (headers, blank line, body with
  // CRLF line ends), UTF-8.
  static std::string ComposeMail(const std::string& from, const std::string& to, const std::string& text);

 private:
  int SendMail(const std::string& address, const std::string& text);

  VStoreReporter m_reporter{"Server\\dksrv\\Server\\VNoticeLibrary"};
};
