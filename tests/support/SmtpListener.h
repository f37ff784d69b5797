#pragma once
// SmtpListener: a small mail server for the tests, on a free loopback port.
// It speaks enough SMTP for one client at a time (EHLO/HELO, MAIL, RCPT,
// DATA, RSET, NOOP, QUIT; no STARTTLS offered) and keeps each message it
// accepts: the envelope and the data as received (dot-stuffing undone).
// In refusing mode it answers every RCPT with 550, so no mail is accepted.
//
//   SmtpListener smtp;
//   ... deliver to "smtp://127.0.0.1:" + std::to_string(smtp.Port())
//   ASSERT_TRUE(smtp.WaitForMails(1));
//
// Its own thread serves the connections; the accessors may be called from any
// thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SmtpListener {
 public:
  struct Mail {
    std::string from;
    std::vector<std::string> to;
    std::string data;
  };

  explicit SmtpListener(bool refuseRecipients = false);
  ~SmtpListener();
  SmtpListener(const SmtpListener&) = delete;
  SmtpListener& operator=(const SmtpListener&) = delete;

  uint16_t Port() const { return m_port; }
  std::string Url() const { return "smtp://127.0.0.1:" + std::to_string(m_port); }
  // Waits up to 30 s until `count` mails were accepted.
  bool WaitForMails(size_t count);
  std::vector<Mail> Mails();
  int Connections() const { return m_connections.load(); }

 private:
  void Serve();
  void Converse(int fd);

  bool m_refuse;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Mail> m_mails;  // guarded by m_lock
  std::thread m_thread;
};
