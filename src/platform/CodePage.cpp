#include "platform/CodePage.h"

#include <iconv.h>
#include <strings.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct CodePageName {
  const char* longName;
  const char* standardName;
  const char* shortName;
};

constexpr CodePageName kNames[kCodePageCount] = {
    {"Windows (CP1251)", "Windows-1251", "WIN"}, {"DOS (CP866)", "IBM866", "DOS"},
    {"KOI (KOI8-R)", "KOI8-R", "KOI"},           {"MAC (apple)", "x-mac-cyrillic", "MAC"},
    {"ISO (ISO-8859-5)", "ISO-8859-5", "ISO"},
};

using Row = std::array<uint8_t, 128>;

// The to-pivot rows, one per source code page 0..3: byte 0x80+i of the source
// becomes row[i] of ISO-8859-5. Letters map as the published code pages map
// them; the characters ISO-8859-5 lacks (box drawing, punctuation, the
// no-break space among them) sit on codes the pivot leaves free. These are the
// tables the archive's text companions, keywords and snippets were made with,
// so they are fixed here rather than derived from a charset library (which
// places 30 to 60 of those characters differently).
constexpr const char* kToPivotHex[kCodePagePivot] = {
    "a2a383f39e819f848586a987aaacabaff29a9b9c9d8098998c82f989fafcfbff88aefea88f968afda190a4a0918e92a78d93a6f69794958b"
    "f1f0f4adf8a5f5f7b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
    "e0e1e2e3e4e5e6e7e8e9eaebecedeeef",
    "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf818a8b9197f3f5a0"
    "a587959e9cabaa939a9998969f92aff29d808482899485f9faf6f8a9a8a2adfcfb9b83ff90a6a386e0e1e2e3e4e5e6e7e8e9eaebecedeeef"
    "a1f1a4f4a7f7aefe8dacfd8ef08f8c88",
    "9f9183939a9b9697989992868fffa6a3818a8ba78cac8efef4a488f78df0fdae9495a2f1ad80a5a09ea8a99daaab9caff289f3a1f587f6f8"
    "82f9fa84fbfc8590eed0d1e6d4d5e4d3e5d8d9dadbdcdddedfefe0e1e2e3d6d2ecebd7e8ede9e7eaceb0b1c6b4b5c4b3c5b8b9babbbcbdbe"
    "bfcfc0c1c2c3b6b2cccbb7c8cdc9c7ca",
    "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf9f8d9683fd8095a6929082a2f284a3f385938789f69497a8"
    "a4f4a7f7a9f9aafaf8a5918e8b8c86a0ad8188abfbacfcf598999c9d9a9b8a9eaefeaffff0a1f1efd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
    "e0e1e2e3e4e5e6e7e8e9eaebecedee8f",
};

constexpr uint8_t HexNibble(char c) {
  return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
}

constexpr Row ParseRow(const char* hex) {
  Row row{};
  for (int i = 0; i < 128; ++i) row[i] = static_cast<uint8_t>(HexNibble(hex[2 * i]) << 4 | HexNibble(hex[2 * i + 1]));
  return row;
}

// A row must be a permutation of 0x80..0xFF for the re-coding to be lossless.
constexpr bool IsPermutation(const Row& row) {
  bool seen[128] = {};
  for (uint8_t b : row) {
    if (b < 0x80 || seen[b - 0x80]) return false;
    seen[b - 0x80] = true;
  }
  return true;
}

static_assert(IsPermutation(ParseRow(kToPivotHex[0])) && IsPermutation(ParseRow(kToPivotHex[1])) &&
              IsPermutation(ParseRow(kToPivotHex[2])) && IsPermutation(ParseRow(kToPivotHex[3])));

struct Tables {
  // toPivot[k] and its inverse fromPivot[k]; row 4 of each is the identity.
  Row toPivot[kCodePageCount];
  Row fromPivot[kCodePageCount];
  // Detection: letter classes of the pivot bytes and the pair weights.
  uint8_t firstClass[256];
  uint8_t secondClass[256];
  uint8_t weights[115][30];
};

