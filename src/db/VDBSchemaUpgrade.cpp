#include "db/VDBSchemaUpgrade.h"

#include <cstdint>

#include "base/ErrorCodes.h"
#include "db/ExecScalarInt.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "db/VSearchFold.h"
#include "db/VSqlDialect.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"

std::vector<std::string> VDBSchemaUpgrade::SchemaStatements(const char* longText, const char* dateTime) {
  const std::string lt = longText, dt = dateTime;
  return {
      "ALTER TABLE FolderInfo ADD Regnum int null",
      "ALTER TABLE DocumentInfo ADD Verdict " + lt + " null",
      "ALTER TABLE DocumentInfo ADD Category int null",
      "ALTER TABLE DocumentInfo ADD DocumentType varchar(255) null",
      "ALTER TABLE DocumentInfo ADD Sender varchar(255) null",
      "ALTER TABLE DocumentInfo ADD SenderDate " + dt + " null",
      "ALTER TABLE DocumentInfo ADD SenderRegNum varchar(255) null",
      "ALTER TABLE DocumentInfo ADD PageCount int null",
      "ALTER TABLE DocumentInfo ADD CopyCount int null",
      "ALTER TABLE DocumentInfo ADD MasterDocRegNum varchar(255) null",
      "ALTER TABLE DocumentInfo ADD Residence varchar(255) null",
      "ALTER TABLE DocumentInfo ADD ReplyDocRegNum varchar(255) null",
      "ALTER TABLE DocumentInfo ADD ReplyDocReceiveDate " + dt + " null",
      "ALTER TABLE DocumentInfo ADD OnApproval varchar(255) null",
      "ALTER TABLE DocumentInfo ADD DocumentCodePage varchar(255) null",
      "ALTER TABLE FolderInfo ADD CreationDate " + dt + " null",
      "ALTER TABLE FolderInfo ADD FolderDescr varchar(255)",
      "ALTER TABLE SubVersion ADD CheckOutComment varchar(255) null",
      "ALTER TABLE SubVersion ADD CheckOutDate " + dt + " null",
      "ALTER TABLE SubVersion ADD ReturnDate " + dt + " null",
      "ALTER TABLE UserGroupInfo ADD SignPassword varchar(255) null",
      "ALTER TABLE UserGroupInfo ADD PagerNum varchar(255) null",
      "ALTER TABLE UserGroupInfo ADD PagerCompanyName varchar(255) null",
      "ALTER TABLE UserGroupInfo ADD PasswordEncrypted int null",
      "ALTER TABLE UserGroupInfo ADD PasswordCreatingDate " + dt + " null",
      "create table TextValues ( Name varchar(255) null, TextValue " + lt + " null )",
      "create index TextValuesInd on TextValues( Name )",
      "ALTER TABLE SubVersion ADD FileVolumePath varchar(255) null",
      "ALTER TABLE SubVersion ADD RecognizeState int null",
      "ALTER TABLE SubVersion ADD RecognizeStrategy int null",
      "ALTER TABLE SubVersion ADD RecognizeUser int null",
      "ALTER TABLE FolderInfo ADD hAuthor int null",
      "ALTER TABLE FolderInfo ADD ShortComment varchar(255) null",
      "ALTER TABLE FolderInfo ADD Created " + dt + " null",
      "ALTER TABLE Tasks ADD TaskVersion int null",
      // Saving a task counts the open tasks of its document by the link, and
      // a document's tasks are listed by it: without the index each scanned
      // every task of the archive.
      "create index TasksLink on Tasks( TaskLink )",
      // The files of destroyed documents until they are removed.
      "create table PendingFileRemoval ( hDocument int null, hSubVersion int null, SubVersionFile varchar(255) null, "
      "FileVolumePath varchar(255) null )",
      // Files no row names any more, kept until their time is over.
      "create table RetiredFile ( SubVersionFile varchar(255) null, FileVolumePath varchar(255) null, "
      "RetiredMinute int null )",
      "create index RetiredFileMinute on RetiredFile( RetiredMinute )",
      // A retired file is looked up by its name, in the notes and in the
      // versions (a row naming it again keeps it), once per file removed:
      // without these each removal scanned both tables.
      "create index RetiredFileName on RetiredFile( SubVersionFile )",
      "create index SubVersionFileName on SubVersion( SubVersionFile )",
      // New stored files about to take their name, until their rows commit.
      "create table UncommittedFile ( SubVersionFile varchar(255) null, FileVolumePath varchar(255) null, "
      "PendingTag varchar(16) null )",
      // The archive's identity, which its storage folders carry too.
      "create table ArchiveIdentity ( Slot int not null primary key, ArchiveId varchar(64) not null )",
      // The storage roots the archive has marked with its identity, by the
      // volume path its rows name them with ('' for the main folder).
      "create table ArchiveRoots ( VolumePath varchar(255) not null primary key )",
  };
}

