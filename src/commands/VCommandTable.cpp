#include "commands/VCommandTable.h"

#include <algorithm>
#include <iterator>

#include "commands/CSCAddDocument.h"
#include "commands/CSCDocumentFiles.h"
#include "commands/CSCDocuments.h"
#include "commands/CSCFolders.h"
#include "commands/CSCSearch.h"
#include "commands/CSCServerInfo.h"
#include "commands/CSCTasks.h"
#include "commands/CSCService.h"
#include "commands/CSCUsers.h"

namespace {
// Every code a client may send, in ascending order. `run` is null while the
// command's handler is not part of the server yet: such a code answers like a
// code without a handler. Codes served before a login: the connection tests,
// the server information, the login itself and the logout.
constexpr VCommandEntry kCommands[] = {
    {0, "CSCService::Ping", true, &CSCService::Ping},
    {1, "CSCService::Echo", true, &CSCService::Echo},
    {2, "CSCService::DownloadTest", true, &CSCService::DownloadTest},
    {3, "CSCService::UploadTest", true, &CSCService::UploadTest},
    {102, "CSCFolders::DeleteFolder", false, &CSCFolders::DeleteFolder},
    {103, "CSCFolders::RenameFolder", false, &CSCFolders::RenameFolder},
    {104, "CSCFolders::AddFolder", false, &CSCFolders::AddFolder},
    {105, "CSCFolders::MoveFolder", false, &CSCFolders::MoveFolder},
    {106, "CSCFolders::GetSubfolders", false, &CSCFolders::GetSubfolders},
    {107, "CSCFolders::GetFolderInfo", false, &CSCFolders::GetFolderInfo},
    {109, "CSCFolders::LinkFolder", false, &CSCFolders::LinkFolder},
    {110, "CSCFolders::SetFolderWorkingDir", false, nullptr},
    {111, "CSCFolders::GetFolderWorkingDir", false, nullptr},
    {112, "CSCFolders::GetSynchroTime", false, nullptr},
    {113, "CSCFolders::GetChangedDocumentHandles", false, nullptr},
    {114, "CSCFolders::SetFolderType", false, &CSCFolders::SetFolderType},
    {115, "CSCFolders::GetChangedDocumentInfos", false, nullptr},
    {116, "CSCFolders::GetFolderStatistics", false, nullptr},
    {201, "CSCFolders::GetDocumentInfoVector", false, &CSCFolders::GetDocumentInfoVector},
    {202, "CSCFolders::GetSubVersionInfo", false, &CSCFolders::GetSubVersionInfo},
    {203, "CSCFolders::GetDocumentFile", false, &CSCDocumentFiles::GetDocumentFile},
    {204, "CSCAddDocument::AddDocument", false, &CSCAddDocument::AddDocument},
    {205, "CSCFolders::DeleteDocument", false, &CSCFolders::DeleteDocument},
    {206, "CSCFolders::RenameDocument", false, &CSCFolders::RenameDocument},
    {207, "CSCFolders::MoveDocument", false, &CSCFolders::MoveDocument},
    {208, "CSCFolders::LinkDocument", false, &CSCFolders::LinkDocument},
    {209, "CSCDocuments::ReleaseDocument", false, &CSCDocuments::ReleaseDocument},
    {210, "CSCDocuments::CheckOutDocument", false, &CSCDocuments::CheckOutDocument},
    {212, "CSCChangeDocFIle::ChangeDocumentFile", false, &CSCDocumentFiles::ChangeDocumentFile},
    {216, "CSCDocuments::GetAutoKeyWords", false, nullptr},
    {220, "CSCDocuments::GetSlaveDocuments", false, nullptr},
    {221, "CSCDocuments::AddSlaveDocument", false, nullptr},
    {222, "CSCDocuments::GetLinkedDocuments", false, nullptr},
    {223, "CSCDocuments::AddLinkedDocument", false, nullptr},
    {224, "CSCDocuments::GetSubVersionTree", false, &CSCDocuments::GetSubVersionTree},
    {225, "CSCDocuments::SetCurrentSubVersion", false, &CSCDocuments::SetCurrentSubVersion},
    {226, "CSCFolders::FindSubfolder", false, &CSCFolders::FindSubfolder},
    {227, "CSCFolders::FindDocument", false, &CSCFolders::FindDocument},
    {228, "CSCDocuments::DeleteSubVersion", false, &CSCDocuments::DeleteSubVersion},
    {229, "CSCDocuments::GetLinkingDocuments", false, nullptr},
    {231, "CSCDocuments::CreateFromTemplate", false, nullptr},
    {232, "CSCDocuments::SetDocumentProperty", false, nullptr},
    {233, "CSCDocuments::GetDocumentProperty", false, nullptr},
    {234, "CSCDocuments::GetDocumentInfos", false, nullptr},
    {235, "CSCDocuments::SignDocument", false, &CSCDocuments::SignDocument},
    {236, "CSCDocuments::RemoveSignature", false, &CSCDocuments::RemoveSignature},
    {237, "CSCDocuments::GetSignature", false, &CSCDocuments::GetSignature},
    {238, "CSCDocuments::SetDocumentType", false, nullptr},
    {239, "CSCDocuments::GetDocumentInfo", false, nullptr},
    {241, "CSCDocuments::RemoveSlaveDocument", false, nullptr},
    {242, "CSCFolders::GetFolderDocumentInfos", false, &CSCFolders::GetFolderDocumentInfos},
    {243, "CSCRegNum::GetNewRegNum", false, nullptr},
    {244, "CSCRegNum::CheckRegNum", false, nullptr},
    {245, "CSCReconciliation::SetReconciliation", false, nullptr},
    {247, "CSCReconciliation::GetReconciliation", false, nullptr},
    {248, "CSCReconciliation::GetReconciliations", false, nullptr},
    {300, "CSCUsers::GetUserDisplayName", false, &CSCUsers::GetUserDisplayName},
    {301, "CSCUsers::GetUserInfo", false, &CSCUsers::GetUserInfo},
    {302, "CSCUsers::GetMembers", false, &CSCUsers::GetMembers},
    {303, "CSCUsers::UpdateUser", false, &CSCUsers::UpdateUser},
    {304, "CSCUsers::RenameUserGroup", false, &CSCUsers::RenameUserGroup},
    {305, "CSCUsers::AddUserGroup", false, &CSCUsers::AddUserGroup},
    {306, "CSCUsers::MoveMember", false, &CSCUsers::MoveMember},
    {307, "CSCUsers::AddMember", false, &CSCUsers::AddMember},
    {308, "CSCUsers::RemoveFromGroup", false, &CSCUsers::RemoveFromGroup},
    {309, "CSCUsers::DeleteUserGroup", false, &CSCUsers::DeleteUserGroup},
    {310, "CSCUsers::ChangePassword", false, &CSCUsers::ChangePassword},
    {311, "CSCUsers::GetUserTree", false, &CSCUsers::GetUserTree},
    {312, "CSCUsers::FindUserByName", false, &CSCUsers::FindUserByName},
    {402, "CSCServerInfo::GetServerInfo", true, &CSCServerInfo::GetServerInfo},
    {500, "CSCUsers::Login", true, &CSCUsers::Login},
    {501, "CSCUsers::Logout", true, &CSCUsers::Logout},
    {600, "CSCSecurity::GetSecClass", false, nullptr},
    {601, "CSCSecurity::GetSecClassList", false, nullptr},
    {602, "CSCSecurity::DeleteSecClass", false, nullptr},
    {603, "CSCSecurity::CopySecClass", false, nullptr},
    {604, "CSCSecurity::RenameSecClass", false, nullptr},
    {605, "CSCSecurity::SetSecClassRight", false, nullptr},
    {606, "CSCSecurity::CreateSecClass", false, nullptr},
    {611, "CSCSecurity::SetObjectRights", false, nullptr},
    {612, "CSCSecurity::Unsupported612", false, nullptr},
    {613, "CSCSecurity::GetObjectsWithOwnSecurity", false, nullptr},
    {615, "CSCSecurity::UpdateObjectsRightsForUserGroup", false, nullptr},
    {616, "CSCSecurity::RemoveObjectSecurity", false, nullptr},
    {617, "CSCSecurity::ResetSubtreeSecurity", false, nullptr},
    {618, "CSCSecurity::SetObjectSecClass", false, nullptr},
    {619, "CSCSecurity::GetObjectSecClass", false, nullptr},
    {700, "CSCAdmin::GetCheckedOutDocuments", false, nullptr},
    {702, "CSCAdmin::GetOnlineUsers", false, nullptr},
    {703, "CSCAdmin::DisconnectUser", false, nullptr},
    {704, "CSCAdmin::GetActivityProtocol", false, nullptr},
    {705, "CSCAdmin::ExecuteSql", false, nullptr},
    {706, "CSCAdmin::GetTrafficStatistics", false, nullptr},
    {800, "CSCAdditional::SendOnlineMessage", false, nullptr},
    {801, "CSCAdditional::ReceiveOnlineMessages", false, nullptr},
    {802, "CSCAdditional::GetDistinctValues", false, nullptr},
    {803, "CSCAdditional::GetOnlineMessageCount", false, nullptr},
    {805, "CSCAdditional::Unsupported805", false, nullptr},
    {806, "CSCAdditional::Unsupported806", false, nullptr},
    {807, "CSCAdditional::GetServerStatistics", false, nullptr},
    {808, "CSCAdditional::IsCached", false, nullptr},
    {809, "CSCAdditional::SetTextValue", false, nullptr},
    {810, "CSCAdditional::GetTextValue", false, nullptr},
    {902, "CSCSearch::SearchFolders", false, &CSCSearch::SearchFolders},
    {904, "CSCSearch::GetSearchSetPage", false, &CSCSearch::GetSearchSetPage},
    {905, "CSCSearch::ReleaseSearchSet", false, &CSCSearch::ReleaseSearchSet},
    {906, "CSCSearch::SearchDocuments", false, &CSCSearch::SearchDocuments},
    {907, "CSCSearch::CopySearchSetToFolder", false, &CSCSearch::CopySearchSetToFolder},
    {908, "CSCSearch::GetDigest", false, &CSCSearch::GetDigest},
    {909, "CSCSearch::FindInFolder", false, &CSCSearch::FindInFolder},
    {910, "CSCSearch::QuickSearch", false, &CSCSearch::QuickSearch},
    {1001, "CSCTasks::DeleteTask", false, &CSCTasks::DeleteTask},
    {1002, "CSCTasks::SaveTask", false, &CSCTasks::SaveTask},
    {1003, "CSCTasks::GetTaskList", false, &CSCTasks::GetTaskList},
    {1004, "CSCTasks::GetTask", false, &CSCTasks::GetTask},
    {2000, "CSCUniPro::Execute", false, nullptr},
    {3000, "CSC_ZMT::TaskControlReport", false, nullptr},
    {3001, "CSC_ZMT::SearchDocumentsWithTasks", false, nullptr},
    {3002, "CSC_ZMT::DepartmentExecutionReport", false, nullptr},
    {3003, "CSC_ZMT::FolderDocumentCountReport", false, nullptr},
    {3004, "CSC_ZMT::FolderExecutionReport", false, nullptr},
};
}  // namespace

const VCommandEntry* VCommandTable::Find(int32_t code) {
  const VCommandEntry* end = std::end(kCommands);
  const VCommandEntry* it =
      std::lower_bound(std::begin(kCommands), end, code, [](const VCommandEntry& e, int32_t c) { return e.code < c; });
  return it != end && it->code == code ? it : nullptr;
}

size_t VCommandTable::GetCount() {
  return std::size(kCommands);
}

const VCommandEntry& VCommandTable::GetAt(size_t index) {
  return kCommands[index];
}
