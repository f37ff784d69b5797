#include "commands/VCommandTable.h"

#include <algorithm>
#include <iterator>

#include "commands/CSCAddDocument.h"
#include "commands/CSCAdditional.h"
#include "commands/CSCAdmin.h"
#include "commands/CSCDocumentFiles.h"
#include "commands/CSCDocumentProperties.h"
#include "commands/CSCDocumentRelations.h"
#include "commands/CSCDocumentTemplates.h"
#include "commands/CSCDocuments.h"
#include "commands/CSCFolders.h"
#include "commands/CSCReconciliation.h"
#include "commands/CSCRegNum.h"
#include "commands/CSCSearch.h"
#include "commands/CSCSecurity.h"
#include "commands/CSCServerInfo.h"
#include "commands/CSCTasks.h"
#include "commands/CSCService.h"
#include "commands/CSCUniPro.h"
#include "commands/CSCUsers.h"
#include "commands/CSCWorkingFolders.h"
#include "commands/CSC_ZMT.h"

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
    {110, "CSCFolders::SetFolderWorkingDir", false, &CSCWorkingFolders::SetFolderWorkingDir},
    {111, "CSCFolders::GetFolderWorkingDir", false, &CSCWorkingFolders::GetFolderWorkingDir},
    {112, "CSCFolders::GetSynchroTime", false, &CSCWorkingFolders::GetSynchroTime},
    {113, "CSCFolders::GetChangedDocumentHandles", false, &CSCWorkingFolders::GetChangedDocumentHandles},
    {114, "CSCFolders::SetFolderType", false, &CSCFolders::SetFolderType},
    {115, "CSCFolders::GetChangedDocumentInfos", false, &CSCWorkingFolders::GetChangedDocumentInfos},
    {116, "CSCFolders::GetFolderStatistics", false, &CSCWorkingFolders::GetFolderStatistics},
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
    {216, "CSCDocuments::GetAutoKeyWords", false, &CSCDocumentProperties::GetAutoKeyWords},
    {220, "CSCDocuments::GetSlaveDocuments", false, &CSCDocumentRelations::GetSlaveDocuments},
    {221, "CSCDocuments::AddSlaveDocument", false, &CSCDocumentRelations::AddSlaveDocument},
    {222, "CSCDocuments::GetLinkedDocuments", false, &CSCDocumentRelations::GetLinkedDocuments},
    {223, "CSCDocuments::AddLinkedDocument", false, &CSCDocumentRelations::AddLinkedDocument},
    {224, "CSCDocuments::GetSubVersionTree", false, &CSCDocuments::GetSubVersionTree},
    {225, "CSCDocuments::SetCurrentSubVersion", false, &CSCDocuments::SetCurrentSubVersion},
    {226, "CSCFolders::FindSubfolder", false, &CSCFolders::FindSubfolder},
    {227, "CSCFolders::FindDocument", false, &CSCFolders::FindDocument},
    {228, "CSCDocuments::DeleteSubVersion", false, &CSCDocuments::DeleteSubVersion},
    {229, "CSCDocuments::GetLinkingDocuments", false, &CSCDocumentRelations::GetLinkingDocuments},
    {231, "CSCDocuments::CreateFromTemplate", false, &CSCDocumentTemplates::CreateFromTemplate},
    {232, "CSCDocuments::SetDocumentProperty", false, &CSCDocumentProperties::SetDocumentProperty},
    {233, "CSCDocuments::GetDocumentProperty", false, &CSCDocumentProperties::GetDocumentProperty},
    {234, "CSCDocuments::GetDocumentInfos", false, &CSCDocumentProperties::GetDocumentInfos},
    {235, "CSCDocuments::SignDocument", false, &CSCDocuments::SignDocument},
    {236, "CSCDocuments::RemoveSignature", false, &CSCDocuments::RemoveSignature},
    {237, "CSCDocuments::GetSignature", false, &CSCDocuments::GetSignature},
    {238, "CSCDocuments::SetDocumentType", false, &CSCDocumentProperties::SetDocumentType},
    {239, "CSCDocuments::GetDocumentInfo", false, &CSCDocumentProperties::GetDocumentInfo},
    {241, "CSCDocuments::RemoveSlaveDocument", false, &CSCDocumentRelations::RemoveSlaveDocument},
    {242, "CSCFolders::GetFolderDocumentInfos", false, &CSCFolders::GetFolderDocumentInfos},
    {243, "CSCRegNum::GetNewRegNum", false, &CSCRegNum::GetNewRegNum},
    {244, "CSCRegNum::CheckRegNum", false, &CSCRegNum::CheckRegNum},
    {245, "CSCReconciliation::SetReconciliation", false, &CSCReconciliation::SetReconciliation},
    {247, "CSCReconciliation::GetReconciliation", false, &CSCReconciliation::GetReconciliation},
    {248, "CSCReconciliation::GetReconciliations", false, &CSCReconciliation::GetReconciliations},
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
    {600, "CSCSecurity::GetSecClass", false, &CSCSecurity::GetSecClass},
    {601, "CSCSecurity::GetSecClassList", false, &CSCSecurity::GetSecClassList},
    {602, "CSCSecurity::DeleteSecClass", false, &CSCSecurity::DeleteSecClass},
    {603, "CSCSecurity::CopySecClass", false, &CSCSecurity::CopySecClass},
    {604, "CSCSecurity::RenameSecClass", false, &CSCSecurity::RenameSecClass},
    {605, "CSCSecurity::SetSecClassRight", false, &CSCSecurity::SetSecClassRight},
    {606, "CSCSecurity::CreateSecClass", false, &CSCSecurity::CreateSecClass},
    {611, "CSCSecurity::SetObjectRights", false, &CSCSecurity::SetObjectRights},
    {612, "CSCSecurity::Unsupported612", false, &CSCSecurity::Unsupported612},
    {613, "CSCSecurity::GetObjectsWithOwnSecurity", false, &CSCSecurity::GetObjectsWithOwnSecurity},
    {615, "CSCSecurity::UpdateObjectsRightsForUserGroup", false, &CSCSecurity::UpdateObjectsRightsForUserGroup},
    {616, "CSCSecurity::RemoveObjectSecurity", false, &CSCSecurity::RemoveObjectSecurity},
    {617, "CSCSecurity::ResetSubtreeSecurity", false, &CSCSecurity::ResetSubtreeSecurity},
    {618, "CSCSecurity::SetObjectSecClass", false, &CSCSecurity::SetObjectSecClass},
    {619, "CSCSecurity::GetObjectSecClass", false, &CSCSecurity::GetObjectSecClass},
    {700, "CSCAdmin::GetCheckedOutDocuments", false, &CSCAdmin::GetCheckedOutDocuments},
    {702, "CSCAdmin::GetOnlineUsers", false, &CSCAdmin::GetOnlineUsers},
    {703, "CSCAdmin::DisconnectUser", false, &CSCAdmin::DisconnectUser},
    {704, "CSCAdmin::GetActivityProtocol", false, &CSCAdmin::GetActivityProtocol},
    {705, "CSCAdmin::ExecuteSql", false, &CSCAdmin::ExecuteSql},
    {706, "CSCAdmin::GetTrafficStatistics", false, &CSCAdmin::GetTrafficStatistics},
    {800, "CSCAdditional::SendOnlineMessage", false, &CSCAdditional::SendOnlineMessage},
    {801, "CSCAdditional::ReceiveOnlineMessages", false, &CSCAdditional::ReceiveOnlineMessages},
    {802, "CSCAdditional::GetDistinctValues", false, &CSCAdditional::GetDistinctValues},
    {803, "CSCAdditional::GetOnlineMessageCount", false, &CSCAdditional::GetOnlineMessageCount},
    {805, "CSCAdditional::Unsupported805", false, &CSCAdditional::Unsupported805},
    {806, "CSCAdditional::Unsupported806", false, &CSCAdditional::Unsupported806},
    {807, "CSCAdditional::GetServerStatistics", false, &CSCAdditional::GetServerStatistics},
    {808, "CSCAdditional::IsCached", false, &CSCAdditional::IsCached},
    {809, "CSCAdditional::SetTextValue", false, &CSCAdditional::SetTextValue},
    {810, "CSCAdditional::GetTextValue", false, &CSCAdditional::GetTextValue},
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
    {2000, "CSCUniPro::Execute", false, &CSCUniPro::Execute},
    {3000, "CSC_ZMT::TaskControlReport", false, &CSC_ZMT::TaskControlReport},
    {3001, "CSC_ZMT::SearchDocumentsWithTasks", false, &CSC_ZMT::SearchDocumentsWithTasks},
    {3002, "CSC_ZMT::DepartmentExecutionReport", false, &CSC_ZMT::DepartmentExecutionReport},
    {3003, "CSC_ZMT::FolderDocumentCountReport", false, &CSC_ZMT::FolderDocumentCountReport},
    {3004, "CSC_ZMT::FolderExecutionReport", false, &CSC_ZMT::FolderExecutionReport},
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