// Letter classes: 1..32 the small letters а..я of the pivot (ё counts as е),
// 33..64 the capitals, 65 Latin letters, 0 everything else.
constexpr int kLatin = 65;

void SetWeight(Tables& t, int first, int second, int w) {
  uint8_t& b = t.weights[first][second / 4];
  int shift = 2 * (second % 4);
  b = static_cast<uint8_t>((b & ~(3 << shift)) | (w << shift));
}

void BuildDetection(Tables& t) {
  memset(t.firstClass, 0, sizeof t.firstClass);
  memset(t.weights, 0, sizeof t.weights);
  for (int b = 0; b < 256; ++b) {
    uint8_t c = 0;
    if (b >= 0xD0 && b <= 0xEF)
      c = static_cast<uint8_t>(b - 0xD0 + 1);
    else if (b >= 0xB0 && b <= 0xCF)
      c = static_cast<uint8_t>(b - 0xB0 + 33);
    else if (b == 0xF1)
      c = 6;  // ё
    else if (b == 0xA1)
      c = 38;  // Ё
    else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))
      c = kLatin;
    t.firstClass[b] = c;
  }
  memcpy(t.secondClass, t.firstClass, sizeof t.secondClass);

  for (int f = 1; f <= 64; ++f) {
    for (int s = 1; s <= 64; ++s) {
      bool fSmall = f <= 32, sSmall = s <= 32;
      int w;
      if (fSmall && sSmall)
        w = 1;
      else if (!fSmall && sSmall)
        w = 1;  // a capitalised word
      else if (!fSmall && !sSmall)
        w = 0;  // capitals only: no evidence
      else
        w = 3;  // small then capital: unlikely
      SetWeight(t, f, s, w);
    }
    SetWeight(t, f, kLatin, 3);
    SetWeight(t, kLatin, f, 3);
  }
  // Frequent Russian letter pairs weigh more; pairs that never occur in
  // Russian words weigh -10. The pairs are written in the pivot code page.
  static const char* const kFrequent[] = {
      "ст", "но", "то", "на", "ен", "ов", "ни", "ра", "во", "ко", "ро", "ал", "ет", "по", "пр", "ре", "ли", "ос", "ер",
      "ка", "не", "го", "ла", "ор", "од", "та", "ва", "ил", "ат", "ло", "ак", "ан", "ое", "ел", "де", "ит", "ес", "ол",
      "ть", "ти", "ый", "ий", "ом", "ем", "ны", "ск", "он", "ие", "ся", "вс", "мо", "за", "ма", "ви", "ик"};
  static const char* const kNever[] = {"ъъ", "ьь", "ыы", "йй", "ьъ", "ъь", "ьы", "ыь", "аь", "еь", "иь",
                                       "оь", "уь", "эь", "юь", "яь", "аъ", "еъ", "иъ", "оъ", "уъ", "ыъ",
                                       "эъ", "юъ", "яъ", "жы", "шы", "щы", "чы", "жя", "шя", "щя", "чю",
                                       "щю", "жю", "шю", "йь", "йъ", "ъы", "эы", "ьй", "ъй"};
  auto pivotPair = [](const char* pair, int& f, int& s) {
    // The literals above are Windows-1251 at run time; carry them to the
    // pivot with the static table of small letters (а..я are 0xE0..0xFF in
    // Windows-1251 and 0xD0..0xEF in ISO-8859-5).
    uint8_t a = static_cast<uint8_t>(pair[0]), b = static_cast<uint8_t>(pair[1]);
    f = a >= 0xE0 ? a - 0xE0 + 1 : 0;
    s = b >= 0xE0 ? b - 0xE0 + 1 : 0;
  };
  for (const char* p : kFrequent) {
    int f, s;
    pivotPair(p, f, s);
    if (f > 0 && s > 0) SetWeight(t, f, s, 2);
  }
  for (const char* p : kNever) {
    int f, s;
    pivotPair(p, f, s);
    if (f > 0 && s > 0) SetWeight(t, f, s, 3);
  }
}

