/*
 * Checks the stored JSON of the device credentials and the rules Load and Save apply around a
 * store. The rules are tried on an in-memory store, whose write count, size and forced failure
 * show whether an entry was touched; the last test repeats the save and load over the Secret
 * Service. The helper registered() supplies a filled-in record to compare with or to spoil in one
 * field.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "frontend/desktop/terminaldevice/internal.h"
#include "frontend/desktop/terminaldevice/terminaldevice.h"
#include "platform/credstore/credstore.h"
#include "platform/credstore/test_keyring.h"

namespace tessaron::terminaldevice {
namespace {

constexpr std::string_view kAccount =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr std::string_view kEpoch = "0b5c8f3e-7d2a-4c61-9e0f-3a2b1c4d5e6f";

std::string capability(size_t digits) { return std::string(digits, 'a'); }

// Every field but AllowObservation differs from its default, so a member lost on the way through
// JSON breaks an equality check.
Credentials registered() {
  Credentials c;
  c.ID = "5f0c7e3a-1b2d-4e8f-9a6b-7c5d4e3f2a1b";
  c.Capability = capability(64);
  c.SourceID = "source-1";
  c.GrantID = "grant-1";
  c.AllowScheduled = true;
  c.Label = "laptop";
  c.LedgerID = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";
  c.ConsentEpoch = std::string(kEpoch);
  return c;
}

TEST(Credentials, WrittenFormKeepsTheFieldOrderAndOmissions) {
  // With just the two identity fields set, the empty texts vanish from the output but both flags
  // remain, false included.
  Credentials c;
  c.ID = "5f0c7e3a-1b2d-4e8f-9a6b-7c5d4e3f2a1b";
  c.Capability = capability(64);
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(c)),
            R"({"device_id":"5f0c7e3a-1b2d-4e8f-9a6b-7c5d4e3f2a1b","capability":")" +
                capability(64) + R"(","allow_scheduled":false,"allow_observation":false})");
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(registered())),
            R"({"device_id":"5f0c7e3a-1b2d-4e8f-9a6b-7c5d4e3f2a1b","capability":")" +
                capability(64) +
                R"(","source_id":"source-1","grant_id":"grant-1","allow_scheduled":true,)"
                R"("allow_observation":false,"label":"laptop",)"
                R"("ledger_id":"7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d",)"
                R"("consent_epoch":"0b5c8f3e-7d2a-4c61-9e0f-3a2b1c4d5e6f"})");
}

TEST(Credentials, LoadValidatesWhatIsStored) {
  // 62 and 66 digits stand on either side of the required 64 and are still even in number. The
  // device ID passes in braces and upper case, whereas a braced ledger ID fails, being held to the
  // canonical form.
  struct Case {
    const char* name;
    std::string json;
    bool ok;
  } cases[] = {
      {"registered", core::WriteJsonOrNull(ToJson(registered())), true},
      {"62 digits",
       R"({"device_id":"5f0c7e3a-1b2d-4e8f-9a6b-7c5d4e3f2a1b","capability":")" + capability(62) +
           R"("})",
       false},
      {"66 digits",
       R"({"device_id":"5f0c7e3a-1b2d-4e8f-9a6b-7c5d4e3f2a1b","capability":")" + capability(66) +
           R"("})",
       false},
      {"upper-case digits, braced device, unknown member, names in another case",
       R"({"Device_ID":"{5F0C7E3A-1B2D-4E8F-9A6B-7C5D4E3F2A1B}","CAPABILITY":")" +
           std::string(64, 'F') + R"(","future":[1,2]})",
       true},
      {"device not a UUID", R"({"device_id":"laptop","capability":")" + capability(64) + R"("})",
       false},
      {"braced ledger",
       R"({"device_id":"5f0c7e3a-1b2d-4e8f-9a6b-7c5d4e3f2a1b","capability":")" + capability(64) +
           R"(","ledger_id":"{7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d}"})",
       false},
      {"nil epoch",
       R"({"device_id":"5f0c7e3a-1b2d-4e8f-9a6b-7c5d4e3f2a1b","capability":")" + capability(64) +
           R"(","consent_epoch":"00000000-0000-0000-0000-000000000000"})",
       false},
  };
  for (const Case& c : cases) {
    // A new store for each case keeps the write count exact: the Set below is write one, so a
    // second would mean Load had written.
    credstore::MemoryStore store;
    ASSERT_TRUE(store.Set(kCredentialService, kAccount, c.json).ok());
    // With create true, a broken entry still has to be reported: making a new device here would
    // discard the stored one.
    auto loaded = Load(store, kAccount, true);
    if (c.ok) {
      EXPECT_TRUE(loaded.ok()) << c.name << ": " << loaded.error().text();
    } else {
      ASSERT_FALSE(loaded.ok()) << c.name;
      EXPECT_EQ(loaded.error().text(), "terminal secure device settings are invalid") << c.name;
    }
    EXPECT_EQ(store.writes(), 1) << c.name;  // a stored entry is never replaced by Load
  }
  credstore::MemoryStore store;
  // A member of the wrong type fails in FromJson, before validation, so that error comes back and
  // not ErrDeviceInvalid.
  ASSERT_TRUE(store.Set(kCredentialService, kAccount, R"({"device_id":7})").ok());
  auto wrongType = Load(store, kAccount, false);
  ASSERT_FALSE(wrongType.ok());
  EXPECT_FALSE(core::Is(wrongType.error(), ErrDeviceInvalid));
}

TEST(Credentials, AbsentEntryIsNotFoundOrANewDevice) {
  credstore::MemoryStore store;
  auto absent = Load(store, kAccount, false);
  ASSERT_FALSE(absent.ok());
  EXPECT_TRUE(core::Is(absent.error(), credstore::ErrNotFound));
  EXPECT_EQ(store.size(), 0u);

  auto made = Load(store, kAccount, true);
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(made->Capability.size(), 64u);
  EXPECT_TRUE(validConsentEpoch(made->ID));
  // The ID and capability are random, so they are copied across; the equality then proves that the
  // other fields kept their defaults.
  Credentials expect;
  expect.ID = made->ID;
  expect.Capability = made->Capability;
  EXPECT_EQ(*made, expect);
  // create is false here, so success means the earlier call really stored the device.
  auto again = Load(store, kAccount, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *made);

  credstore::MemoryStore failing;
  failing.FailSet(credstore::ErrUnavailable);
  // The lookup finds nothing and the write then fails; Load must return that error instead of
  // credentials that were not stored.
  auto unsaved = Load(failing, kAccount, true);
  ASSERT_FALSE(unsaved.ok());
  EXPECT_TRUE(core::Is(unsaved.error(), credstore::ErrUnavailable));
}

TEST(Credentials, SaveRefusesAMalformedLedgerIdentityOrEpoch) {
  credstore::MemoryStore store;
  Credentials bad = registered();
  bad.LedgerID = "7A6B5C4D-3E2F-4A1B-8C9D-0E1F2A3B4C5D";
  EXPECT_EQ(Save(store, kAccount, bad).text(), "terminal secure ledger identity is invalid");
  bad = registered();
  bad.ConsentEpoch = "not-an-epoch";
  EXPECT_TRUE(core::Is(Save(store, kAccount, bad), ErrLedgerIdentityInvalid));
  EXPECT_EQ(store.size(), 0u);

  Credentials big = registered();
  // The label alone fills the limit, so the JSON around it takes the text past it. Save's own
  // checks pass, and the error comes from the store.
  big.Label = std::string(credstore::kMaxSecretBytes, 'x');
  EXPECT_TRUE(core::Is(Save(store, kAccount, big), credstore::ErrTooLarge));
  EXPECT_EQ(store.size(), 0u);
}

// The same road over the Secret Service of a private keyring.
TEST(Credentials, RoundTripThroughTheSecretService) {
  core::Error err = credstore::testing::UsePrivateKeyring();
  ASSERT_FALSE(err) << err.text();
  auto store = credstore::NewSecretServiceStore();
  std::string account = "terminal-device-test-" + std::string(kAccount.substr(0, 16));
  (void)store->Delete(kCredentialService, account);
  // The delete above clears what an earlier run may have left, so the entry is expected to be
  // absent here.
  EXPECT_TRUE(core::Is(Load(*store, account, false).error(), credstore::ErrNotFound));
  ASSERT_TRUE(Save(*store, account, registered()).ok());
  auto loaded = Load(*store, account, false);
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ(*loaded, registered());
  (void)store->Delete(kCredentialService, account);
}

}  // namespace
}  // namespace tessaron::terminaldevice
