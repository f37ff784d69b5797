/*
 * Checks, counts and writes the card of a document: its texts, registration number, name clashes
 * and per-user working folders. CheckDocumentCard validates a card in a fixed order, and for a
 * numbered category it asks IsRegNumUsed. That method reads every row with the number and walks
 * folders upward with IsFolderUnder to see whether one lies below the numbering root. Each write
 * of the card or a working folder runs in one transaction and invalidates the document's cache
 * entry only after the commit. Renames, single texts and type bits are passed to the document
 * placement.
 */
#include "store/VDocumentCards.h"

#include <vector>

#include "base/ErrorCodes.h"
#include "cache/VCacheDocumentInfo.h"

#include "base/TextUtils.h"
#include "base/VLogRecord.h"
#include "cache/VCacheFolderInfo.h"
#include "db/MyDBException.h"
#include "db/SqlDates.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentPlacement.h"
#include "store/VFolderCaller.h"
#include "store/VFolderRecords.h"
#include "store/VStoreResult.h"
#include "wire/VDocumentInfo.h"
#include "wire/VWorkingDir.h"

namespace {

// The source name under which database failures of the checks are reported.
constexpr char kSource[] = "Server\\dksrv\\VUserThread\\VUserThread";

// Runs a statement built with bound values on the transaction.
void Run(VDBTransaction& tx, const VSQLString& sql) {
  // The statement runs on the transaction's connection, so its change commits or is undone
  // together with the rest of the transaction.
  VDBStatement st(tx.Connection());
  st.ExecDirect(sql);
}

}  // namespace

// Trims each listed text of the card in place, the name and the extension included.
void VDocumentCards::TrimTexts(VDocumentInfo& card) {
  for (std::string* text : {&card.DocumentName, &card.FileExtension, &card.WorkingDir, &card.ShortComment,
                            &card.DocumentType, &card.Sender, &card.SenderRegNum, &card.RegNum, &card.MasterDocRegNum,
                            &card.Residence, &card.ReplyDocRegNum, &card.OnApproval, &card.DocumentCodePage})
    TrimString(*text);
}

VStoreResult VDocumentCards::CheckDocumentCard(VDocumentInfo& card, int32_t user, VFolderCaller& caller) {
  // The name becomes the stored file's (a document made from a template).
  if (!IsStorableName(card.DocumentName)) return VStoreResult(ERR_INVALID_DOCUMENT_NAME);
  if (card.DocumentName.size() > kMaxName) return VStoreResult(ERR_NAME_TOO_LONG);
  // Before anything is made for the card (a dated folder, a handle): a text
  // the database would keep as another one.
  for (const std::string* text :
       {&card.ShortComment, &card.DocumentType, &card.Sender, &card.SenderRegNum, &card.RegNum, &card.MasterDocRegNum,
        &card.Residence, &card.ReplyDocRegNum, &card.OnApproval, &card.DocumentCodePage, &card.WorkingDir})
    if (!IsStorableText(*text)) return VStoreResult(ERR_INVALID_TEXT, std::string(), text->substr(0, 64));
  // A card without an author gets the storing user. This happens before the date and folder
  // checks, so a card refused later still carries the filled-in author.
  if (card.hAuthor == 0) card.hAuthor = user;
  if (!IsValidTimestamp(card.Created)) return VStoreResult(ERR_BAD_DATE);
  if (!card.hParentFolder.IsValid()) return VStoreResult(ERR_BAD_FOLDER);
  // Only categories 1 to 3 exist. Category 3 carries no number to check, while 1 and 2 need a
  // non-empty number that is unused below their numbering root.
  if (card.Category < 1 || card.Category > 3) return VStoreResult(ERR_BAD_REGISTRATION_TYPE);
  if (card.Category == 3) return VStoreResult::Ok();
  if (card.RegNum.empty()) return VStoreResult(ERR_CATEGORY_NUMBERING);
  // The numbering root above the folder; a folder that does not load (or
  // has none above it) tests against the whole tree.
  VFolderHandle root(-1);
  // Loading the folder and finding its root go through a separate caller, so their failures do not
  // mark the check's caller; they only widen the test to the whole tree.
  VFolderCaller quiet(user);
  VCacheFolderInfo folder;
  if (m_folders.Load(card.hParentFolder, user, 0, false, quiet, folder))
    static_cast<void>(m_folders.FindRegNumRoot(folder, root, quiet));
  // A test that failed (reported) lets no number through.
  bool used = true;
  const VStoreResult tested = IsRegNumUsed(card.RegNum, card.Category, &root, card.hDocument, used, caller);
  if (!tested || used) return VStoreResult(ERR_CATEGORY_NUMBERING);
  return VStoreResult::Ok();
}