const Tables& GetTables() {
  static const Tables* tables = [] {
    auto* t = new Tables;
    for (int k = 0; k < kCodePageCount; ++k) {
      for (int i = 0; i < 128; ++i) t->toPivot[k][i] = static_cast<uint8_t>(0x80 + i);
      if (k != kCodePagePivot) t->toPivot[k] = ParseRow(kToPivotHex[k]);
      for (int i = 0; i < 128; ++i) t->fromPivot[k][t->toPivot[k][i] - 0x80] = static_cast<uint8_t>(0x80 + i);
    }
    BuildDetection(*t);
    return t;
  }();
  return *tables;
}

int Weight(const Tables& t, uint8_t first, uint8_t second) {
  int f = t.firstClass[first], s = t.secondClass[second];
  int w = (t.weights[f][s / 4] >> (2 * (s % 4))) & 3;
  return w == 3 ? -10 : w;
}

}  // namespace

int FindCodePage(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kCodePageCount; ++i) {
    if (strcasecmp(name, kNames[i].standardName) == 0 || strcasecmp(name, kNames[i].longName) == 0 ||
        strcasecmp(name, kNames[i].shortName) == 0)
      return i;
  }
  return -1;
}

int DetectCodePage(const std::string& text) {
  if (text.size() < 3) return -1;
  const Tables& t = GetTables();
  long best = 0;
  int bestIndex = -1;
  for (int k = 0; k < kCodePageCount; ++k) {
    const Row& row = t.toPivot[k];
    long score = 0;
    auto pivot = [&](unsigned char c) -> uint8_t { return c >= 0x80 ? row[c - 0x80] : c; };
    uint8_t prev = pivot(static_cast<unsigned char>(text[0]));
    for (size_t i = 1; i < text.size(); ++i) {
      uint8_t cur = pivot(static_cast<unsigned char>(text[i]));
      score += Weight(t, prev, cur);
      prev = cur;
    }
    if (bestIndex < 0 || score > best) {
      best = score;
      bestIndex = k;
    }
  }
  return bestIndex;
}

bool ReadsAsRussian(const std::string& text, int index, long* score) {
  if (index < 0 || index >= kCodePageCount) return false;
  const Tables& t = GetTables();
  const Row& row = t.toPivot[index];
  auto pivot = [&](unsigned char c) -> uint8_t { return c >= 0x80 ? row[c - 0x80] : c; };
  size_t high = 0, letters = 0;
  long weight = 0;
  uint8_t prev = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const uint8_t cur = pivot(c);
    if (c >= 0x80) {
      ++high;
      const uint8_t letterClass = t.firstClass[cur];
      if (letterClass >= 1 && letterClass <= 64) ++letters;
    }
    if (i > 0) weight += Weight(t, prev, cur);
    prev = cur;
  }
  if (score != nullptr) *score = weight;
  return high > 0 && letters * 2 >= high && weight > 0 && static_cast<size_t>(weight) * 4 >= letters;
}

int ConvertCodePage(std::string& text, int target, int source) {
  if (target < 0 || target >= kCodePageCount || source < -1 || source >= kCodePageCount) return -1;
  if (source == -1) {
    source = DetectCodePage(text);
    if (source < 0) return -1;
  }
  if (source == target) return source;
  const Tables& t = GetTables();
  const Row& in = t.toPivot[source];
  const Row& out = t.fromPivot[target];
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) c = static_cast<char>(out[in[u - 0x80] - 0x80]);
  }
  return source;
}

bool HasHighBytes(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
  return false;
}

