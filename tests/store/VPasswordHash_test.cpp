// The stored password forms: the cipher and the generator against their
// published vectors, the salted form of existing archives against vectors
// worked out apart from this code, and the three forms of VStoredPassword.
#include "store/VPasswordHash.h"

#include <gtest/gtest.h>

#include <string>

#include "store/VIdea.h"
#include "store/VRanmar.h"
#include "store/VStoredPassword.h"

TEST(VIdea, PublishedVector) {
  // Key words 1..8 and plain words 0..3 of the published test, in this
  // server's byte and word orders.
  unsigned char key[16] = {};
  for (int j = 0; j < 8; ++j) key[2 * j] = static_cast<unsigned char>(j + 1);
  VIdea idea;
  idea.SetEncryptKey(key);
  EXPECT_EQ(idea.Encrypt(0x0003000200010000ull), 0x6DE50198ED2B11FBull);
}

TEST(VRanmar, PublishedVector) {
  // Seeds 1802 and 9373: after 20000 values the next six, times 2^24.
  VRanmar random(1802, 9373);
  for (int i = 0; i < 20000; ++i) random.Next();
  const double expected[] = {6533892.0, 14220222.0, 7275067.0, 6172232.0, 8354498.0, 10633180.0};
  for (double e : expected) EXPECT_EQ(static_cast<double>(random.Next()) * 4096.0 * 4096.0, e);
}

TEST(VRanmar, Next32JoinsTwoValues) {
  VRanmar a(1802, 9373), b(1802, 9373);
  const float x = a.Next(), y = a.Next();
  const uint32_t expected =
      (static_cast<uint32_t>(x * 65536.0f) << 16) | (static_cast<uint32_t>(y * 65536.0f) & 0xFFFFu);
  EXPECT_EQ(b.Next32(), expected);
}

TEST(VPasswordHash, EncodingAndSaltDecoding) {
  EXPECT_EQ(VPasswordHash::EncodeValue(0), "00000000000");
  EXPECT_EQ(VPasswordHash::EncodeValue(~0ull), "oooooooooo?");
  EXPECT_EQ(VPasswordHash::EncodeValue(1ull | (63ull << 6)), "1o000000000");
  // The first character is shifted out, the second keeps its low 4 bits at
  // the top, c2..c10 follow, the low 6 bits stay clear.
  EXPECT_EQ(VPasswordHash::DecodeValue("00000000001"), 1ull << 6);
  EXPECT_EQ(VPasswordHash::DecodeValue("o0000000000"), 0u);
  EXPECT_EQ(VPasswordHash::DecodeValue("0?000000000"), 0xFull << 60);
  EXPECT_EQ(VPasswordHash::DecodeValue("0o000000000"), 0xFull << 60);
  EXPECT_EQ(VPasswordHash::DecodeValue("001000000000"), 1ull << 54);
  // A code below '0' is widened with its sign and fills the bits above it.
  EXPECT_EQ(VPasswordHash::DecodeValue("0000000000/"), ~0ull << 6);
}

TEST(VPasswordHash, StoredFormVectors) {
  // Worked out with an implementation of IDEA written apart from this one
  // (key schedule by rotating the 128-bit key).
  struct Case {
    const char* password;
    const char* salt;
    const char* stored;
  } cases[] = {
      {"", "0123456789:", "0123456789:A:GfWePhC;>"},
      {"secret", "Ab3kLmN0o?1", "Ab3kLmN0o?1`QjbSZahdS7"},
      {"Пароль123", "oooooooooo?", "oooooooooo?;;=B8XLP>c2"},
      {"0123456789abcdefXYZ", "0000000000_", "0000000000_hN2:PQKeNJ;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(VPasswordHash::Compute(c.password, c.salt), c.stored);
    EXPECT_TRUE(VPasswordHash::Verify(c.password, c.stored));
    EXPECT_FALSE(VPasswordHash::Verify(std::string("x") + c.password, c.stored));
  }
}

TEST(VPasswordHash, MadeFormsAndTheirWeaknessesAsStored) {
  VPasswordHash maker;
  maker.SetPassword("correct horse battery");
  const std::string stored = maker.GetStoredText();
  ASSERT_EQ(stored.size(), 22u);
  for (char c : stored) EXPECT_TRUE(c >= '0' && c <= 'o') << stored;
  EXPECT_LE(stored[10], '?');
  EXPECT_LE(stored[21], '?');
  EXPECT_TRUE(VPasswordHash(stored) == "correct horse battery");
  EXPECT_FALSE(VPasswordHash(stored) == "correct horse");
  // Only the first 16 bytes count.
  EXPECT_TRUE(VPasswordHash(stored) == "correct horse baXXXX");
  // The first character never matters, of the second only its low 4 bits.
  std::string changed = stored;
  changed[0] = changed[0] == 'a' ? 'b' : 'a';
  EXPECT_TRUE(VPasswordHash::Verify("correct horse battery", changed));
  changed = stored;
  changed[1] = static_cast<char>(changed[1] ^ 0x10);
  if (changed[1] >= '0' && changed[1] <= 'o') {
    EXPECT_TRUE(VPasswordHash::Verify("correct horse battery", changed));
  }
  // Any of characters 3..22 changed: the password fails.
  for (size_t i = 2; i < 22; ++i) {
    changed = stored;
    changed[i] = changed[i] == '5' ? '6' : '5';
    EXPECT_FALSE(VPasswordHash::Verify("correct horse battery", changed)) << i;
  }
  // A form of another length never matches; the empty password has a form.
  EXPECT_FALSE(VPasswordHash::Verify("correct horse battery", stored.substr(0, 21)));
  EXPECT_FALSE(VPasswordHash::Verify("correct horse battery", stored + "0"));
  maker.SetPassword("");
  EXPECT_TRUE(VPasswordHash::Verify("", maker.GetStoredText()));
  EXPECT_FALSE(VPasswordHash::Verify(" ", maker.GetStoredText()));
  // Two objects made at once draw different salts.
  VPasswordHash a, b;
  a.SetPassword("x");
  b.SetPassword("x");
  EXPECT_NE(a.GetStoredText(), b.GetStoredText());
}

TEST(VStoredPassword, ThreeForms) {
  const std::string modern = VStoredPassword::MakeModern("Пароль 1");
  ASSERT_FALSE(modern.empty());
  EXPECT_LT(modern.size(), 255u);
  EXPECT_EQ(modern.rfind("$argon2id$", 0), 0u);
  EXPECT_NE(VStoredPassword::MakeModern("Пароль 1"), modern) << "a new salt each time";
  struct Case {
    std::string typed, stored;
    int32_t form;
    bool opens;
  } cases[] = {
      {"plain", "plain", VStoredPassword::kPlain, true},
      {"Plain", "plain", VStoredPassword::kPlain, false},
      {"", "", VStoredPassword::kPlain, true},
      {"secret", "Ab3kLmN0o?1`QjbSZahdS7", VStoredPassword::kIdea, true},
      {"secret", "Ab3kLmN0o?1`QjbSZahdS7", 7, true},  // any other value: the salted form
      {"Secret", "Ab3kLmN0o?1`QjbSZahdS7", VStoredPassword::kIdea, false},
      {"Пароль 1", modern, VStoredPassword::kArgon2id, true},
      {"Пароль 2", modern, VStoredPassword::kArgon2id, false},
      {"Пароль 1", "Ab3kLmN0o?1`QjbSZahdS7", VStoredPassword::kArgon2id, false},
      {"", "", VStoredPassword::kArgon2id, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VStoredPassword::Matches(c.typed, c.stored, c.form), c.opens) << c.typed << " form " << c.form;
  }
}
