#pragma once
// VNoticeSender: the road of notices that leave the archive: an e-mail (kind
// "E-Mail", the address an e-mail address) or a pager message (the kind is
// the pager company's name, the address the pager number). The message
// manager hands each notice over here; VNoticeLibrary is the server's own,
// tests put recorders in its place.
//
// Thread rules: implementations are called from any session thread at once.
#include <string>

class VNoticeSender {
 public:
  static constexpr char kEMail[] = "E-Mail";

  virtual ~VNoticeSender() = default;
  // 0 when the notice was handed over; anything else when it was not.
  virtual int Send(const std::string& address, const std::string& kind, const std::string& text) = 0;
};
