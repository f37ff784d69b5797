#include "platform/CodePage.h"

#include <iconv.h>
#include <strings.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/VIconv.h"

namespace {

struct CodePageName {
  const char* longName;
  const char* standardName;
  const char* shortName;
  const char* iconvName;
};

constexpr CodePageName kNames[kCodePageCount] = {
    {"Windows (CP1251)", "Windows-1251", "WIN", "CP1251"},
    {"DOS (CP866)", "IBM866", "DOS", "IBM866"},
    {"KOI (KOI8-R)", "KOI8-R", "KOI", "KOI8-R"},
    {"MAC (apple)", "x-mac-cyrillic", "MAC", "MAC-CYRILLIC"},
    {"ISO (ISO-8859-5)", "ISO-8859-5", "ISO", "ISO-8859-5"},
};

using Row = std::array<uint8_t, 128>;

// One byte through iconv; -1 when the character has no single-byte form.
int IconvByte(iconv_t cd, uint8_t in) {
  char src[1] = {static_cast<char>(in)};
  char dst[8];
  char* ip = src;
  char* op = dst;
  size_t il = 1, ol = sizeof dst;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return -1;
  if (sizeof dst - ol != 1) return -1;
  return static_cast<uint8_t>(dst[0]);
}

// The permutation of 0x80..0xFF that carries code page `from` into `to`:
// characters both have map as iconv maps them; the rest pair up, in
// ascending order, with the target bytes left free.
Row BuildRow(int from, int to) {
  Row row{};
  std::array<bool, 128> assigned{}, used{};
  iconv_t cd = iconv_open(kNames[to].iconvName, kNames[from].iconvName);
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    for (int i = 0; i < 128; ++i) {
      int out = IconvByte(cd, static_cast<uint8_t>(0x80 + i));
      if (out >= 0x80 && !used[out - 0x80]) {
        row[i] = static_cast<uint8_t>(out);
        assigned[i] = true;
        used[out - 0x80] = true;
      }
    }
    iconv_close(cd);
  }
  int next = 0;
  for (int i = 0; i < 128; ++i) {
    if (assigned[i]) continue;
    while (used[next]) ++next;
    row[i] = static_cast<uint8_t>(0x80 + next);
    used[next] = true;
  }
  return row;
}

