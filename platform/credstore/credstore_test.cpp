/*
 * Runs one contract against both stores through the Store interface, then checks what each has on
 * its own. The test parameter picks the store in SetUp. The Secret Service tests share one private
 * keyring per process, so each test works under an account made from its own name. The visibility
 * test also needs the secret-tool program, which finds that keyring through the bus address
 * UsePrivateKeyring leaves in the environment.
 */
#include "platform/credstore/credstore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/credstore/test_keyring.h"

namespace tessaron::credstore {
namespace {

constexpr const char* kService = "com.tessaron.desktop";

// Must be called inside a running test, as current_test_info is null elsewhere. A parameterized
// name such as "Stores/StoreContract.SecretLimitIs2560Bytes/memory" comes out with dots for
// slashes, plain enough to go unquoted into a shell command.
std::string UniqueAccount() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '.';
  }
  return name;
}

class StoreContract : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The parameter is a const char*, so it is made a string to compare the text and not the
    // pointers.
    if (std::string(GetParam()) == "memory") {
      store_ = std::make_shared<MemoryStore>();
      return;
    }
    core::Error err = testing::UsePrivateKeyring();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // store_.
    ASSERT_FALSE(err) << err.text();
    store_ = NewSecretServiceStore();
  }
  std::shared_ptr<Store> store_;
};

TEST_P(StoreContract, EntriesAreKeyedByServiceAndAccountAndReplaced) {
  std::string account = UniqueAccount();
  EXPECT_TRUE(core::Is(store_->Get(kService, account).error(), ErrNotFound));
  EXPECT_TRUE(core::Is(store_->Delete(kService, account), ErrNotFound));

  ASSERT_FALSE(store_->Set(kService, account, "first"));
  // Two neighbours that differ from the main entry in one part each, the account or the service.
  // They show that replacing and deleting touch only the exact pair.
  ASSERT_FALSE(store_->Set(kService, account + ":other", "other account"));
  ASSERT_FALSE(store_->Set("com.tessaron.other", account, "other service"));
  ASSERT_FALSE(store_->Set(kService, account, "second"));

  auto got = store_->Get(kService, account);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, "second");
  EXPECT_EQ(store_->Get(kService, account + ":other").value_or(""), "other account");
  EXPECT_EQ(store_->Get("com.tessaron.other", account).value_or(""), "other service");

  ASSERT_FALSE(store_->Delete(kService, account));
  EXPECT_TRUE(core::Is(store_->Get(kService, account).error(), ErrNotFound));
  EXPECT_TRUE(core::Is(store_->Delete(kService, account), ErrNotFound));
  EXPECT_EQ(store_->Get(kService, account + ":other").value_or(""), "other account");
}

TEST_P(StoreContract, SecretLimitIs2560Bytes) {
  std::string account = UniqueAccount();
  std::string at_limit(kMaxSecretBytes, 'a');
  // Distinct end bytes make shifted content show up, which a run of equal letters would hide.
  at_limit.front() = 'x';
  at_limit.back() = 'z';
  ASSERT_FALSE(store_->Set(kService, account, at_limit));
  EXPECT_EQ(store_->Get(kService, account).value_or(""), at_limit);

  core::Error err = store_->Set(kService, account, std::string(kMaxSecretBytes + 1, 'b'));
  EXPECT_TRUE(core::Is(err, ErrTooLarge)) << err.text();
  EXPECT_EQ(err.text(), "credstore: secret too large: 2561 bytes exceed the 2560-byte limit");
  EXPECT_EQ(store_->Get(kService, account).value_or(""), at_limit)
      << "a refused write keeps the entry";
}

// Naming the cases by parameter instead of by index also puts the store's name into UniqueAccount.
// GoogleTest accepts only letters, digits and underscores here, hence "secretservice" without a
// separator.
INSTANTIATE_TEST_SUITE_P(Stores, StoreContract, ::testing::Values("memory", "secretservice"),
                         [](const auto& param_info) { return std::string(param_info.param); });

// Returns what the command wrote to stdout, or nothing when popen fails. The exit status is
// dropped, so callers judge by the text and redirect stderr themselves.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Other Secret Service clients see the entry by its attributes, labelled with the target name.
TEST(SecretServiceStore, EntryIsVisibleToOtherClientsUnderTheTargetName) {
  core::Error err = testing::UsePrivateKeyring();
  ASSERT_FALSE(err) << err.text();
  auto store = NewSecretServiceStore();
  std::string account = UniqueAccount();
  ASSERT_FALSE(store->Set(kService, account, "s3cret-value"));

  std::string attrs = std::string("service ") + kService + " account " + account;
  EXPECT_EQ(Shell("secret-tool lookup " + attrs + " 2>&1"), "s3cret-value");
  std::string listing = Shell("secret-tool search " + attrs + " 2>&1");
  EXPECT_NE(listing.find("label = com.tessaron.desktop:" + account), std::string::npos) << listing;

  ASSERT_FALSE(store->Delete(kService, account));
  EXPECT_EQ(Shell("secret-tool lookup " + attrs + " 2>/dev/null"), "");
}

TEST(MemoryStore, ScriptedFailuresLeaveEntriesUnchanged) {
  MemoryStore store;
  ASSERT_FALSE(store.Set(kService, "a", "kept"));
  core::Error boom = core::Error::New("boom");
  store.FailSet(boom);
  store.FailDelete(boom);
  EXPECT_TRUE(core::Is(store.Set(kService, "a", "new"), boom));
  EXPECT_TRUE(core::Is(store.Delete(kService, "a"), boom));
  EXPECT_EQ(store.Get(kService, "a").value_or(""), "kept");
  EXPECT_EQ(store.writes(), 1);
  // Scripted last, because the check above still needs a working Get to see the entry.
  store.FailGet(boom);
  EXPECT_TRUE(core::Is(store.Get(kService, "a").error(), boom));
}

}  // namespace
}  // namespace tessaron::credstore
