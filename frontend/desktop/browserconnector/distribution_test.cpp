/*
 * Checks the extension identities from the keys up to the JSON the interface receives. The
 * built-in ids are derived again from their public keys, one of them read from the embedded
 * manifest, so a key and its id cannot drift apart. The other tests build distributions by hand or
 * by channel and compare their origins and store addresses.
 */
#include "frontend/desktop/browserconnector/distribution.h"

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/json.h"
#include "frontend/desktop/browserconnector/embedded.h"

namespace tessaron::browserconnector {
namespace {

// Two well-formed ids that differ from the built-in ones; between them the letters "a" to "p" run
// in both directions.
const std::string kOther = "abcdefghijklmnopabcdefghijklmnop";
const std::string kThird = "ponmlkjihgfedcbaponmlkjihgfedcba";

// An extension id as the browsers derive it from a base64 DER public key.
std::string idOfKey(std::string_view base64) {
  auto der = core::Base64Decode(base64);
  EXPECT_TRUE(der.ok());
  // The first 32 hex digits, which are the first 16 bytes of the hash.
  std::string id = core::Sha256Hex(*der).substr(0, 32);
  // Shifts hex digits to the letters "a" to "p": "0" becomes "a", "9" becomes "j", "a" becomes "k"
  // and "f" becomes "p".
  for (char& c : id) c = static_cast<char>(c <= '9' ? 'a' + (c - '0') : 'a' + 10 + (c - 'a'));
  return id;
}

TEST(DistributionTest, IdsFollowFromTheKeys) {
  // 392 base64 characters hold 294 bytes, so a truncated key is noticed before its id is compared.
  EXPECT_EQ(kSelfInstallKey.size(), 392u);
  EXPECT_EQ(idOfKey(kSelfInstallKey), kSelfInstallExtensionID);
  std::string manifest;
  for (const auto& f : extensionFiles()) {
    if (f.name == "manifest.json") manifest = f.data;
  }
  auto m = core::ParseJson(manifest);
  ASSERT_TRUE(m.ok());
  std::string key = (*m)["key"];
  EXPECT_EQ(key.size(), 392u);
  EXPECT_EQ(idOfKey(key), kDevelopmentExtensionID);
}

TEST(DistributionTest, StoreDistributionRefusesBadIds) {
  std::string dev(kDevelopmentExtensionID);
  struct Case {
    std::string chrome, edge;
    bool ok;
  } cases[] = {
      {kOther, "", true},
      {kOther, kThird, true},
      {"abcdefghijklmnopabcdefghijklmnoq", "", false},
      {kOther.substr(1), "", false},
      {dev, "", false},
      {kOther, dev, false},
      {kOther, "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", false},
      {"", "", false},
  };
  // The refused cases include a last letter "q", an id of 31 letters, the development id in either
  // place, and upper case.
  for (const Case& c : cases) {
    auto d = StoreDistribution(c.chrome, c.edge);
    EXPECT_EQ(d.ok(), c.ok) << c.chrome << " " << c.edge;
    if (!d.ok()) {
      EXPECT_EQ(d.error().text(), "browser marketplace identities are not configured");
    } else {
      EXPECT_FALSE(d->Development);
    }
  }
}

TEST(DistributionTest, Origins) {
  auto origin = [](const std::string& id) { return "chrome-extension://" + id + "/"; };
  // The same id for both browsers gives one origin, not two.
  EXPECT_EQ((Distribution{kOther, kOther}.origins()), std::vector<std::string>{origin(kOther)});
  EXPECT_EQ((Distribution{kOther, kThird}.origins()),
            (std::vector<std::string>{origin(kOther), origin(kThird)}));
  EXPECT_EQ((Distribution{kOther, ""}.origins()), std::vector<std::string>{origin(kOther)});
  // The bad Edge id removes Chrome's valid origin as well.
  EXPECT_TRUE((Distribution{kOther, "x"}.origins()).empty());
  Distribution d{kOther, kThird};
  EXPECT_TRUE(d.allows(origin(kThird)));
  // Only the exact origin passes: a missing slash or one extra character is enough to refuse it.
  EXPECT_FALSE(d.allows("chrome-extension://" + kThird));
  EXPECT_FALSE(d.allows(origin(kThird) + "x"));
}

TEST(DistributionTest, InfoOfEachKind) {
  // Development is false by default, so naming just the ids makes a store distribution.
  core::Json self = Distribution{std::string(kSelfInstallExtensionID), ""}.Info().ToJson();
  EXPECT_EQ(self["self_install"], true);
  EXPECT_EQ(self["chrome_store_url"],
            "https://chromewebstore.google.com/detail/" + std::string(kSelfInstallExtensionID));
  EXPECT_FALSE(self.contains("edge_store_url"));

  core::Json both = Distribution{kOther, kThird}.Info().ToJson();
  EXPECT_FALSE(both.contains("self_install"));
  EXPECT_EQ(both["edge_store_url"], "https://microsoftedge.microsoft.com/addons/detail/" + kThird);

  core::Json dev = DevelopmentDistribution().Info().ToJson();
  // Comparing the full text also proves that the store addresses and self_install are absent.
  EXPECT_EQ(core::WriteJsonOrNull(dev), "{\"development\":true,\"chrome_extension_id\":\"" +
                                            std::string(kDevelopmentExtensionID) +
                                            "\",\"edge_extension_id\":\"" +
                                            std::string(kDevelopmentExtensionID) + "\"}");
}

TEST(DistributionTest, BuildDistributionByChannel) {
  for (std::string_view channel : {"", "local", "development"}) {
    auto d = browserDistribution(channel, "", "");
    ASSERT_TRUE(d.ok()) << channel;
    EXPECT_TRUE(d->Development);
    EXPECT_EQ(d->ChromeID, kDevelopmentExtensionID);
    EXPECT_EQ(d->EdgeID, kDevelopmentExtensionID);
  }
  // Outside the local channels, both a missing and a malformed Chrome id fail with the same error.
  for (std::string_view chrome : {"", "short"}) {
    auto d = browserDistribution("production", chrome, "");
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().text(), "browser marketplace identities are not configured");
  }
  // One id set on a local channel already turns development mode off.
  auto local = browserDistribution("local", kOther, "");
  ASSERT_TRUE(local.ok());
  EXPECT_FALSE(local->Development);
  // The default build is configured: it always has at least one origin.
  auto built = browserDistribution();
  ASSERT_TRUE(built.ok());
  EXPECT_FALSE(built->origins().empty());
}

}  // namespace
}  // namespace tessaron::browserconnector
