#include "commands/VCommandTable.h"

#include <algorithm>
#include <iterator>
#include <string>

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
#include "cache/DocumentInFolderStruct.h"
#include "cache/VSimpleArray.h"
#include "net/VIO.h"
#include "wire/VDocumentInfo.h"
#include "wire/VServerInfoReply.h"
#include "wire/VServerTrafficInfo.h"

namespace {
constexpr VCommandAccess kBeforeLogin = VCommandAccess::BeforeLogin;
constexpr VCommandAccess kUser = VCommandAccess::User;
constexpr VCommandAccess kAdministrator = VCommandAccess::Administrator;

// What a client's text that holds a byte with no Windows-1251 character is
// refused with, where the command has a code of its own for an invalid
// value of what it names or changes (every other command answers
// ERR_INVALID_TEXT). A name no user can have logs nobody in: 201.
constexpr int32_t kFolderText = ERR_INVALID_FOLDER_NAME;
constexpr int32_t kDocumentText = ERR_INVALID_DOCUMENT_NAME;
constexpr int32_t kResolutionText = ERR_BAD_RESOLUTION;
constexpr int32_t kNumberText = ERR_BAD_NUMBER;
constexpr int32_t kUserText = ERR_INVALID_USER_NAME;
constexpr int32_t kLoginText = ERR_USER_NOT_FOUND;
constexpr int32_t kTaskText = ERR_TASK_INVALID;
constexpr int32_t kAnyText = ERR_INVALID_TEXT;  // no code of its own

// What the commands whose reply has no status word in front answer when they
// fail (VCommandEntry::emptyReply): their reply with nothing in it.
void NoDocumentHandles(VIO& io) {
  VSimpleArray<DocumentInFolderStruct>().Put(io);
}
void NoDocumentInfos(VIO& io) {
  VSimpleArray<VDocumentInfo>().Put(io);
}
void NoServerInfo(VIO& io) {
  io.Put(VServerInfoReply());
}
void NoTraffic(VIO& io) {
  io.Put(VServerTrafficInfo());
}
void NoText(VIO& io) {
  io.PutString(std::string());
}
void Nothing(VIO&) {}

// Every code a client may send, in ascending order. `run` is null while the
// command's handler is not part of the server yet: such a code answers like a
// code without a handler. Served before a login: the connection tests, the
// server information, the login itself and the logout. For an administrator
// alone: the changes of users, groups and security classes, the rights of a
// principal over many objects, and the server's own tools (its sessions, its
// statements, its traffic). A command whose reply has no status word in
// front names the empty form it answers when it fails.
constexpr VCommandEntry kCommands[] = {
    {0, "CSCService::Ping", kBeforeLogin, &CSCService::Ping},
    {1, "CSCService::Echo", kBeforeLogin, &CSCService::Echo},
    {2, "CSCService::DownloadTest", kBeforeLogin, &CSCService::DownloadTest},
    {3, "CSCService::UploadTest", kBeforeLogin, &CSCService::UploadTest},
    {102, "CSCFolders::DeleteFolder", kUser, &CSCFolders::DeleteFolder},
    // The new name is checked by the handler (308); a text the database
    // refuses is the comment's, which has no code of its own.
    {103, "CSCFolders::RenameFolder", kUser, &CSCFolders::RenameFolder},
    {104, "CSCFolders::AddFolder", kUser, &CSCFolders::AddFolder, kFolderText},
    {105, "CSCFolders::MoveFolder", kUser, &CSCFolders::MoveFolder},
    {106, "CSCFolders::GetSubfolders", kUser, &CSCFolders::GetSubfolders},
    {107, "CSCFolders::GetFolderInfo", kUser, &CSCFolders::GetFolderInfo},
    {109, "CSCFolders::LinkFolder", kUser, &CSCFolders::LinkFolder},
    {110, "CSCFolders::SetFolderWorkingDir", kUser, &CSCWorkingFolders::SetFolderWorkingDir},
    {111, "CSCFolders::GetFolderWorkingDir", kUser, &CSCWorkingFolders::GetFolderWorkingDir},
    {112, "CSCFolders::GetSynchroTime", kUser, &CSCWorkingFolders::GetSynchroTime},
    {113, "CSCFolders::GetChangedDocumentHandles", kUser, &CSCWorkingFolders::GetChangedDocumentHandles},
    {114, "CSCFolders::SetFolderType", kUser, &CSCFolders::SetFolderType},
    {115, "CSCFolders::GetChangedDocumentInfos", kUser, &CSCWorkingFolders::GetChangedDocumentInfos},
    {116, "CSCFolders::GetFolderStatistics", kUser, &CSCWorkingFolders::GetFolderStatistics},
    {201, "CSCFolders::GetDocumentInfoVector", kUser, &CSCFolders::GetDocumentInfoVector, kAnyText, &NoDocumentHandles},
    {202, "CSCFolders::GetSubVersionInfo", kUser, &CSCFolders::GetSubVersionInfo},
    {203, "CSCFolders::GetDocumentFile", kUser, &CSCDocumentFiles::GetDocumentFile},
    {204, "CSCAddDocument::AddDocument", kUser, &CSCAddDocument::AddDocument, kDocumentText},
    {205, "CSCFolders::DeleteDocument", kUser, &CSCFolders::DeleteDocument},
    {206, "CSCFolders::RenameDocument", kUser, &CSCFolders::RenameDocument, kDocumentText},
    {207, "CSCFolders::MoveDocument", kUser, &CSCFolders::MoveDocument},
    {208, "CSCFolders::LinkDocument", kUser, &CSCFolders::LinkDocument},
    {209, "CSCDocuments::ReleaseDocument", kUser, &CSCDocuments::ReleaseDocument},
    {210, "CSCDocuments::CheckOutDocument", kUser, &CSCDocuments::CheckOutDocument},
    {212, "CSCChangeDocFIle::ChangeDocumentFile", kUser, &CSCDocumentFiles::ChangeDocumentFile, kDocumentText},
    {216, "CSCDocuments::GetAutoKeyWords", kUser, &CSCDocumentProperties::GetAutoKeyWords},
    {220, "CSCDocuments::GetSlaveDocuments", kUser, &CSCDocumentRelations::GetSlaveDocuments},
    {221, "CSCDocuments::AddSlaveDocument", kUser, &CSCDocumentRelations::AddSlaveDocument},
    {222, "CSCDocuments::GetLinkedDocuments", kUser, &CSCDocumentRelations::GetLinkedDocuments},
    {223, "CSCDocuments::AddLinkedDocument", kUser, &CSCDocumentRelations::AddLinkedDocument},
    {224, "CSCDocuments::GetSubVersionTree", kUser, &CSCDocuments::GetSubVersionTree},
    {225, "CSCDocuments::SetCurrentSubVersion", kUser, &CSCDocuments::SetCurrentSubVersion},
    {226, "CSCFolders::FindSubfolder", kUser, &CSCFolders::FindSubfolder, kFolderText},
    {227, "CSCFolders::FindDocument", kUser, &CSCFolders::FindDocument, kDocumentText},
    {228, "CSCDocuments::DeleteSubVersion", kUser, &CSCDocuments::DeleteSubVersion},
    {229, "CSCDocuments::GetLinkingDocuments", kUser, &CSCDocumentRelations::GetLinkingDocuments},
    {231, "CSCDocuments::CreateFromTemplate", kUser, &CSCDocumentTemplates::CreateFromTemplate, kDocumentText},
    {232, "CSCDocuments::SetDocumentProperty", kUser, &CSCDocumentProperties::SetDocumentProperty},
    {233, "CSCDocuments::GetDocumentProperty", kUser, &CSCDocumentProperties::GetDocumentProperty},
    {234, "CSCDocuments::GetDocumentInfos", kUser, &CSCDocumentProperties::GetDocumentInfos, kAnyText, &NoDocumentInfos},
    {235, "CSCDocuments::SignDocument", kUser, &CSCDocuments::SignDocument, kResolutionText},
    {236, "CSCDocuments::RemoveSignature", kUser, &CSCDocuments::RemoveSignature},
    {237, "CSCDocuments::GetSignature", kUser, &CSCDocuments::GetSignature},
    {238, "CSCDocuments::SetDocumentType", kUser, &CSCDocumentProperties::SetDocumentType},
    {239, "CSCDocuments::GetDocumentInfo", kUser, &CSCDocumentProperties::GetDocumentInfo},
    {241, "CSCDocuments::RemoveSlaveDocument", kUser, &CSCDocumentRelations::RemoveSlaveDocument},
    {242, "CSCFolders::GetFolderDocumentInfos", kUser, &CSCFolders::GetFolderDocumentInfos, kAnyText,
     &NoDocumentInfos},
    {243, "CSCRegNum::GetNewRegNum", kUser, &CSCRegNum::GetNewRegNum},
    {244, "CSCRegNum::CheckRegNum", kUser, &CSCRegNum::CheckRegNum, kNumberText},
    {245, "CSCReconciliation::SetReconciliation", kUser, &CSCReconciliation::SetReconciliation, kResolutionText},
    {247, "CSCReconciliation::GetReconciliation", kUser, &CSCReconciliation::GetReconciliation},
    {248, "CSCReconciliation::GetReconciliations", kUser, &CSCReconciliation::GetReconciliations},
    {300, "CSCUsers::GetUserDisplayName", kUser, &CSCUsers::GetUserDisplayName},
    {301, "CSCUsers::GetUserInfo", kUser, &CSCUsers::GetUserInfo},
    {302, "CSCUsers::GetMembers", kUser, &CSCUsers::GetMembers},
    {303, "CSCUsers::UpdateUser", kUser, &CSCUsers::UpdateUser, kUserText},
    {304, "CSCUsers::RenameUserGroup", kAdministrator, &CSCUsers::RenameUserGroup, kUserText},
    {305, "CSCUsers::AddUserGroup", kAdministrator, &CSCUsers::AddUserGroup, kUserText},
    {306, "CSCUsers::MoveMember", kAdministrator, &CSCUsers::MoveMember},
    {307, "CSCUsers::AddMember", kAdministrator, &CSCUsers::AddMember},
    {308, "CSCUsers::RemoveFromGroup", kAdministrator, &CSCUsers::RemoveFromGroup},
    {309, "CSCUsers::DeleteUserGroup", kAdministrator, &CSCUsers::DeleteUserGroup},
    {310, "CSCUsers::ChangePassword", kUser, &CSCUsers::ChangePassword},
    {311, "CSCUsers::GetUserTree", kUser, &CSCUsers::GetUserTree},
    {312, "CSCUsers::FindUserByName", kUser, &CSCUsers::FindUserByName, kUserText},
    {402, "CSCServerInfo::GetServerInfo", kBeforeLogin, &CSCServerInfo::GetServerInfo, kAnyText, &NoServerInfo},
    {500, "CSCUsers::Login", kBeforeLogin, &CSCUsers::Login, kLoginText},
    {501, "CSCUsers::Logout", kBeforeLogin, &CSCUsers::Logout},
    {600, "CSCSecurity::GetSecClass", kUser, &CSCSecurity::GetSecClass},
    {601, "CSCSecurity::GetSecClassList", kUser, &CSCSecurity::GetSecClassList},
    {602, "CSCSecurity::DeleteSecClass", kAdministrator, &CSCSecurity::DeleteSecClass},
    {603, "CSCSecurity::CopySecClass", kAdministrator, &CSCSecurity::CopySecClass},
    {604, "CSCSecurity::RenameSecClass", kAdministrator, &CSCSecurity::RenameSecClass},
    {605, "CSCSecurity::SetSecClassRight", kAdministrator, &CSCSecurity::SetSecClassRight},
    {606, "CSCSecurity::CreateSecClass", kAdministrator, &CSCSecurity::CreateSecClass},
    {611, "CSCSecurity::SetObjectRights", kUser, &CSCSecurity::SetObjectRights},
    {612, "CSCSecurity::Unsupported612", kUser, &CSCSecurity::Unsupported612},
    {613, "CSCSecurity::GetObjectsWithOwnSecurity", kUser, &CSCSecurity::GetObjectsWithOwnSecurity},
    {615, "CSCSecurity::UpdateObjectsRightsForUserGroup", kAdministrator, &CSCSecurity::UpdateObjectsRightsForUserGroup},
    {616, "CSCSecurity::RemoveObjectSecurity", kUser, &CSCSecurity::RemoveObjectSecurity},
    {617, "CSCSecurity::ResetSubtreeSecurity", kUser, &CSCSecurity::ResetSubtreeSecurity},
    {618, "CSCSecurity::SetObjectSecClass", kUser, &CSCSecurity::SetObjectSecClass},
    {619, "CSCSecurity::GetObjectSecClass", kUser, &CSCSecurity::GetObjectSecClass},
    {700, "CSCAdmin::GetCheckedOutDocuments", kUser, &CSCAdmin::GetCheckedOutDocuments},
    {702, "CSCAdmin::GetOnlineUsers", kAdministrator, &CSCAdmin::GetOnlineUsers},
    {703, "CSCAdmin::DisconnectUser", kAdministrator, &CSCAdmin::DisconnectUser},
    {704, "CSCAdmin::GetActivityProtocol", kUser, &CSCAdmin::GetActivityProtocol},
    {705, "CSCAdmin::ExecuteSql", kAdministrator, &CSCAdmin::ExecuteSql},
    {706, "CSCAdmin::GetTrafficStatistics", kAdministrator, &CSCAdmin::GetTrafficStatistics, kAnyText, &NoTraffic},
    {800, "CSCAdditional::SendOnlineMessage", kUser, &CSCAdditional::SendOnlineMessage},
    {801, "CSCAdditional::ReceiveOnlineMessages", kUser, &CSCAdditional::ReceiveOnlineMessages},
    {802, "CSCAdditional::GetDistinctValues", kUser, &CSCAdditional::GetDistinctValues},
    {803, "CSCAdditional::GetOnlineMessageCount", kUser, &CSCAdditional::GetOnlineMessageCount},
    {805, "CSCAdditional::Unsupported805", kUser, &CSCAdditional::Unsupported805, kAnyText, &Nothing},
    {806, "CSCAdditional::Unsupported806", kUser, &CSCAdditional::Unsupported806, kAnyText, &Nothing},
    {807, "CSCAdditional::GetServerStatistics", kUser, &CSCAdditional::GetServerStatistics, kAnyText, &NoText},
    {808, "CSCAdditional::IsCached", kUser, &CSCAdditional::IsCached},
    {809, "CSCAdditional::SetTextValue", kUser, &CSCAdditional::SetTextValue},
    {810, "CSCAdditional::GetTextValue", kUser, &CSCAdditional::GetTextValue},
    {902, "CSCSearch::SearchFolders", kUser, &CSCSearch::SearchFolders},
    {904, "CSCSearch::GetSearchSetPage", kUser, &CSCSearch::GetSearchSetPage},
    {905, "CSCSearch::ReleaseSearchSet", kUser, &CSCSearch::ReleaseSearchSet},
    {906, "CSCSearch::SearchDocuments", kUser, &CSCSearch::SearchDocuments},
    {907, "CSCSearch::CopySearchSetToFolder", kUser, &CSCSearch::CopySearchSetToFolder},
    {908, "CSCSearch::GetDigest", kUser, &CSCSearch::GetDigest},
    {909, "CSCSearch::FindInFolder", kUser, &CSCSearch::FindInFolder},
    {910, "CSCSearch::QuickSearch", kUser, &CSCSearch::QuickSearch},
    {1001, "CSCTasks::DeleteTask", kUser, &CSCTasks::DeleteTask},
    {1002, "CSCTasks::SaveTask", kUser, &CSCTasks::SaveTask, kTaskText},
    {1003, "CSCTasks::GetTaskList", kUser, &CSCTasks::GetTaskList},
    {1004, "CSCTasks::GetTask", kUser, &CSCTasks::GetTask},
    {2000, "CSCUniPro::Execute", kUser, &CSCUniPro::Execute},
    {3000, "CSC_ZMT::TaskControlReport", kUser, &CSC_ZMT::TaskControlReport},
    {3001, "CSC_ZMT::SearchDocumentsWithTasks", kUser, &CSC_ZMT::SearchDocumentsWithTasks},
    {3002, "CSC_ZMT::DepartmentExecutionReport", kUser, &CSC_ZMT::DepartmentExecutionReport},
    {3003, "CSC_ZMT::FolderDocumentCountReport", kUser, &CSC_ZMT::FolderDocumentCountReport},
    {3004, "CSC_ZMT::FolderExecutionReport", kUser, &CSC_ZMT::FolderExecutionReport},
};

constexpr bool CodesAscend() {
  for (size_t i = 1; i < std::size(kCommands); ++i)
    if (kCommands[i - 1].code >= kCommands[i].code) return false;
  return true;
}
// The look-up is a binary search: a row out of place would hide its code.
static_assert(CodesAscend(), "kCommands must be in strictly ascending order of codes");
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
