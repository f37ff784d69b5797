#include "base/ErrorText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "support/DbTestEnv.h"

namespace {
long TestLanguage(void* language) {
  return *static_cast<long*>(language);
}
}  // namespace

TEST(ErrorText, ThreeLanguagesAndTheDefault) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  long language = 0;
  SetThreadLanguageProvider(&TestLanguage, &language);
  struct Case {
    long language;
    long code;
    const char* text;
  } cases[] = {{0, 802, "Database initialisation failed"},
               {1, 802, "Ошибка инициализации базы данных"},
               {2, 1, "Ошибка при работе с базой данных"},
               {7, 803, "The database connection pool is exhausted"},
               {1, 999999, "Нет описания ошибки"}};
  for (const auto& c : cases) {
    language = c.language;
    std::string out;
    EXPECT_EQ(GetErrorText(c.code, &out), c.text) << c.code;
    EXPECT_EQ(out, c.text);
  }
  // A changed file takes effect at once; an over-long text is cut at 254.
  std::ofstream(dir.File("errmsg.ini")) << "[ErrEnglish]\n802=" << std::string(300, 'x') << "\n";
  language = 0;
  EXPECT_EQ(GetErrorText(802), std::string(254, 'x'));
  SetThreadLanguageProvider(nullptr, nullptr);
}

TEST(ErrorText, TheFileIsReadOnceAndAgainOnlyWhenItChanges) {
  TestServerDir dir{DKSRV_SOURCE_DIR};
  const std::string file = dir.File("errmsg.ini");
  std::ofstream(file) << "[ErrEnglish]\n802=first\n";
  EXPECT_EQ(GetErrorTextForLanguage(802, 0), "first");
  const unsigned long reads = ErrorTextFileReads();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(GetErrorTextForLanguage(802, 0), "first");
    ASSERT_EQ(GetErrorTextForLanguage(1, 1), "Нет описания ошибки");
  }
  EXPECT_EQ(ErrorTextFileReads(), reads);

  struct Change {
    const char* what;
    std::function<void()> make;
    const char* text;  // of 802 afterwards
  } changes[] = {
      {"rewritten in place", [&] { std::ofstream(file) << "[ErrEnglish]\n802=second text\n"; }, "second text"},
      {"replaced by another file",
       [&] {
         std::ofstream(file + ".new") << "[errenglish]\n802 = third\n";
         std::rename((file + ".new").c_str(), file.c_str());
       },
       "third"},
      {"removed", [&] { std::remove(file.c_str()); }, "Нет описания ошибки"},
      {"back again", [&] { std::ofstream(file) << "[ErrEnglish]\n802=fourth\n"; }, "fourth"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    EXPECT_EQ(GetErrorTextForLanguage(802, 0), change.text);
    EXPECT_EQ(GetErrorTextForLanguage(802, 0), change.text);
  }
}