struct Tables {
  // rows[from][to]; rows[k][k] is the identity.
  Row rows[kCodePageCount][kCodePageCount];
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
    if (b >= 0xD0 && b <= 0xEF) c = static_cast<uint8_t>(b - 0xD0 + 1);
    else if (b >= 0xB0 && b <= 0xCF) c = static_cast<uint8_t>(b - 0xB0 + 33);
    else if (b == 0xF1) c = 6;   // ё
    else if (b == 0xA1) c = 38;  // Ё
    else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) c = kLatin;
    t.firstClass[b] = c;
  }
  memcpy(t.secondClass, t.firstClass, sizeof t.secondClass);

  for (int f = 1; f <= 64; ++f) {
    for (int s = 1; s <= 64; ++s) {
      bool fSmall = f <= 32, sSmall = s <= 32;
      int w;
      if (fSmall && sSmall) w = 1;
      else if (!fSmall && sSmall) w = 1;   // a capitalised word
      else if (!fSmall && !sSmall) w = 0;  // capitals only: no evidence
      else w = 3;                          // small then capital: unlikely
      SetWeight(t, f, s, w);
    }
    SetWeight(t, f, kLatin, 3);
    SetWeight(t, kLatin, f, 3);
  }
  // Frequent Russian letter pairs weigh more; pairs that never occur in
  // Russian words weigh -10. The pairs are written in the pivot code page.
  static const char* const kFrequent[] = {
      "ст", "но", "то", "на", "ен", "ов", "ни", "ра", "во", "ко", "ро", "ал", "ет", "по",
      "пр", "ре", "ли", "ос", "ер", "ка", "не", "го", "ла", "ор", "од", "та", "ва", "ил",
      "ат", "ло", "ак", "ан", "ое", "ел", "де", "ит", "ес", "ол", "ть", "ти", "ый", "ий",
      "ом", "ем", "ны", "ск", "он",  "ие", "ся", "вс", "мо", "за", "ма", "ви", "ик"};
  static const char* const kNever[] = {
      "ъъ", "ьь", "ыы", "йй", "ьъ", "ъь", "ьы", "ыь", "аь", "еь", "иь", "оь", "уь", "эь",
      "юь", "яь", "аъ", "еъ", "иъ", "оъ", "уъ", "ыъ", "эъ", "юъ", "яъ", "жы", "шы", "щы",
      "чы", "жя", "шя", "щя", "чю", "щю", "жю", "шю", "йь", "йъ", "ъы", "эы", "ьй", "ъй"};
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
  static Tables* tables = [] {
    auto* t = new Tables;
    for (int f = 0; f < kCodePageCount; ++f) {
      for (int to = 0; to < kCodePageCount; ++to) {
        if (f == to) {
          for (int i = 0; i < 128; ++i) t->rows[f][to][i] = static_cast<uint8_t>(0x80 + i);
        } else if (f < to) {
          t->rows[f][to] = BuildRow(f, to);
        }
      }
    }
    // The backward rows are the exact inverses, so a round trip is lossless.
    for (int f = 0; f < kCodePageCount; ++f)
      for (int to = 0; to < f; ++to)
        for (int i = 0; i < 128; ++i) t->rows[f][to][t->rows[to][f][i] - 0x80] = static_cast<uint8_t>(0x80 + i);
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

const char* GetCodePageLongName(int i) { return i >= 0 && i < kCodePageCount ? kNames[i].longName : nullptr; }
const char* GetCodePageStandardName(int i) {
  return i >= 0 && i < kCodePageCount ? kNames[i].standardName : nullptr;
}
const char* GetCodePageShortName(int i) { return i >= 0 && i < kCodePageCount ? kNames[i].shortName : nullptr; }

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
    const Row& row = t.rows[k][kCodePagePivot];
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

int ConvertCodePage(std::string& text, int target, int source) {
  if (target < 0 || target >= kCodePageCount || source < -1 || source >= kCodePageCount) return -1;
  if (source == -1) {
    source = DetectCodePage(text);
    if (source < 0) return -1;
  }
  if (source == target) return source;
  const Row& row = GetTables().rows[source][target];
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) c = static_cast<char>(row[u - 0x80]);
  }
  return source;
}

bool HasHighBytes(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
  return false;
}

namespace {

// The UTF-8 form of each Windows-1251 byte 0x80..0xFF, and the way back, made
// once with iconv: the SQLite boundary converts every statement and fetched
// text, so a table lookup is worth it.
struct Utf8Tables {
  std::string forward[128];
  std::unordered_map<uint32_t, char> backward;
  Utf8Tables() {
    for (int i = 0; i < 128; ++i) {
      forward[i] = VIconv::Cp1251ToUtf8(std::string(1, static_cast<char>(0x80 + i)));
      const std::string& u = forward[i];
      uint32_t cp = 0;
      if (u.size() == 2) cp = ((u[0] & 0x1Fu) << 6) | (u[1] & 0x3Fu);
      else if (u.size() == 3) cp = ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
      if (cp != 0 && u != "?") backward.emplace(cp, static_cast<char>(0x80 + i));
    }
  }
};

const Utf8Tables& GetUtf8Tables() {
  static const Utf8Tables tables;
  return tables;
}

}  // namespace

std::string Win1251ToUtf8(const std::string& text) {
  if (!HasHighBytes(text.data(), text.size())) return text;
  const Utf8Tables& t = GetUtf8Tables();
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) out += c;
    else out += t.forward[u - 0x80];
  }
  return out;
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
    uint32_t cp = len == 2 ? ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu)
                  : len == 3 ? ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu)
                             : ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
                                   (text[i + 3] & 0x3Fu);
    auto it = t.backward.find(cp);
    out += it == t.backward.end() ? '?' : it->second;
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