VStoreResult VDocumentCards::IsRegNumUsed(const std::string& number, int32_t category, const VFolderHandle* root,
                                          const VDocumentHandle& except, bool& used, VFolderCaller& caller,
                                          const std::function<bool(const VDocumentHandle&)>& visible) {
  // Taken until the rows prove otherwise, so every early failure answers used.
  used = true;
  struct Row {
    long document;
    long parent;
  };
  std::vector<Row> rows;
  try {
    VSQLString sql("SELECT hDocument, hParentFolder FROM DocumentInfo WHERE RegNum=");
    sql.AppendValue(number);
    sql += " AND Category=";
    sql.AppendLong(category);
    VDBStatement st(m_db.GetConnection());
    st.Prepare(sql);
    long document = 0;
    long parent = -1;
    st.BindCol(1, &document);
    st.BindCol(2, &parent);
    st.Execute();
    while (st.Fetch() == 0) {
      rows.push_back({document, parent});
      // Reset before the next fetch, so a row whose parent column is not written reads -1 rather
      // than the previous row's folder.
      parent = -1;
    }
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(caller, error, kSource, __LINE__);
    return caller.Failed();
  }
  // No numbering root (-1 too) is the whole archive: a walk up to a folder
  // without a parent would pass over a document whose folder is cut off
  // from the tree.
  const bool anywhere = root == nullptr || !root->IsValid();
  for (const Row& row : rows) {
    // The card's own row does not count, so saving an existing document under its own number
    // passes.
    if (row.document == except.GetValue()) continue;
    // Rows the given filter hides are skipped; without a filter every row counts.
    if (visible && !visible(VDocumentHandle(static_cast<int32_t>(row.document)))) continue;
    // Example: with root 5, a row in folder 5 answers used at once, while a row in folder 12 needs
    // the walk below.
    if (anywhere || row.parent == root->GetValue()) return VStoreResult::Ok();
    // A walk that failed is no answer: the number stays counted as taken.
    bool under = false;
    if (VStoreResult walked = IsFolderUnder(*root, VFolderHandle(static_cast<int32_t>(row.parent)), under, caller);
        !walked)
      return walked;
    if (under) return VStoreResult::Ok();
  }
  // Only when no row counted is the number free.
  used = false;
  return VStoreResult::Ok();
}

VStoreResult VDocumentCards::IsFolderUnder(const VFolderHandle& ancestor, const VFolderHandle& folder, bool& under,
                                           VFolderCaller& caller) {
  under = false;
  // The walk looks at the folder's parent first, so a folder equal to the ancestor itself is not
  // counted as under it.
  int32_t current = folder.GetValue();
  try {
    // At most kMaxDepth steps, so a parent chain that loops over several folders ends with under
    // false. Example: with ancestor 5 and folder 12, whose parent is 8 and 8's parent is 5, the
    // second query finds 5 and answers true.
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      VDBStatement st(m_db.GetConnection());
      st.Prepare("SELECT hParentFolder FROM FolderInfo WHERE hFolder=?");
      st.BindLong(1, current);
      long parent = -1;
      st.BindCol(1, &parent);
      st.Execute();
      // A folder without a row ends the walk: not under.
      if (st.Fetch() != 0) return VStoreResult::Ok();
      if (parent == ancestor.GetValue()) {
        under = true;
        return VStoreResult::Ok();
      }
      // A folder that is its own parent is a top with no way further up.
      if (parent == current) return VStoreResult::Ok();
      current = static_cast<int32_t>(parent);
    }
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(caller, error, kSource, __LINE__);
    return caller.Failed();
  }
  return VStoreResult::Ok();
}