bool VDBSchemaUpgrade::CheckDatabaseTables(bool quiet) {
  try {
    for (const char* sql : {"SELECT COUNT(*) FROM DocumentInfo", "SELECT COUNT(*) FROM FolderInfo"}) {
      VDBStatement st(m_db.GetConnection());
      st.Prepare(sql);
      int32_t count = 0;
      st.BindCol(1, SQL_C_SLONG, &count, 0);
      st.Execute();
      if (st.Fetch() != 0) return false;
    }
    if (!quiet) m_reporter.Show("Проверка БД завершена успешно.");
    return true;
  } catch (const MyDBException&) {
    return false;  // a table is missing; the caller reports it
  } catch (...) {
    m_reporter.HandleEvent(VLogRecord(LOG_EXCEPTION, "Error while check tables in DB.", ERR_INTERNAL, "", VLOG_HERE));
    return false;
  }
}

bool VDBSchemaUpgrade::IsVersion10Database() {
  try {
    VDBStatement st(m_db.GetConnection());
    st.Prepare("SELECT PasswordEncrypted FROM UserGroupInfo");
    st.Execute();
    return st.Fetch() != 0;
  } catch (const MyDBException&) {
    return true;
  }
}

void VDBSchemaUpgrade::NumberTaskVersions() {
  // Rows saved before versions were numbered count in the order of their
  // times; rows of one task saved within one second share a number, so the
  // unique index then stays away and those versions are both current, as
  // they were before.
  ExecIgnoringErrors(
      "UPDATE Tasks SET TaskVersion=(SELECT COUNT(*) FROM Tasks t2 WHERE t2.hTask=Tasks.hTask AND "
      "t2.TaskModifiedTime<Tasks.TaskModifiedTime)+1 WHERE TaskVersion IS NULL");
  ExecIgnoringErrors("CREATE UNIQUE INDEX TasksVersion ON Tasks (hTask, TaskVersion)");
}

bool VDBSchemaUpgrade::ExecIgnoringErrors(const std::string& sql) {
  try {
    VDBStatement st(m_db.GetConnection());
    st.ExecDirect(sql.c_str());
    return true;
  } catch (const MyDBException&) {
    return false;
  }
}

void VDBSchemaUpgrade::UpgradeDatabaseSchema() {
  try {
    bool version10 = IsVersion10Database();
    // PostgreSQL knows no "datetime": a PostgreSQL connection takes the
    // other form whatever "DB type" says, so an old database is still
    // brought up to date.
    const char* dateTime = VSqlDialect::DateTimeType();
    {
      VDBConnection* c = m_db.GetConnection();
      if (c->IsPostgreSQL()) dateTime = "timestamp";
      c->Release();
    }
    for (const std::string& sql : SchemaStatements(VSqlDialect::LongTextType(), dateTime)) ExecIgnoringErrors(sql);
    NumberTaskVersions();
    try {
      VSearchFold::Upgrade(m_db);
    } catch (const MyDBException& error) {
      // The searches would miss the rows left without their folded copies.
      m_reporter.HandleEvent(VLogRecord(LOG_ERROR, error.what(), ERR_DATABASE, "", VLOG_HERE));
    }

    VSQLString requeue("UPDATE SubVersion SET RecognizeState=");
    requeue.AppendLong(1).AppendText(" WHERE RecognizeState=2");
    ExecIgnoringErrors(requeue.str());
    if (ExecScalarInt(m_db, "SELECT COUNT(*) FROM RONMove") == 0)
      ExecIgnoringErrors("INSERT INTO RONMove SELECT * FROM ROND");
    if (version10) {
      m_reporter.Show("Корректировка БД версии 1.0.");
      ExecIgnoringErrors("UPDATE SubVersion SET FileCRC = 0");
      ExecIgnoringErrors("update subversion set indexing=0");
    }
  } catch (const MyDBException&) {
    // Taking a connection failed: the upgrade ends here, unreported.
  }
}
