/*
 * Drives a Setting against a temporary home and a credential store held in memory, then looks at
 * the file and the store directly. The fixture passes an empty folder, so the Setting finds its
 * file through the configuration folder. The tests cover a key's life from first save to Clear,
 * the refusals with their exact sentences, and damaged files.
 */
#include "frontend/desktop/localmodel/localmodel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/files.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localmodel {
namespace {

namespace fs = std::filesystem;

class SettingTest : public ::testing::Test {
 protected:
  fs::path file() const { return home_.config() / "Tessaron" / "pilot-model.json"; }
  // A missing file also gives "", so a test that searches this text must show separately that the
  // file exists.
  std::string fileText() const {
    auto text = core::ReadFile(file());
    return text.ok() ? *text : "";
  }

  // Members are built in this order, and setting_ copies secrets_, so it has to stay last.
  testing::TempHome home_;
  std::shared_ptr<credstore::MemoryStore> secrets_ = std::make_shared<credstore::MemoryStore>();
  Setting setting_{{}, secrets_};
};

TEST_F(SettingTest, KeyGoesToTheCredentialStoreNeverTheFile) {
  auto saved = setting_.Save({"openai", "", " gpt-4.1 ", " sk-secret-1 "});
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  EXPECT_TRUE(saved->hasKey);
  EXPECT_EQ(fileText().find("sk-secret"), std::string::npos) << fileText();
  struct stat st {};
  // Also proves there is a file; without one the search for the key above would pass on empty
  // text.
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*secrets_->Get(kCredentialService, "openai"), "sk-secret-1");

  Choice loaded = setting_.Load();
  EXPECT_EQ(loaded.provider, "openai");
  EXPECT_EQ(loaded.model, "gpt-4.1");
  EXPECT_TRUE(loaded.hasKey);
  EXPECT_EQ(setting_.Key(loaded), "sk-secret-1");

  // Saved again without a key, the one held is kept; another provider's key replaces it and
  // the old one leaves the store.
  ASSERT_TRUE(setting_.Save({"openai", "", "gpt-4o", ""}).ok());
  EXPECT_EQ(setting_.Key(setting_.Load()), "sk-secret-1");
  ASSERT_TRUE(setting_.Save({"local", "http://127.0.0.1:8080/v1", "", ""}).ok());
  // The switch to "local" removed the key, as the provider it belonged to is no longer chosen.
  EXPECT_FALSE(secrets_->Get(kCredentialService, "openai").ok());
  loaded = setting_.Load();
  EXPECT_EQ(loaded.provider, "local");
  EXPECT_EQ(loaded.address, "http://127.0.0.1:8080/v1");
  EXPECT_FALSE(loaded.hasKey);
  // hasKey is false, so Key answers without asking the store.
  EXPECT_EQ(setting_.Key(loaded), "");

  ASSERT_FALSE(setting_.Clear());
  EXPECT_EQ(setting_.Load().provider, "");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingTest, RefusalsAreSentencesAndChangeNothing) {
  // A keyless local choice gives the file contents to compare and leaves the store empty, so the
  // size of 0 checked later shows that no refused key got in.
  ASSERT_TRUE(setting_.Save({"local", "http://127.0.0.1:11434", "llama3", ""}).ok());
  const std::string before = fileText();
  struct Case {
    Change change;
    const char* want;
  } cases[] = {
      {{"mistral", "", "", "k"}, "Choose one of the listed models."},
      {{"local", "  ", "", ""}, "Enter your server's address, such as http://127.0.0.1:11434/v1."},
      {{"local", "ftp://host", "", ""},
       "The server's address must begin with http:// or https:// and hold no spaces."},
      {{"local", "http://a b", "", ""},
       "The server's address must begin with http:// or https:// and hold no spaces."},
      {{"anthropic", "", "", ""}, "Enter your Anthropic key."},
      {{"openai", "", "", "sk\nX-Injected: 1"},
       "The key must be one line of at most 2,560 characters."},
      {{"openai", "", std::string(201, 'm'), "k"},
       "The model's name must be one line of at most 200 characters."},
  };
  // Each change passes the checks that come before the one it is meant to fail. The model of 201
  // characters, for instance, is one over the limit, and its provider is valid.
  for (const Case& c : cases) {
    auto r = setting_.Save(c.change);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().text(), c.want);
  }
  EXPECT_EQ(fileText(), before);
  EXPECT_EQ(secrets_->size(), 0u);

  // Without a credential store the key is refused with what to do, and the file stays.
  secrets_->FailSet(credstore::ErrUnavailable);
  auto r = setting_.Save({"gemini", "", "", "g-key"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("credential store"), std::string::npos);
  // The refusal must not repeat the key that was typed.
  EXPECT_EQ(r.error().text().find("g-key"), std::string::npos);
  EXPECT_EQ(fileText(), before);
}

TEST_F(SettingTest, AFileThatCannotBeTrustedReadsAsNothingChosen) {
  // In turn: no JSON, an array, an unknown provider, an address with another scheme, and a local
  // server without an address.
  for (const char* text :
       {"not json", "[]", R"({"provider":"mistral"})",
        R"({"provider":"local","address":"file:///x"})", R"({"provider":"local"})"}) {
    // Nothing has been saved in this test, so the folder must be made before the file.
    ASSERT_FALSE(core::MkdirPrivate(file().parent_path()));
    ASSERT_FALSE(core::WriteFileAtomic(file(), text));
    EXPECT_EQ(setting_.Load().provider, "") << text;
  }
}

}  // namespace
}  // namespace tessaron::localmodel
