#include "text/VTextJob.h"

#include <cstring>

#include "base/VTempFileCopy.h"
#include "text/VTextAnalysis.h"
#include "text/VTextExtractor.h"

namespace {

constexpr uint64_t kNone = UINT64_MAX;
// The longest reason a result may give (the log keeps 259 characters).
constexpr size_t kMaxWhy = 4096;

bool JobCount(VHelperMessage& message, int32_t& value) {
  uint64_t number = 0;
  if (!message.NextNumber(number, INT32_MAX)) return false;
  value = static_cast<int32_t>(number);
  return true;
}

}  // namespace

VHelperMessage VTextJob::Request() const {
  VHelperMessage request;
  request.Add(kKind).Add(path).Add(extension).Add(codePage.name).AddNumber(codePage.dosText ? 1 : 0);
  request.AddNumber(time == VExtractionBudget::kNoDeadline ? kNone : static_cast<uint64_t>(time.count()));
  request.AddNumber(unpackedBytes)
      .AddNumber(static_cast<uint64_t>(keywordCount))
      .AddNumber(static_cast<uint64_t>(annotationLength))
      .AddNumber(statistics ? 1 : 0)
      .AddNumber(inlineLimit)
      .AddNumber(companionDescriptor >= 0 ? 1 : 0)
      .AddNumber(privateCopy ? 1 : 0);
  return request;
}

bool VTextJob::FromRequest(VHelperMessage& request, VTextJob& job) {
  uint64_t milliseconds = 0;
  bool companionPassed = false;
  if (!request.Next(job.path) || !request.Next(job.extension) || !request.Next(job.codePage.name) ||
      !request.NextFlag(job.codePage.dosText) || !request.NextNumber(milliseconds) ||
      !request.NextNumber(job.unpackedBytes) || !JobCount(request, job.keywordCount) ||
      !JobCount(request, job.annotationLength) || !request.NextFlag(job.statistics) ||
      !request.NextNumber(job.inlineLimit) || !request.NextFlag(companionPassed) ||
      !request.NextFlag(job.privateCopy))
    return false;
  // The descriptor itself is the receiver's to attach; until then none.
  job.companionDescriptor = companionPassed ? kCompanionToCome : -1;
  if (milliseconds != kNone && milliseconds > static_cast<uint64_t>(INT64_MAX)) return false;
  job.time = milliseconds == kNone ? VExtractionBudget::kNoDeadline
                                   : std::chrono::milliseconds(static_cast<int64_t>(milliseconds));
  return !job.path.empty() && request.AtEnd();
}

VTextJobResult VTextJob::Run(const VTextExtractor& extractor) const {
  VTextJobResult result;
  std::string text;
  bool written = false;
  {
    VExtractionBudget budget(time, unpackedBytes);
    VExtractionBudget::Scope scope(budget);
    VStoredText::Target target;
    target.companionDescriptor = companionDescriptor;
    target.privateCopy = privateCopy;
    result.haveText =
        VStoredText::Extract(extractor, path, extension, codePage, text, result.why, &written, target);
    result.bound = budget.Hit();
  }
  if (result.haveText) {
    if (keywordCount > 0) extractor.GetKeywords(text, keywordCount, result.keywords);
    if (annotationLength > 0) extractor.GetAnnotation(text, annotationLength, result.annotation);
  }
  if (statistics) {
    // Word, Excel and PowerPoint files are read from a private copy.
    if (privateCopy) {
      result.haveStatistics = extractor.GetFileStatistics(text, path, result.statistics, extension);
    } else {
      VTempFileCopy copy(path.c_str(), ".doc.xls.ppt");
      if (!copy.GetCopyPath().empty())
        result.haveStatistics = extractor.GetFileStatistics(text, copy.GetCopyPath(), result.statistics, extension);
    }
  }
  result.textLength = text.size();
  result.companionWritten = result.haveText && written;
  result.textInCompanion = result.haveText && written && text.size() > inlineLimit;
  if (!result.textInCompanion) result.text = std::move(text);
  return result;
}

VHelperMessage VTextJobResult::Reply() const {
  VHelperMessage reply;
  reply.Add(kKind)
      .AddNumber(haveText ? 1 : 0)
      .AddNumber(static_cast<uint64_t>(bound))
      .AddNumber(textLength)
      .AddNumber(textInCompanion ? 1 : 0)
      .AddNumber(companionWritten ? 1 : 0)
      .Add(why.substr(0, kMaxWhy))
      .Add(keywords)
      .Add(annotation)
      .AddNumber(haveStatistics ? 1 : 0);
  const auto* bytes = reinterpret_cast<const char*>(&statistics);
  reply.Add(haveStatistics ? std::string_view(bytes, sizeof statistics) : std::string_view());
  return reply;
}

bool VTextJobResult::FromReply(VHelperMessage& reply, const VTextJob& job, uint64_t textCap, VTextJobResult& result) {
  result = VTextJobResult();
  std::string kind;
  uint64_t bound = 0;
  // Keywords: at most the asked count of words and their separators; the
  // annotation: the asked length, every character a line break at worst.
  const size_t maxKeywords = static_cast<size_t>(job.keywordCount) * (VTextAnalysis::kMaxKeywordLength + 2);
  const size_t maxAnnotation = 2 * static_cast<size_t>(job.annotationLength) + 2;
  std::string statistics;
  if (!reply.Next(kind) || kind != kKind || !reply.NextFlag(result.haveText) ||
      !reply.NextNumber(bound, static_cast<uint64_t>(VExtractionBudget::kLastBound)) ||
      !reply.NextNumber(result.textLength) || !reply.NextFlag(result.textInCompanion) ||
      !reply.NextFlag(result.companionWritten) ||
      !reply.Next(result.why, kMaxWhy) || !reply.Next(result.keywords, maxKeywords) ||
      !reply.Next(result.annotation, maxAnnotation) || !reply.NextFlag(result.haveStatistics) ||
      !reply.Next(statistics, sizeof(VDocumentFileInfo)) || !reply.AtEnd())
    return false;
  result.bound = static_cast<VExtractionBudget::Bound>(bound);
  if (result.textLength > textCap) return false;
  if (!result.haveText && (result.textLength != 0 || result.textInCompanion || result.companionWritten)) return false;
  if (result.textInCompanion && !result.companionWritten) return false;
  // Only a text longer than the job's limit stays in its companion.
  if (result.textInCompanion && result.textLength <= job.inlineLimit) return false;
  if (result.haveStatistics != (statistics.size() == sizeof(VDocumentFileInfo))) return false;
  if (result.haveStatistics) {
    std::memcpy(static_cast<void*>(&result.statistics), statistics.data(), sizeof(VDocumentFileInfo));
    result.statistics.DFIPresentationFormat[sizeof result.statistics.DFIPresentationFormat - 1] = '\0';
  }
  return true;
}
