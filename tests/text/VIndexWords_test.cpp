#include "text/VIndexWords.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/CodePage.h"

namespace {

std::vector<std::pair<uint32_t, std::string>> Words(const std::string& text) {
  std::vector<std::pair<uint32_t, std::string>> words;
  VIndexWords::ForEachWord(text,
                           [&](uint32_t offset, const std::string& folded) { words.emplace_back(offset, folded); });
  return words;
}

}  // namespace

TEST(VIndexWords, WordsKeepTheirOffsetsInTheWindows1251Text) {
  // Offsets count Windows-1251 bytes, one per character, whatever the UTF-8
  // forms of the words take.
  const std::string text = "  Договор №7, CONTRACT-ёлка;µs\r\nЁЖ";
  const auto words = Words(text);
  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {2, Win1251ToUtf8("договор")}, {11, "7"},         {14, "contract"},
      {23, Win1251ToUtf8("елка")},   {28, "\xC2\xB5s"}, {32, Win1251ToUtf8("еж")},
  };
  EXPECT_EQ(words, expected);
  for (const auto& [offset, folded] : words) {
    EXPECT_TRUE(VIndexWords::IsWordByte(static_cast<unsigned char>(text[offset]))) << offset;
    EXPECT_TRUE(offset == 0 || !VIndexWords::IsWordByte(static_cast<unsigned char>(text[offset - 1]))) << offset;
  }
  EXPECT_TRUE(Words(std::string(VIndexWords::kMaxWordBytes + 1, 'a')).empty()) << "overlong words are skipped";
  EXPECT_TRUE(Words(" .,;-\t\r\n").empty());
}

TEST(VIndexWords, WordFormsOfEitherLanguageShareTheirTerm) {
  VIndexWords::Stemmer stemmer;
  const auto term = [&](const char* word) { return stemmer.Term(VIndexWords::Fold(word)); };
  const std::vector<std::vector<const char*>> families = {
      {"поставка", "ПОСТАВКИ", "Поставкой", "поставку"},
      {"договор", "Договора", "ДОГОВОРАМИ"},
      {"ёлка", "ЕЛКИ", "Ёлкой"},
      {"delivery", "DELIVERIES"},
      {"contract", "Contracts", "CONTRACTED"},
  };
  for (const auto& family : families) {
    for (const char* word : family) EXPECT_EQ(term(word), term(family[0])) << word;
  }
  EXPECT_NE(term("поставка"), term("договор"));
  EXPECT_EQ(term("contract").rfind(VIndexWords::kStemPrefix, 0), 0u);
}
