/*
 * Checks UUIDs, digests and base64 against fixed expected values and by round trips. Version 4 and
 * 7 ids draw on the default random source, so those tests look only at the bits that are fixed or
 * come from the time.
 */
#include "core/crypto.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaron::core {
namespace {

TEST(UuidTest, Version5MatchesIndependentVectors) {
  // Vectors computed with Python's uuid.uuid5.
  struct Case {
    // Refers to the namespace constants, which outlive the table.
    const Uuid& ns;
    std::string name, want;
  } cases[] = {
      {kNamespaceURL, "tessaron:production:api.tessaron.app:443",
       "94504e0e-d0f8-56da-9847-b1799387c06a"},
      {kNamespaceDNS, "example.com", "cfbff0d1-9375-5685-968c-48ce8b15ae17"},
      {kNamespaceURL, "héllo", "102d6fae-a0b0-5a7a-b980-5e8cfb1690db"},
  };
  for (const auto& c : cases) {
    Uuid u = NewUuidV5(c.ns, c.name);
    EXPECT_EQ(u.String(), c.want);
    EXPECT_EQ(u.Version(), 5);
  }
}

TEST(UuidTest, ParseAcceptsOnlyCanonicalForm) {
  auto u = Uuid::Parse("94504E0E-D0F8-56DA-9847-B1799387C06A");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->String(), "94504e0e-d0f8-56da-9847-b1799387c06a");  // always lower case out
  // In turn: empty, a space in place of the first dash, braces, no dashes, and a letter that is
  // not hex.
  for (const char* bad :
       {"", "94504e0e d0f8-56da-9847-b1799387c06a", "{94504e0e-d0f8-56da-9847-b1799387c06a}",
        "94504e0ed0f856da9847b1799387c06a", "g4504e0e-d0f8-56da-9847-b1799387c06a"}) {
    EXPECT_FALSE(Uuid::Parse(bad).ok()) << bad;
  }
  EXPECT_TRUE(Uuid::Parse("00000000-0000-0000-0000-000000000000")->IsNil());
}

TEST(UuidTest, Version4And7CarryVersionAndVariant) {
  Uuid v4 = NewUuidV4();
  EXPECT_EQ(v4.Version(), 4);
  // The mask 0xC0 isolates the two variant bits, since the other six are random.
  EXPECT_EQ(v4.bytes[8] & 0xC0, 0x80);
  Uuid a = NewUuidV7(1'700'000'000'000);
  Uuid b = NewUuidV7(1'700'000'000'001);
  EXPECT_EQ(a.Version(), 7);
  EXPECT_LT(a.String(), b.String());  // time-ordered as text
  // Thirteen characters cover the 12 hex digits of the 48-bit time plus one dash.
  EXPECT_EQ(a.String().substr(0, 13), "018bcfe5-6800");
}

TEST(HashTest, KnownDigests) {
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Splitting the input must not change the digest.
  Sha256Stream s;
  s.Update("a");
  s.Update("bc");
  EXPECT_EQ(s.FinishHex(), Sha256Hex("abc"));
}

TEST(Base64Test, RoundTripAndRefusals) {
  // Lengths 0 to 4 reach each remainder of three; the explicit length 3 keeps the leading zero
  // byte in the string.
  for (const std::string& s :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\x00\xff\x10", 3)}) {
    auto d = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, s);
  }
  // The 16 bits split into 62, 63 and 60, so both characters that differ between the alphabets
  // appear.
  EXPECT_EQ(Base64UrlEncode("\xfb\xff"), "-_8");
  EXPECT_FALSE(Base64Decode("a").ok());
  EXPECT_FALSE(Base64Decode("ab$d").ok());
  EXPECT_FALSE(Base64Decode("ab=d").ok());
  EXPECT_FALSE(Base64Decode("ab==c").ok());
  EXPECT_FALSE(Base64Decode("ab=").ok());
  EXPECT_FALSE(Base64Decode("_w+-").ok()) << "two alphabets in one text";
  EXPECT_EQ(Base64Decode("_wD-").value(), std::string("\xff\x00\xfe", 3));
  EXPECT_EQ(Base64Decode("YQ").value(), "a");
}

}  // namespace
}  // namespace tessaron::core
