// Security classes through the real server program, as a new administrator
// would try them: a class gives a plain user view and open on folder A
// only (B stays closed), taking the right away refuses the user's very next
// request, a document gets rights of its own and the report of the user's
// rights lists it, and the plain user trying each change is refused with
// 600 while nothing changes. On both databases.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/VNetIO.h"
#include "support/ProgramOnDatabase.h"
#include "support/ServerProcess.h"
#include "support/WireClient.h"
#include "wire/FolderStruct.h"
#include "wire/VByteBuffer.h"
#include "wire/VDocumentInfo.h"
#include "wire/VSecObjectInfo.h"
#include "wire/VSecRights.h"

namespace {

using Put = std::function<void(VNetIO&)>;

// Length-prefixed text is a 32-bit byte count followed by the bytes, with no terminator. An empty
// string sends only the count 0.
void PutText(VNetIO& io, const std::string& text) {
  io.Put(static_cast<int32_t>(text.size()));
  io.Put(text.data(), static_cast<uint32_t>(text.size()));
}

void PutKey(VNetIO& io, const std::string& key) {
  // The key always goes as a fixed 64-byte field. It is copied into a zeroed buffer and cut to 63
  // bytes, so at least one zero byte ends it. For example, "F12" goes as 'F', '1', '2' and then 61
  // zero bytes.
  char bytes[64] = {};
  std::strncpy(bytes, key.c_str(), sizeof bytes - 1);
  io.Put(bytes, sizeof bytes);
}

// Ten lists: `entries` holds {bit, principal, right}.
void PutLists(VNetIO& io, const std::vector<std::vector<int32_t>>& entries) {
  // Two leading fields, a 0 and an empty text, come before the lists.
  io.Put(static_cast<int32_t>(0));
  PutText(io, "");
  // There is one list for each bit, in the order of VSecRights::kMemberBits, and each entry lands
  // in the list of its bit. For example, {RONV,u,1} and {RONO,u,1} give count 1 followed by u,1 in
  // RONV's list and in RONO's list, and count 0 in every other list.
  for (int32_t bit : VSecRights::kMemberBits) {
    std::vector<int32_t> list;
    for (const auto& e : entries)
      if (e[0] == bit) list.insert(list.end(), {e[1], e[2]});
    // The count is of pairs, not of values, so each flattened list's size is halved.
    io.Put(static_cast<int32_t>(list.size() / 2));
    for (int32_t value : list) io.Put(value);
  }
}

// Sends the code, lets `put` write the request body, then reads the reply status. Any payload
// after the status stays on the stream, and the caller must read it before the next call on the
// same client.
WireClient::Reply Call(WireClient& client, int32_t code, const Put& put) {
  client.SendCode(code);
  put(client.IO());
  return client.ReadReply();
}

// On a refused reply this records a non-fatal failure and returns 0, so callers can test for 0, as
// the check on `user` does.
int32_t CallForLong(WireClient& client, int32_t code, const Put& put) {
  const WireClient::Reply reply = Call(client, code, put);
  EXPECT_TRUE(reply.Ok()) << code << ": " << reply.code;
  int32_t value = 0;
  if (reply.Ok()) client.IO().Get(value);
  return value;
}

// Sends 104 with the value 2 and the name, then reads one FolderStruct. When the reply is refused,
// the handle of the default-constructed record is returned.
int32_t AddFolder(WireClient& client, const std::string& name) {
  const WireClient::Reply reply = Call(client, 104, [&](VNetIO& io) {
    io.Put(static_cast<int32_t>(2));
    PutText(io, name);
  });
  EXPECT_TRUE(reply.Ok()) << reply.code;
  FolderStruct folder;
  if (reply.Ok()) client.IO().Get(&folder, sizeof folder);
  return folder.hFolder.GetValue();
}

// A right list of one entry, or an empty one.
Put RightList(int32_t securityClass, int32_t bit, int32_t principal) {
  // Captures by value so the returned Put outlives its arguments. A principal of 0 sends an empty
  // list, which is how the user's view is taken away later. Any other principal sends one entry of
  // that principal and 1.
  return [=](VNetIO& io) {
    io.Put(securityClass);
    io.Put(bit);
    io.Put(static_cast<int32_t>(principal != 0 ? 1 : 0));
    if (principal != 0) {
      io.Put(principal);
      io.Put(static_cast<int32_t>(1));
    }
  };
}

}  // namespace

// ProgramOnDatabase supplies the server and its port; INSTANTIATE_TEST_SUITE_P below runs the test
// once per entry of kBackends.
class SecurityIntegration : public ProgramOnDatabase {};

