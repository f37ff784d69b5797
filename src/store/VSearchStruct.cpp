/*
 * Moves the search record to and from its byte-buffer image through one template that walks the
 * fields in a single fixed order, so reading and writing cannot drift apart. ReadFrom and WriteTo
 * hand EachField their own long, text and date lambdas. IsEmpty and HasVersionCriteria only test
 * the fields to tell which criteria a record sets.
 */
#include "store/VSearchStruct.h"

#include <algorithm>
#include <type_traits>

#include "base/TextUtils.h"
#include "wire/VByteBuffer.h"

namespace {

// One pass over the fields in wire order, reading or writing each.
template <class Buffer, class Record, class Long, class Text, class Date>
bool EachField(Record& r, Long&& l, Text&& t, Date&& d) {
  // The folder handle travels as a plain long: it is copied out so the long lambda can read or
  // fill it, and put back afterwards.
  int32_t root = r.SearchRoot.GetValue();
  // The && chain stops at the first field whose lambda answers false; every later field is left as
  // it was.
  const bool ok = l(r.Category) && t(r.DocumentName) && t(r.ShortComment) && t(r.DocumentType) && t(r.Residence) &&
                  l(r.hAuthor) && d(r.CreatedFrom) && d(r.CreatedTo) && l(root) && t(r.RegNum) && t(r.Sender) &&
                  d(r.SenderDateFrom) && d(r.SenderDateTo) && t(r.SenderRegNum) && t(r.MasterDocRegNum) &&
                  t(r.ReplyDocRegNum) && d(r.ReplyReceivedFrom) && d(r.ReplyReceivedTo) && t(r.OnApproval) &&
                  t(r.FileName) && l(r.MinFileSizeKB) && l(r.MaxFileSizeKB) && t(r.CodePage) && d(r.ModifiedFrom) &&
                  d(r.ModifiedTo) && t(r.Reserved) && l(r.hKeeper) && t(r.CheckOutComment) && d(r.CheckedOutFrom) &&
                  d(r.CheckedOutTo) && d(r.ReturnFrom) && d(r.ReturnTo) && t(r.FullTextQuery) && l(r.Flags) &&
                  l(r.ResultLimit) && l(r.SnippetChars) && l(r.SnippetLines);
  // Only a record being read gets the value back; WriteTo passes a const record, which cannot be
  // assigned.
  if constexpr (!std::is_const_v<Record>) r.SearchRoot.SetValue(root);
  return ok;
}

}  // namespace

bool VSearchStruct::ReadFrom(VByteBuffer& buffer) {
  // A field the image does not reach keeps its initial value; only a
  // damaged image (a length past its end) is refused.
  EachField<VByteBuffer>(
      *this, [&](int32_t& v) { return buffer.ReadLong(v); }, [&](std::string& v) { return buffer.ReadString(v); },
      [&](TIMESTAMP_STRUCT& v) { return buffer.ReadDate(v); });
  // The pass's own result is dropped: an image that ends early is no error, and the buffer's
  // malformed flag alone decides.
  return !buffer.IsMalformed();
}

bool VSearchStruct::WriteTo(VByteBuffer& buffer) const {
  return EachField<VByteBuffer>(
      *this, [&](int32_t v) { return buffer.WriteLong(v); },
      [&](const std::string& v) { return buffer.WriteString(v); },
      [&](const TIMESTAMP_STRUCT& v) { return buffer.WriteDate(v); });
}

bool VSearchStruct::IsSet(const TIMESTAMP_STRUCT& date) {
  return IsValidTimestamp(date);
}

bool VSearchStruct::HasVersionCriteria() const {
  return !FileName.empty() || MinFileSizeKB != 0 || MaxFileSizeKB != 0 || IsSet(ModifiedFrom) || IsSet(ModifiedTo) ||
         hKeeper != 0 || !CheckOutComment.empty() || IsSet(CheckedOutFrom) || IsSet(CheckedOutTo) ||
         IsSet(ReturnFrom) || IsSet(ReturnTo);
}

bool VSearchStruct::IsEmpty() const {
  std::string query = FullTextQuery;
  // Wildcards are stripped from a copy before counting: "a*b?" leaves "ab" (2 characters, no
  // criterion), while "abc*" leaves "abc" (3, a criterion).
  query.erase(std::remove_if(query.begin(), query.end(), [](char c) { return c == '*' || c == '?'; }), query.end());
  // SearchRoot counts whenever it is not -1, so handle 0 counts as a criterion too.
  const bool any =
      Category != 0 || !DocumentName.empty() || !ShortComment.empty() || !DocumentType.empty() || !Residence.empty() ||
      hAuthor != 0 || IsSet(CreatedFrom) || IsSet(CreatedTo) || SearchRoot.GetValue() != -1 || !RegNum.empty() ||
      !Sender.empty() || IsSet(SenderDateFrom) || IsSet(SenderDateTo) || !SenderRegNum.empty() ||
      !MasterDocRegNum.empty() || !ReplyDocRegNum.empty() || IsSet(ReplyReceivedFrom) || IsSet(ReplyReceivedTo) ||
      !OnApproval.empty() || CodePage.size() > 1 || !Reserved.empty() || HasVersionCriteria() || query.size() >= 3;
  return !any;
}
