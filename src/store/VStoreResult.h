#pragma once
// VStoreResult: what every archive operation of the stores answers: success,
// or the code of the error catalogue (base/ErrorCodes.h) the client is to
// see, with a text and a detail. A handler replies what the store says
// (VCommandContext::Require); a thread below the commands logs it.
//
//   code   0 on success, else the reply code;
//   text   for a refusal, words put in front of the code's own text in the
//          reply (empty: the code's text alone); for a database failure
//          (code 1) the driver's message, which only the log sees;
//   detail for the log only: the object, path or statement concerned.
//
// Nothing is logged by the store that returns it: whoever acts on the
// result logs it, once. The result must be looked at ([[nodiscard]]). A
// plain value; any thread.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "base/ErrorCodes.h"

class MyDBException;
class VEventHandler;

class [[nodiscard]] VStoreResult {
 public:
  VStoreResult() = default;  // success
  VStoreResult(int32_t code, std::string text = std::string(), std::string detail = std::string())
      : m_code(code), m_text(std::move(text)), m_detail(std::move(detail)) {}
  static VStoreResult Ok() { return VStoreResult(); }
  // Code 1 with the driver's message and the failed statement; the place
  // that caught it is the source and line its log record names. A
  // statement the database layer refused for a text it cannot keep (a byte
  // that is no Windows-1251 character) is no database failure: it answers
  // ERR_INVALID_TEXT, a refusal of the client's text, with the statement's
  // beginning as detail.
  static VStoreResult Database(const MyDBException& error,
                               std::source_location where = std::source_location::current());
  // A database failure that left a store operation as an exception (an
  // operation that does not answer a result yet) as that result; nothing
  // for any other exception. Lets the layers above the store tell such a
  // failure from the others without knowing the database's types.
  static std::optional<VStoreResult> FromException(const std::exception& error,
                                                   std::source_location where = std::source_location::current());
  // A text longer than the `limit` characters its column holds: refused
  // (107), nothing written; `detail` names the object.
  static VStoreResult TooLong(size_t limit, std::string detail);
  // A failure whose record the operation already gave to the handler it
  // was handed (the folder and document operations report as they go):
  // whoever acts on it answers `code` and logs nothing more.
  static VStoreResult Reported(int32_t code) {
    VStoreResult result(code);
    result.m_reported = true;
    return result;
  }
  // A refusal nobody logs: a request a client may repeat at will whose
  // record would tell the operator nothing (and would let a client fill
  // the log). Answered with `code` like one already reported.
  static VStoreResult Unlogged(int32_t code) { return Reported(code); }

  bool IsOk() const { return m_code == 0; }
  explicit operator bool() const { return IsOk(); }
  int32_t Code() const { return m_code; }
  const std::string& Text() const { return m_text; }
  const std::string& Detail() const { return m_detail; }
  bool IsDatabaseFailure() const { return m_code == ERR_DATABASE; }
  bool IsReported() const { return m_reported; }
  // Where a database failure was caught (its path below src, as VLOG_HERE
  // gives it); null and 0 for any other result.
  const char* Source() const { return m_source; }
  int32_t Line() const { return m_line; }
  // For the operations that still report to a handler: a failure becomes
  // one record (a database failure of type 5 with the driver's message, a
  // refusal of type 3 with its text or the code's own; the number is the
  // code, the detail the result's). Nothing on success, nothing for a
  // result already reported.
  void ReportTo(VEventHandler& reporter, const char* source, int line) const;
  // The one record of a database failure caught where no result can carry
  // it (type 5, number 1, the driver's message, the failed statement as
  // detail): Database(error).ReportTo(reporter, source, line).
  static void ReportDatabase(VEventHandler& reporter, const MyDBException& error, const char* source, int line);

 private:
  int32_t m_code = 0;
  std::string m_text;
  std::string m_detail;
  const char* m_source = nullptr;  // a string of the program, never freed
  int32_t m_line = 0;
  bool m_reported = false;
};
