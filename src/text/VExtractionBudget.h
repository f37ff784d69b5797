// VExtractionBudget: what the extraction of one file may spend, shared by
// every reader the file passes through (the parts of a zip archive, the
// attachments of a mail message, the pages of a PDF file): wall-clock time
// up to a deadline, and bytes unpacked out of an archive's members (inflated,
// or stored as they are), counted each time a member is read (a member that
// many names share is paid for each time). A reader asks the budget of its
// thread at its loops and, once a bound is hit, stops and gives no text; the
// bound stays hit for the rest of that extraction, so the caller can name it
// in its log line.
//
// One budget per extraction, installed on the extracting thread by a Scope
// (an inner Scope is current until it ends). Only that thread uses it, so it
// needs no lock. Without a Scope, Current() is a budget without bounds,
// which a refusal leaves as it was (the thread's later reads are not its
// file's).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class VExtractionBudget {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  // The helper sends a bound as its number: new ones go at the end.
  enum class Bound { None, Time, InflatedBytes, FileSize, Archive };
  static constexpr Bound kLastBound = Bound::Archive;

  // The bounds of one file's extraction where no setting names others.
  static constexpr std::chrono::milliseconds kDefaultTime{60000};
  static constexpr uint64_t kDefaultInflatedBytes = uint64_t{1} << 30;
  // A time without a deadline; UINT64_MAX bytes are no bound either.
  static constexpr std::chrono::milliseconds kNoDeadline = std::chrono::milliseconds::max();

  // A budget of `time` from now (kNoDeadline: none) and `inflatedBytes`;
  // `clock` stands in for the steady clock (tests drive it; empty: the
  // steady clock).
  VExtractionBudget(std::chrono::milliseconds time, uint64_t inflatedBytes, Clock clock = {});
  // No bounds at all.
  VExtractionBudget();
  VExtractionBudget(const VExtractionBudget&) = delete;
  VExtractionBudget& operator=(const VExtractionBudget&) = delete;

  // False once the deadline has passed (or another bound was hit): the
  // caller stops reading.
  bool InTime();
  // Counts `bytes` more unpacked out of a member; false once the total is
  // past the bound (or another bound was hit).
  bool Inflate(uint64_t bytes);
  // A reader that reads its file whole refuses one larger than it reads
  // (`limitBytes`): the file gets no text and the bound names the limit.
  void RefuseFileSize(uint64_t limitBytes);
  // A reader that finds its archive built to unpack the same data again
  // and again (entries over one another's data, a member that unpacks far
  // more than documents do) refuses the file: it gets no text, and `why`
  // is the bound's description.
  void RefuseArchive(std::string why);
  // True once any bound was hit.
  bool Exhausted() const { return m_hit != Bound::None; }
  Bound Hit() const { return m_hit; }
  // The bound that was hit, for a log line: what it is and its size.
  std::string Describe() const;

  uint64_t InflatedBytes() const { return m_inflated; }

  // The budget of the calling thread's extraction.
  static VExtractionBudget& Current();

  // Makes `budget` the calling thread's current budget until it ends.
  class Scope {
   public:
    explicit Scope(VExtractionBudget& budget);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    VExtractionBudget* m_previous;
  };

 private:
  TimePoint Now() const;

  Clock m_clock;
  bool m_timed = false;
  std::chrono::milliseconds m_time{0};
  TimePoint m_deadline{};
  uint64_t m_inflatedLimit = UINT64_MAX;
  uint64_t m_inflated = 0;
  uint64_t m_fileSizeLimit = 0;
  std::string m_archiveRefusal;
  Bound m_hit = Bound::None;
};