std::string ConvertCharset(const std::string& text, const char* from, const char* to) {
  if (text.empty() || from == nullptr || to == nullptr) return text;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  // The replacement goes through its own converter, so it is valid in `to`
  // (a '?' in UTF-16 is two bytes).
  std::string question;
  iconv_t qcd = iconv_open(to, "ASCII");
  if (qcd != reinterpret_cast<iconv_t>(-1)) {
    char q = '?';
    char* qPtr = &q;
    size_t qLeft = 1;
    char qBuf[8];
    char* qOut = qBuf;
    size_t qOutLeft = sizeof qBuf;
    if (iconv(qcd, &qPtr, &qLeft, &qOut, &qOutLeft) != static_cast<size_t>(-1)) question.assign(qBuf, qOut - qBuf);
    iconv_close(qcd);
  }
  const bool fromUtf8 = strcasecmp(from, "UTF-8") == 0;

  std::string out;
  out.reserve(text.size() * 2);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buf[1024];
  while (inLeft > 0) {
    char* outPtr = buf;
    size_t outLeft = sizeof buf;
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buf, outPtr - buf);
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // Unknown or unmappable input: write the replacement and skip one source
    // character (for a UTF-8 source the whole sequence, continuation bytes too).
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out += question;
    size_t skip = 1;
    if (fromUtf8)
      while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
    in += skip;
    inLeft -= skip;
  }
  iconv_close(cd);
  return out;
}

namespace {

// The UTF-8 form of each Windows-1251 byte 0x80..0xFF, and the byte of each
// UTF-16 unit, made once with iconv: the database boundary and the text
// readers convert every text, so a table lookup is worth it.
struct Utf8Tables {
  std::string forward[128];
  // Whether byte 0x80 + i is a character (its forward form is no stand-in).
  bool defined[128] = {};
  // Windows-1251 byte of every unit from 0x80 up; 0 when it has none.
  std::array<char, 0x10000> backward{};
  Utf8Tables() {
    for (int i = 0; i < 128; ++i) {
      forward[i] = ConvertCharset(std::string(1, static_cast<char>(0x80 + i)), "CP1251", "UTF-8");
      const std::string& u = forward[i];
      defined[i] = u.size() > 1;
      uint32_t cp = 0;
      if (u.size() == 2)
        cp = ((u[0] & 0x1Fu) << 6) | (u[1] & 0x3Fu);
      else if (u.size() == 3)
        cp = ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
      if (cp >= 0x80 && cp < backward.size()) backward[cp] = static_cast<char>(0x80 + i);
    }
  }
  char FromUnicode(uint32_t cp) const {
    if (cp < 0x80) return static_cast<char>(cp);
    char c = cp < backward.size() ? backward[cp] : 0;
    return c != 0 ? c : '?';
  }
};

const Utf8Tables& GetUtf8Tables() {
  static const Utf8Tables tables;
  return tables;
}

}  // namespace

namespace {

const char* DoubleByteCharset(int codePage) {
  switch (codePage) {
    case 932:
      return "CP932";
    case 936:
      return "CP936";
    case 949:
      return "CP949";
    case 950:
      return "CP950";
    case 1361:
      return "JOHAB";
    default:
      return nullptr;
  }
}

// Every pair of one double-byte code page in Windows-1251, by lead << 8 | trail.
using PairTable = std::array<char, 65536>;

std::unique_ptr<PairTable> MakePairTable(int codePage) {
  auto table = std::make_unique<PairTable>();
  table->fill('?');
  iconv_t cd = iconv_open("UTF-16LE", DoubleByteCharset(codePage));
  if (cd == reinterpret_cast<iconv_t>(-1)) return table;
  for (int lead = 0x80; lead < 0x100; ++lead) {
    if (!IsDoubleByteLead(codePage, static_cast<unsigned char>(lead))) continue;
    for (int trail = 0x40; trail < 0x100; ++trail) {
      char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char* in = pair;
      size_t inLeft = 2;
      char unit[8];
      char* out = unit;
      size_t outLeft = sizeof unit;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // A pair that is no character, or one that is two, stays '?'.
      if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 || out - unit != 2)
        continue;
      const auto u = static_cast<char16_t>(static_cast<unsigned char>(unit[0]) | static_cast<unsigned char>(unit[1]) << 8);
      const char c = Utf16UnitToWin1251(u);
      (*table)[static_cast<size_t>(lead << 8 | trail)] = c == '\0' ? '?' : c;
    }
  }
  iconv_close(cd);
  return table;
}

}  // namespace

bool IsDoubleByteCodePage(int codePage) {
  return DoubleByteCharset(codePage) != nullptr;
}