// Counts the other documents in the card's folder that carry its name. The card's own handle is
// excluded, so a document saved again does not clash with itself. When no row is fetched, the
// count stays 0.
VStoreResult VDocumentCards::CountNamed(const VDocumentInfo& card, long& count, VFolderCaller& caller) {
  count = 0;
  try {
    VSQLString sql("SELECT COUNT(*) FROM DocumentInfo WHERE DocumentName=");
    sql.AppendValue(card.DocumentName);
    sql += " AND hParentFolder=";
    sql.AppendLong(card.hParentFolder.GetValue());
    sql += " AND hDocument<>";
    sql.AppendLong(card.hDocument.GetValue());
    VDBStatement st(m_db.GetConnection());
    st.Prepare(sql);
    long named = 0;
    st.BindCol(1, &named);
    st.Execute();
    if (st.Fetch() == 0) count = named;
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(caller, error, kSource, __LINE__);
    return caller.Failed();
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentCards::UpdateDocumentInfo(const VDocumentInfo& card, int32_t user) {
  try {
    VDBTransaction tx(m_db);
    VDocumentPlacement::WriteCard(tx.Connection(), card);
    // An empty working folder leaves the user's stored one as it was, whereas SetWorkingDir with
    // an empty path removes it.
    if (!card.WorkingDir.empty()) WriteWorkingDir(tx, card.hDocument, user, card.WorkingDir);
    tx.Commit();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  // The cache is invalidated only after the commit; a failed write returns before this and leaves
  // the cache as it was.
  m_cache.InvalidateDocument(card.hDocument);
  return VStoreResult::Ok();
}

VStoreResult VDocumentCards::RenameDocument(const VDocumentHandle& document, const std::string& name) {
  return m_placement.SetName(document, name);
}

// Removes every user's working folder for the document, using the connection the caller supplies.
void VDocumentCards::DeleteWorkingDirs(VDBConnection* connection, const VDocumentHandle& document) {
  VDBStatement st(connection);
  st.Prepare("DELETE FROM DocWorkingDir WHERE hDocument=?");
  st.BindLong(1, document.GetValue());
  st.Execute();
}

size_t VDocumentCards::MaxLength(CardText text) {
  // Memo columns hold what a record reads of them; the others are 255-character
  // columns whose texts a record reads as at most 254.
  return text == CardText::Verdict || text == CardText::Description ? VCacheDocumentInfo::kMaxMemo
                                                                    : VCacheDocumentInfo::kMaxText;
}

VStoreResult VDocumentCards::SetCardText(const VDocumentHandle& document, CardText text, const std::string& value,
                                         int32_t currentVersion) {
  // Example: a text one character over its column's limit is refused with that limit and the
  // document's handle, before the placement is asked.
  if (value.size() > MaxLength(text))
    return VStoreResult::TooLong(MaxLength(text), "hDocument=" + std::to_string(document.GetValue()));
  return m_placement.SetCardText(document, text, value, currentVersion);
}

VStoreResult VDocumentCards::SetWorkingDir(const VDocumentHandle& document, int32_t user, const std::string& path) {
  // Checked before the transaction opens, so an overlong path changes nothing.
  if (path.size() > VWorkingDir::kMaxPathChars)
    return VStoreResult::TooLong(VWorkingDir::kMaxPathChars, "hDocument=" + std::to_string(document.GetValue()));
  try {
    VDBTransaction tx(m_db);
    WriteWorkingDir(tx, document, user, path);
    tx.Commit();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  m_cache.InvalidateDocument(document);
  return VStoreResult::Ok();
}

VStoreResult VDocumentCards::SetTypeBits(const VDocumentHandle& document, int32_t mask, int32_t bits,
                                         const int32_t* typeEx) {
  return m_placement.SetTypeBits(document, mask, bits, typeEx);
}

void VDocumentCards::WriteWorkingDir(VDBTransaction& tx, const VDocumentHandle& document, int32_t user,
                                     const std::string& path) {
  // Deleting and then inserting keeps at most one row per document and user; an empty path leaves
  // none.
  VSQLString remove("DELETE FROM DocWorkingDir WHERE hDocument=");
  remove.AppendLong(document.GetValue());
  remove += " AND hUser=";
  remove.AppendLong(user);
  Run(tx, remove);
  if (path.empty()) return;
  VSQLString insert("INSERT INTO DocWorkingDir (hUser, hDocument, path) VALUES (");
  insert.AppendLong(user);
  insert += ",";
  insert.AppendLong(document.GetValue());
  insert += ",";
  insert.AppendValue(path);
  insert += ")";
  Run(tx, insert);
}
