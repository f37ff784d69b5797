/*
 * Runs server commands through the real dispatch against a session held in memory. The constructor
 * copies in a server folder, makes a scratch PostgreSQL database when asked, and bootstraps the
 * archive's database. Run feeds the request bytes, dispatches the code and keeps whatever was sent
 * after that point as the reply. ReplyReader walks the reply as 32-bit integers and
 * length-prefixed strings. BeginReply marks where a reply starts so that DiscardReply can cut it
 * back.
 */
#include "support/CommandHarness.h"

#include <cstring>
#include <stdexcept>

#include "support/ArchiveDb.h"
#include "support/RequestBytes.h"
#include "db/VDBBootstrap.h"
#include "db/VDBStatement.h"
#include "session/VCommandContext.h"
#include "session/VCommandDispatch.h"

int32_t CommandHarness::ReplyReader::Int() {
  int32_t value = 0;
  // Compares the bytes left rather than adding to m_pos; m_pos only advances after this check, so
  // the subtraction cannot wrap.
  if (m_bytes.size() - m_pos < sizeof value) throw std::runtime_error("the reply ends before an integer");
  std::memcpy(&value, m_bytes.data() + m_pos, sizeof value);
  m_pos += sizeof value;
  return value;
}

std::string CommandHarness::ReplyReader::String() {
  // A negative length becomes huge here (-1 gives 4294967295), so the check below rejects it.
  const auto length = static_cast<uint32_t>(Int());
  if (m_bytes.size() - m_pos < length) throw std::runtime_error("the reply ends inside a string");
  std::string text(reinterpret_cast<const char*>(m_bytes.data() + m_pos), length);
  m_pos += length;
  return text;
}

CommandHarness::CommandHarness(bool file) : dir(DKSRV_TEST_SOURCE_DIR) {
  if (!file) pg = UseScratchPostgres();
  RecordingHandler reporter;
  VDBBootstrap bootstrap(host.objects.GetDatabase(), reporter, dir.Path());
  // Throws so that no test runs on a database the bootstrap left unfinished.
  if (!bootstrap.InitDatabase()) throw std::runtime_error("the harness's database did not come up");
}

CommandHarness::~CommandHarness() {
  // The body runs before any member is destroyed, so the database closes while dir and pg still
  // exist.
  host.objects.GetDatabase().Done();
}

void CommandHarness::Run(int32_t code, const std::vector<unsigned char>& request) {
  m_stream.Feed(request);
  const size_t before = m_stream.Sent().size();
  // Logged() returns only the records past this mark, which are the ones from this command.
  m_logStart = m_log.Records().size();
  VCommandContext ctx(*this, host);
  VCommandDispatch::Run(ctx, code);
  // With 100 bytes sent before and 112 after, the reply is the last 12.
  m_reply.assign(m_stream.Sent().begin() + static_cast<long>(before), m_stream.Sent().end());
  // Nothing reads a reply from the stream once it is taken: a stream that
  // kept every reply would copy them all again as it grew, inside the
  // commands a benchmark times.
  m_stream.Truncate(before);
}

bool CommandHarness::DiscardReply() {
  // Cuts the stream back to the mark BeginReply set and always reports success.
  m_stream.Truncate(m_replyStart);
  return true;
}

void CommandHarness::LoginSucceeded(int32_t user, int32_t language, int32_t clientVersion, int32_t loginOption,
                                    const char* fullName, const char* loginName, const char* workstation) {
  GetLoginInfo().SetLogin(user, language, clientVersion, loginOption, fullName, loginName, workstation);
}

long CommandHarness::Scalar(const std::string& sql) {
  VDBStatement statement(host.objects.GetDatabase().GetConnection());
  statement.Prepare(sql.c_str());
  long value = 0;
  statement.BindCol(1, &value);
  statement.Execute();
  statement.Fetch();
  return value;
}

void CommandHarness::Exec(const std::string& sql) {
  VDBStatement statement(host.objects.GetDatabase().GetConnection());
  statement.ExecDirect(sql.c_str());
}

int32_t CommandHarness::AddDocument(const VDocumentInfo& card) {
  Run(204, RequestBytes().Image(card));
  ReplyReader reply = Reply();
  if (reply.Int() != 1) return 0;
  const int32_t length = reply.Int();
  VByteBuffer image;
  // The image follows the status and the length (two 4-byte integers), so it starts at offset 8.
  if (length <= 0 || !image.Reset(length) || reply.Bytes().size() < 8 + static_cast<size_t>(length)) return 0;
  std::memcpy(image.GetData(), reply.Bytes().data() + 8, static_cast<size_t>(length));
  VDocumentInfo stored;
  if (!stored.ReadFrom(image)) return 0;
  return stored.hDocument.GetValue();
}
