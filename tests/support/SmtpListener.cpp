#include "support/SmtpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

bool SendLine(int fd, const std::string& line) {
  const std::string out = line + "\r\n";
  return send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
}

bool StartsWith(const std::string& text, const char* prefix) {
  const std::string p(prefix);
  if (text.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (toupper(static_cast<unsigned char>(text[i])) != p[i]) return false;
  return true;
}

// Reads one line (without its CRLF); false at the end of the connection.
bool ReadLine(int fd, std::string& buffer, std::string& line, const std::atomic<bool>& stop) {
  for (;;) {
    const size_t end = buffer.find("\r\n");
    if (end != std::string::npos) {
      line = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (stop.load()) return false;
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

SmtpListener::SmtpListener(bool refuseRecipients) : m_refuse(refuseRecipients) {
  m_listen = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listen, 8) != 0)
    throw std::runtime_error("the SMTP listener cannot listen");
  socklen_t length = sizeof address;
  getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] { Serve(); });
}

SmtpListener::~SmtpListener() {
  m_stop = true;
  m_thread.join();
  close(m_listen);
}

void SmtpListener::Serve() {
  while (!m_stop.load()) {
    pollfd p{m_listen, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const int fd = accept(m_listen, nullptr, nullptr);
    if (fd < 0) continue;
    ++m_connections;
    Converse(fd);
    close(fd);
  }
}

void SmtpListener::Converse(int fd) {
  std::string buffer, line;
  Mail mail;
  SendLine(fd, "220 test.local ESMTP");
  while (ReadLine(fd, buffer, line, m_stop)) {
    if (StartsWith(line, "EHLO")) {
      SendLine(fd, "250-test.local");
      SendLine(fd, "250 8BITMIME");
    } else if (StartsWith(line, "HELO")) {
      SendLine(fd, "250 test.local");
    } else if (StartsWith(line, "MAIL FROM:")) {
      mail = Mail{};
      mail.from = line.substr(10);
      SendLine(fd, "250 OK");
    } else if (StartsWith(line, "RCPT TO:")) {
      if (m_refuse) {
        SendLine(fd, "550 No such mailbox");
      } else {
        mail.to.push_back(line.substr(8));
        SendLine(fd, "250 OK");
      }
    } else if (StartsWith(line, "DATA")) {
      if (mail.to.empty()) {
        SendLine(fd, "554 No valid recipients");
        continue;
      }
      SendLine(fd, "354 End data with <CR><LF>.<CR><LF>");
      std::string data;
      while (ReadLine(fd, buffer, line, m_stop) && line != ".") {
        if (!line.empty() && line[0] == '.') line.erase(0, 1);
        data += line + "\r\n";
      }
      mail.data = data;
      SendLine(fd, "250 OK queued");
      std::scoped_lock lock(m_lock);
      m_mails.push_back(mail);
      m_changed.notify_all();
    } else if (StartsWith(line, "QUIT")) {
      SendLine(fd, "221 Bye");
      return;
    } else if (StartsWith(line, "RSET") || StartsWith(line, "NOOP")) {
      SendLine(fd, "250 OK");
    } else {
      SendLine(fd, "502 Command not implemented");
    }
  }
}

bool SmtpListener::WaitForMails(size_t count) {
  std::unique_lock lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_mails.size() >= count; });
}

std::vector<SmtpListener::Mail> SmtpListener::Mails() {
  std::scoped_lock lock(m_lock);
  return m_mails;
}