TEST_P(SecurityIntegration, AClassOpensFolderAOnlyAndPlainUsersChangeNothing) {
  server.SetDWORD("PIPE", "Enable", 0);
  StartServer();

  auto admin = WireClient::ConnectTcp(port);
  ASSERT_TRUE(admin->Login("Администратор", "").Ok());
  const int32_t a = AddFolder(*admin, "A");
  const int32_t b = AddFolder(*admin, "B");
  // Sends 305 with the parent, the name and a group flag, and returns the new id. The group gets
  // -1 as its parent, and the user gets the group's id.
  const auto addUser = [&](int32_t parent, const std::string& name, int32_t isGroup) {
    return CallForLong(*admin, 305, [&](VNetIO& io) {
      io.Put(parent);
      PutText(io, name);
      io.Put(isGroup);
    });
  };
  const int32_t group = addUser(-1, "Отдел", 1);
  const int32_t user = addUser(group, "Сидоров", 0);
  // A user of 0 means the add failed. Every RightList for that user would then be sent empty.
  ASSERT_NE(user, 0);

  // B closed to all but the Administrator; A open to the user.
  const int32_t closed = CallForLong(*admin, 606, [](VNetIO& io) { PutText(io, "Закрытый"); });
  const int32_t onlyA = CallForLong(*admin, 606, [](VNetIO& io) { PutText(io, "Только A"); });
  // The user gets view and open in onlyA through separate calls, one bit each.
  ASSERT_TRUE(Call(*admin, 605, RightList(onlyA, VSecRights::RONV, user)).Ok());
  ASSERT_TRUE(Call(*admin, 605, RightList(onlyA, VSecRights::RONO, user)).Ok());
  const auto assign = [&](const std::string& key, int32_t securityClass) {
    return Call(*admin, 618, [&](VNetIO& io) {
      PutKey(io, key);
      io.Put(securityClass);
    });
  };
  // Folders are keyed as "F" plus the folder handle, and documents as "D" plus the document
  // handle.
  ASSERT_TRUE(assign("F" + std::to_string(b), closed).Ok());
  ASSERT_TRUE(assign("F" + std::to_string(a), onlyA).Ok());

  auto plain = WireClient::ConnectTcp(port);
  ASSERT_TRUE(plain->Login("Сидоров", "").Ok());
  // The record is read only on an Ok reply, so a refusal leaves nothing unread on the plain
  // client's stream.
  const auto folderInfo = [&](int32_t folder) {
    const WireClient::Reply reply = Call(*plain, 107, [&](VNetIO& io) { io.Put(folder); });
    if (reply.Ok()) {
      FolderStruct record;
      plain->IO().Get(&record, sizeof record);
    }
    return reply;
  };
  EXPECT_TRUE(folderInfo(a).Ok());
  EXPECT_EQ(folderInfo(b).code, 600);

  // View taken away: the user's very next request is refused; given back.
  ASSERT_TRUE(Call(*admin, 605, RightList(onlyA, VSecRights::RONV, 0)).Ok());
  // The plain client neither reconnects nor logs in again, so the refusal must come from the
  // change on its existing session.
  EXPECT_EQ(folderInfo(a).code, 600);
  ASSERT_TRUE(Call(*admin, 605, RightList(onlyA, VSecRights::RONV, user)).Ok());
  EXPECT_TRUE(folderInfo(a).Ok());

  // A document in A gets rights of its own; the report lists it.
  VDocumentInfo card;
  card.hDocument = VDocumentHandle(0);
  card.DocumentName = "Приказ";
  card.hParentFolder = VFolderHandle(a);
  card.Created = TIMESTAMP_STRUCT{2024, 3, 5, 10, 0, 0, 0};
  card.Category = 3;
  VByteBuffer image;
  // The card is written into `image` and sent as a length-prefixed blob.
  card.WriteTo(image);
  const WireClient::Reply added = Call(*admin, 204, [&](VNetIO& io) {
    io.Put(static_cast<int32_t>(image.GetLength()));
    io.Put(image.GetData(), static_cast<uint32_t>(image.GetLength()));
  });
  ASSERT_TRUE(added.Ok()) << added.code;
  // The 204 reply carries a length-prefixed block that this test does not use. It is read and
  // dropped so that the next exchange starts clean.
  int32_t length = 0;
  admin->IO().Get(length);
  std::vector<char> skipped(static_cast<size_t>(length));
  admin->IO().Get(skipped.data(), static_cast<uint32_t>(length));
  // This exchange reads no reply status. The count and then the first handle are read straight off
  // the stream, and A must hold exactly this one document.
  admin->SendCode(201);
  admin->IO().Put(a);
  int32_t count = 0;
  admin->IO().Get(count);
  ASSERT_EQ(count, 1);
  int32_t document = 0;
  admin->IO().Get(document);
  const std::string docKey = "D" + std::to_string(document);
  // The document gets RONV, RONO and RONRM for the user, each set to 1. Every other bit's list is
  // empty.
  ASSERT_TRUE(Call(*admin, 611, [&](VNetIO& io) {
                PutKey(io, docKey);
                PutLists(io, {{VSecRights::RONV, user, 1}, {VSecRights::RONO, user, 1}, {VSecRights::RONRM, user, 1}});
              }).Ok());
  // Sends 613 with -1, the user and 0. It then reads a count n and n fixed-size records as raw
  // bytes. On failure n stays 0 and the vector is empty.
  const auto report = [&] {
    std::vector<VSecObjectInfo> records;
    const WireClient::Reply reply = Call(*admin, 613, [&](VNetIO& io) {
      io.Put(static_cast<int32_t>(-1));
      io.Put(user);
      io.Put(static_cast<uint32_t>(0));
    });
    EXPECT_TRUE(reply.Ok());
    int32_t n = 0;
    if (reply.Ok()) admin->IO().Get(n);
    records.resize(static_cast<size_t>(n));
    if (n > 0) admin->IO().Get(records.data(), static_cast<uint32_t>(n * sizeof(VSecObjectInfo)));
    return records;
  };
  const std::vector<VSecObjectInfo> before = report();
  // The document first, then folders: A and the user's personal folder; B
  // grants the user nothing.
  ASSERT_GE(before.size(), 2u);
  EXPECT_EQ(before[0].kind, VSecObjectInfo::kDocument);
  EXPECT_EQ(before[0].hDocument, document);
  EXPECT_EQ(before[0].rights[2], 1) << "modify";
  // Counting A's records, rather than searching for one, makes a duplicate fail as well as a
  // missing one.
  int listedA = 0;
  for (const VSecObjectInfo& record : before) {
    EXPECT_FALSE(record.kind == VSecObjectInfo::kFolder && record.hFolder == b);
    listedA += record.kind == VSecObjectInfo::kFolder && record.hFolder == a ? 1 : 0;
  }
  EXPECT_EQ(listedA, 1);

  // The plain user tries every change: 600 each, nothing changed.
  const auto effective = [&](const std::string& key) {
    return CallForLong(*admin, 619, [&](VNetIO& io) { PutKey(io, key); });
  };
  // The document's effective class is taken before the refused attempts and compared with the
  // value after them.
  const int32_t docClass = effective(docKey);
  // The document's record with rights[3] cleared, so the 615 attempt would change something if it
  // were accepted.
  VSecObjectInfo back = before[0];
  back.rights[3] = 0;
  const struct {
    int32_t code;
    Put put;
  } writes[] = {
      {602, [&](VNetIO& io) { io.Put(onlyA); }},
      {603, [&](VNetIO& io) { io.Put(onlyA); }},
      {604, [&](VNetIO& io) { io.Put(onlyA); PutText(io, "Моё"); }},
      {605, RightList(closed, VSecRights::RONV, user)},
      {606, [](VNetIO& io) { PutText(io, "Мой"); }},
      {611, [&](VNetIO& io) { PutKey(io, "F" + std::to_string(b)); PutLists(io, {{VSecRights::RONV, user, 1}}); }},
      {613, [&](VNetIO& io) { io.Put(static_cast<int32_t>(-1)); io.Put(static_cast<int32_t>(5)); io.Put(0u); }},
      {615, [&](VNetIO& io) { io.Put(static_cast<int32_t>(-1)); io.Put(user); io.Put(static_cast<int32_t>(1)); io.Put(&back, sizeof back); }},
      {616, [&](VNetIO& io) { PutKey(io, docKey); }},
      {617, [&](VNetIO& io) { io.Put(a); }},
      {618, [&](VNetIO& io) { PutKey(io, "F" + std::to_string(b)); io.Put(onlyA); }},
  };
  // Each attempt goes through the plain client and must come back 600; the streamed code names the
  // attempt that was not refused.
  for (const auto& w : writes) EXPECT_EQ(Call(*plain, w.code, w.put).code, 600) << w.code;
  EXPECT_EQ(effective(docKey), docClass);
  EXPECT_EQ(effective("F" + std::to_string(a)), onlyA);
  EXPECT_EQ(effective("F" + std::to_string(b)), closed);
  const std::vector<VSecObjectInfo> after = report();
  ASSERT_EQ(after.size(), before.size());
  // Records are compared byte for byte over the whole struct. Every byte was read off the wire, so
  // the reports match only if the server sent identical records.
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(std::memcmp(&after[i], &before[i], sizeof after[i]), 0) << i;
  // The user's access is unchanged by the refused attempts: A still opens and B is still refused.
  EXPECT_TRUE(folderInfo(a).Ok());
  EXPECT_EQ(folderInfo(b).code, 600);

  StopServer();
}

INSTANTIATE_TEST_SUITE_P(Databases, SecurityIntegration, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });
