#include "text/VTextAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "wire/VDocumentFileInfo.h"
#include "text/VTextExtractor.h"

TEST(VTextAnalysis, WordsAreLowerCasedTrimmedAndCounted) {
  VTextAnalysis::WordCounts counts;
  VTextAnalysis::CountWords(counts, "Дом, дом! ДОМ... «кот» ёлка x 'a' 42 [ok] a-b\t'q'");
  VTextAnalysis::WordCounts expected = {{"дом", 3}, {"кот", 1}, {"лка", 1}, {"42", 1}, {"ok", 1}};
  EXPECT_EQ(counts, expected);
}

TEST(VTextAnalysis, Keywords) {
  std::string keywords;
  VTextAnalysis::GetKeywords("Дом дом ДОМ кот", 1, keywords);
  EXPECT_EQ(keywords, "дом");
  VTextAnalysis::GetKeywords("Дом дом ДОМ кот", 5, keywords);
  EXPECT_EQ(keywords, "дом, кот");  // byte order

  // More than ten times N distinct words: only words seen four times count.
  std::string text;
  for (int i = 0; i < 100; ++i) text += "w" + std::to_string(i) + " ";
  VTextAnalysis::GetKeywords(text, 2, keywords);
  EXPECT_EQ(keywords, "");
  text += "zz zz zz zz yy yy yy yy yy xx xx xx xx xx xx";
  VTextAnalysis::GetKeywords(text, 2, keywords);
  EXPECT_EQ(keywords, "xx, yy");

  VTextAnalysis::GetKeywords(std::string(56, 'a') + " " + std::string(55, 'b'), 5, keywords);
  EXPECT_EQ(keywords, std::string(55, 'b'));
  VTextAnalysis::GetKeywords("", 5, keywords);
  EXPECT_EQ(keywords, "");
}

TEST(VTextAnalysis, Annotation) {
  struct Case {
    std::string text;
    int length;
    std::string expected;
  } cases[] = {
      {"A\t\tB    C", 10, "AB C"},    {"one\r\n\r\n\r\ntwo\nthree\rfour", 40, "one\r\ntwo\r\nthree\r\nfour"},
      {"\r\n\r\nstart", 10, "start"}, {"abcdefgh", 3, "abc"},
      {"ab\r\ncd", 3, "ab"},          {"anything", 0, ""},
  };
  for (const Case& c : cases) {
    std::string annotation = "old";
    VTextAnalysis::GetAnnotation(c.text, c.length, annotation);
    EXPECT_EQ(annotation, c.expected) << c.text;
  }
}

TEST(VTextAnalysis, HitSnippet) {
  const VTextExtractor extractor(".");
  const std::string& delimiters = extractor.GetDelimiters();
  auto snippet = [&](const std::string& text, int position, int characters, int lines) {
    std::string s = "unchanged";
    VTextAnalysis::GetHitSnippet(text, position, s, characters, lines, delimiters);
    return s;
  };
  EXPECT_EQ(snippet("alpha beta gamma", 6, 8, 8), " {10}{u}{b}beta{n}");
  EXPECT_EQ(snippet("alpha beta gamma", -1, 8, 8), "alpha");
  EXPECT_EQ(snippet("alpha beta gamma", 6, 100, 8), "alpha {10}{u}{b}beta{n} gamma");
  EXPECT_EQ(snippet("l1\nl2\nl3\nhit\nl5\nl6\nl7", 9, 100, 4), "\nl3\n{10}{u}{b}hit{n}\nl5\nl6");
  EXPECT_EQ(snippet("Договор поставки", 8, 100, 8), "Договор {10}{u}{b}поставки{n}");
  // A word that starts one character before the window goes, even after a
  // blank; the text's first word inside the window (above) stays.
  EXPECT_EQ(snippet("one two three hit four", 14, 12, 8), " {10}{u}{b}hit{n} four");
  EXPECT_EQ(snippet("", 0, 8, 8), "unchanged");
  // A stale companion: positions the text does not have show its start.
  for (int position : {16, 1000000, -2, -1000000})
    EXPECT_EQ(snippet("alpha beta gamma", position, 100, 8), "alpha beta gamma") << position;
  // A hit word longer than the snippet is cut to it; with no size asked
  // the word is whole; odd sizes stay inside the text.
  EXPECT_EQ(snippet("x " + std::string(50, 'w') + " y", 2, 4, 0), "{10}{u}{b}wwww{n}");
  EXPECT_EQ(snippet("x " + std::string(50, 'w') + " y", 2, 0, 8), "{10}{u}{b}" + std::string(50, 'w') + "{n}");
  EXPECT_EQ(snippet("ab", 1, -7, -3), "{10}{u}{b}b{n}");
  EXPECT_EQ(snippet("ab abc", 3, 3, 8), " {10}{u}{b}abc{n}");
  // One word of 32 MiB: a snippet of the asked size, whatever the lines.
  const std::string huge(32u << 20, 'w');
  for (const int characters : {640, 80, 1})
    EXPECT_EQ(snippet(huge, 0, characters, 8), "{10}{u}{b}" + std::string(static_cast<size_t>(characters), 'w') + "{n}");
}

// A hit word longer than the snippet is cut inside its mark and is the whole
// snippet (no rest of the word after the mark, no blank before it, whatever
// the lines); a word that fits is whole; a size of 0 or less asks for the
// whole word, up to kLongestHitWord; a line cap that stops inside a CR LF
// leaves no CR behind it.
TEST(VTextAnalysis, AHitWordIsCutInsideItsMarkOrShownWhole) {
  const VTextExtractor extractor(".");
  const std::string& delimiters = extractor.GetDelimiters();
  const std::string text = "Жили-были \x85 кот котик котенок котеночек \x85 и гиппопотам.";
  const std::string huge = "a " + std::string(5000, 'w') + " b";
  struct Case {
    const std::string& text;
    const char* word;
    int characters;
    std::string expected;  // with lines 0 and 3 alike
  } cases[] = {
      {text, "котенок", 5, "котен"},
      {text, "котенок", 6, "котено"},
      {text, "котеночек", 7, "котеноч"},
      {text, "котеночек", 8, "котеноче"},
      {text, "кот", 2, "ко"},
      {text, "гиппопотам", 5, "гиппо"},
      {text, "котенок", 0, "котенок"},
      {text, "гиппопотам", -1, "гиппопотам"},
      {huge, "w", 0, std::string(VTextAnalysis::kLongestHitWord, 'w')},
  };
  for (const Case& c : cases) {
    const int position = static_cast<int>(c.text.find(std::string(" ") + c.word) + 1);
    for (const int lines : {0, 3}) {
      std::string s = "unchanged";
      VTextAnalysis::GetHitSnippet(c.text, position, s, c.characters, lines, delimiters);
      EXPECT_EQ(s, "{10}{u}{b}" + c.expected + "{n}") << c.word << "/" << c.characters << ", lines " << lines;
      std::string windowed = "unchanged";
      VTextAnalysis::GetHitSnippet(VTextAnalysis::WindowAround(c.text, position, c.characters), windowed, c.characters,
                                   lines, delimiters);
      EXPECT_EQ(windowed, s) << c.word << "/" << c.characters << ", lines " << lines;
    }
  }
  // A word that fits is whole, with what surrounds it.
  std::string s;
  VTextAnalysis::GetHitSnippet(text, static_cast<int>(text.find(" кот ") + 1), s, 5, 0, delimiters);
  EXPECT_EQ(s, "{10}{u}{b}кот{n}");
  VTextAnalysis::GetHitSnippet(text, static_cast<int>(text.find("котенок")), s, 20, 3, delimiters);
  EXPECT_EQ(s, " котик {10}{u}{b}котенок{n}");
  // The line ends where the next line's word is dropped: a CR LF text gives
  // the LF text's snippet, not a CR parted from its LF.
  for (const std::string& broken : {std::string("кот\r\nкотик котенок"), std::string("кот\nкотик котенок")}) {
    VTextAnalysis::GetHitSnippet(broken, 0, s, 40, 0, delimiters);
    EXPECT_EQ(s, "{10}{u}{b}кот{n}") << (broken[3] == '\r' ? "CR LF" : "LF");
  }
}

// The window cut around a hit gives the snippet of the whole text, at every
// position of texts with words, lines and runs of breaks, for sizes small
// and large: the snippet never looks past the window.
TEST(VTextAnalysis, ASnippetOfTheWindowAroundTheHitIsTheWholeTextsSnippet) {
  const VTextExtractor extractor(".");
  const std::string& delimiters = extractor.GetDelimiters();
  std::mt19937 random(7);
  std::vector<std::string> texts = {"alpha beta gamma", "l1\nl2\nl3\nhit\nl5\nl6\nl7", "x", ""};
  const std::vector<std::string> pieces = {"слово", " ", "\n", "\r\n", "a", "bb", ", ", std::string(30, 'z')};
  for (int t = 0; t < 6; ++t) {
    std::string text;
    const int count = 20 + t * 40;
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    texts.push_back(text + std::string(static_cast<size_t>(t * 15), 'q'));
  }
  const struct {
    int characters, lines;
  } sizes[] = {{8, 8}, {1, 8}, {0, 0}, {-7, -3}, {13, 1}, {40, 2}, {640, 8}, {100, 1000}};
  for (const std::string& text : texts) {
    for (int position = -2; position <= static_cast<int>(text.size()) + 1; ++position) {
      for (const auto& size : sizes) {
        std::string whole = "unchanged", windowed = "unchanged";
        VTextAnalysis::GetHitSnippet(text, position, whole, size.characters, size.lines, delimiters);
        VTextAnalysis::GetHitSnippet(VTextAnalysis::WindowAround(text, position, size.characters), windowed,
                                     size.characters, size.lines, delimiters);
        ASSERT_EQ(windowed, whole) << "text " << text << " at " << position << " size " << size.characters;
      }
    }
  }
}

TEST(VTextAnalysis, TextStatistics) {
  struct Case {
    std::string text;
    int pages, paragraphs, lines, characters, words;
  } cases[] = {
      {"", 0, 0, 0, 0, 0},
      {std::string(81, 'a'), 1, 0, 1, 81, 1},
      {std::string(40, '\n'), 2, 40, 40, 40, 0},
      {"one two\nthree, three", 1, 1, 1, 20, 4},
  };
  for (const Case& c : cases) {
    VDocumentFileInfo info;
    VTextAnalysis::GetTextStatistics(c.text, info);
    EXPECT_EQ(+info.DFIPages, c.pages) << c.text;
    EXPECT_EQ(+info.DFIParagraphs, c.paragraphs) << c.text;
    EXPECT_EQ(+info.DFILines, c.lines) << c.text;
    EXPECT_EQ(+info.DFIChars, c.characters) << c.text;
    EXPECT_EQ(+info.DFIWords, c.words) << c.text;
    EXPECT_EQ(+info.DFISlides, -1);
  }
}

TEST(VTextAnalysis, Similarity) {
  EXPECT_TRUE(VTextAnalysis::GetSimilarity("aa bb cc dd", "aa bb zz", 0.5));
  EXPECT_FALSE(VTextAnalysis::GetSimilarity("aa bb cc dd", "aa zz", 0.5));
  EXPECT_FALSE(VTextAnalysis::GetSimilarity("", "aa", 0.0));
}

// Keywords and the word count of the statistics follow the word counts of
// CountWords on texts of every byte: mixed case, punctuation at word ends,
// control characters, repeated words of equal counts.
TEST(VTextAnalysis, KeywordsAndWordCountFollowTheWordCounts) {
  std::mt19937 random(7);
  const std::string pieces[] = {"Дом",  "дом", "ДОМ", "Ёлка", "кот,", "(кот)", "Supply", "SUPPLY", "x",  "42",
                                "«ok»", "a-b", "--",  "w1",   "W1",   "\t",    "\n",     ". ",     "  ", "Ъ"};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 300);
    for (int i = 0; i < length; ++i) {
      if (random() % 8 == 0) {
        text += static_cast<char>(random() % 256);  // any byte
      } else {
        text += pieces[random() % std::size(pieces)];
        if (random() % 3 != 0) text += ' ';
      }
    }
    VTextAnalysis::WordCounts counts;
    VTextAnalysis::CountWords(counts, text);
    for (int count : {1, 3, 30}) {
      // The most frequent words (byte order among equal counts), listed in byte order.
      const bool everyWord = count * 10 >= static_cast<int>(counts.size());
      std::vector<std::pair<std::string, int>> eligible;
      for (const auto& [word, n] : counts)
        if (word.size() <= VTextAnalysis::kMaxKeywordLength && (everyWord || n >= 4)) eligible.emplace_back(word, n);
      std::stable_sort(eligible.begin(), eligible.end(), [](auto& a, auto& b) { return a.second > b.second; });
      eligible.resize(std::min(eligible.size(), static_cast<size_t>(count)));
      std::sort(eligible.begin(), eligible.end());
      std::string expected;
      for (const auto& [word, n] : eligible) expected += (expected.empty() ? "" : ", ") + word;
      std::string keywords;
      VTextAnalysis::GetKeywords(text, count, keywords);
      ASSERT_EQ(keywords, expected) << "round " << round << ", count " << count;
    }
    int words = 0;
    for (const auto& entry : counts) words += entry.second;
    VDocumentFileInfo info;
    VTextAnalysis::GetTextStatistics(text, info);
    ASSERT_EQ(+info.DFIWords, words) << "round " << round;
  }
}