bool IsDoubleByteLead(int codePage, unsigned char b) {
  switch (codePage) {
    case 932:
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950:
      return b >= 0x81 && b <= 0xFE;
    case 1361:
      return (b >= 0x84 && b <= 0xD3) || (b >= 0xD8 && b <= 0xDE) || (b >= 0xE0 && b <= 0xF9);
    default:
      return false;
  }
}

char DoubleByteToWin1251(int codePage, unsigned char lead, unsigned char trail) {
  const char* charset = DoubleByteCharset(codePage);
  if (charset == nullptr || !IsDoubleByteLead(codePage, lead)) return '?';
  static std::mutex mutex;
  static std::unique_ptr<PairTable> tables[5];  // made once each, never freed while in use
  const int slot = codePage == 932 ? 0 : codePage == 936 ? 1 : codePage == 949 ? 2 : codePage == 950 ? 3 : 4;
  const PairTable* table;
  {
    std::scoped_lock lock(mutex);
    if (!tables[slot]) tables[slot] = MakePairTable(codePage);
    table = tables[slot].get();
  }
  return (*table)[static_cast<size_t>(lead << 8 | trail)];
}

char Utf16UnitToWin1251(char16_t unit) {
  return GetUtf8Tables().FromUnicode(unit);
}

std::string Utf16ToWin1251(const char16_t* units, size_t count) {
  std::string out;
  if (units == nullptr) return out;
  const Utf8Tables& t = GetUtf8Tables();
  out.resize(count);
  for (size_t i = 0; i < count; ++i) out[i] = t.FromUnicode(units[i]);
  return out;
}

std::string Win1251ToUtf8(const std::string& text) {
  if (!HasHighBytes(text.data(), text.size())) return text;
  const Utf8Tables& t = GetUtf8Tables();
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80)
      out += c;
    else
      out += t.forward[u - 0x80];
  }
  return out;
}

size_t FindNonWin1251Byte(const char* text, size_t length) {
  const Utf8Tables* t = nullptr;
  for (size_t i = 0; i < length; ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x80) continue;
    if (t == nullptr) t = &GetUtf8Tables();
    if (!t->defined[u - 0x80]) return i;
  }
  return length;
}

std::string Utf8ToWin1251(const std::string& text) {
  if (!HasHighBytes(text.data(), text.size())) return text;
  const Utf8Tables& t = GetUtf8Tables();
  std::string out;
  out.reserve(text.size());
  size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool whole = len != 0 && i + len <= n;
    for (size_t k = 1; whole && k < len; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!whole) {  // a broken sequence: one '?' per stray byte
      out += '?';
      ++i;
      continue;
    }
    uint32_t cp = len == 2   ? ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu)
                  : len == 3 ? ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu)
                             : ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
                                   (text[i + 3] & 0x3Fu);
    out += cp < 0x80 ? '?' : t.FromUnicode(cp);  // an overlong form is broken
    i += len;
  }
  return out;
}

bool IsValidUtf8(const std::string& text) {
  size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

void PrepareConversions() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)GetTables();
    (void)GetUtf8Tables();
    for (const int codePage : {932, 936, 949, 950, 1361})
      for (int lead = 0x81; lead <= 0xFE; ++lead)
        if (IsDoubleByteLead(codePage, static_cast<unsigned char>(lead))) {
          (void)DoubleByteToWin1251(codePage, static_cast<unsigned char>(lead), 0x40);
          break;
        }
    // One converter of each kept open keeps its module loaded.
    static std::vector<iconv_t> kept;
    for (const char* charset : {"CP1251", "CP1252", "CP866", "CP855", "KOI8-R", "KOI8-U", "ISO-8859-5", "MACCYRILLIC",
                                "ISO-8859-1", "UTF-16", "UTF-16LE", "UTF-16BE", "UTF-32", "CP932", "CP936", "CP949",
                                "CP950", "JOHAB", "GB18030", "BIG5", "EUC-JP", "SHIFT_JIS", "ISO-2022-JP"}) {
      const iconv_t cd = iconv_open("UTF-8", charset);
      if (cd != reinterpret_cast<iconv_t>(-1)) kept.push_back(cd);
    }
  });
}
