/*
 * Runs a query and returns the first column of its first row as a 32-bit value, turning a database
 * exception into a logged failure and a result of 0.
 */
#include "db/ExecScalarInt.h"

#include <cstdint>

#include "base/ErrorCodes.h"
#include "db/MyDBException.h"
#include "base/ErrorText.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "base/VControllableThread.h"
#include "base/VLogRecord.h"

namespace {

template <typename Text>
long Run(VDB& db, const Text& sql, const char* readable) {
  int32_t value = 0;
  try {
    VDBStatement st(db.GetConnection());
    st.Prepare(sql);
    st.BindCol(1, SQL_C_SLONG, &value, 0);
    st.Execute();
    // A nonzero Fetch result means no row, and the result is then 0.
    if (st.Fetch() != 0) value = 0;
  } catch (const MyDBException&) {
    // Without a current controllable thread the failure goes unreported.
    if (VControllableThread* t = VControllableThread::Current()) {
      t->HandleEvent(VLogRecord(LOG_EXCEPTION, GetErrorText(ERR_DATABASE).c_str(), ERR_DATABASE, readable, VLOG_HERE));
    }
    return 0;
  }
  return value;
}

}  // namespace

long ExecScalarInt(VDB& db, const char* sql) {
  return Run(db, sql, sql);
}
long ExecScalarInt(VDB& db, const VSQLString& sql) {
  return Run(db, sql, sql.c_str());
}
