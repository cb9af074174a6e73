// PilotOpenResult under a temporary home, with a stand-in for xdg-open that notes what it was
// asked to open: only the worktrees, the saved drafts and email links reach it.
#include "frontend/desktop/app/pilot_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "frontend/desktop/app/app_test_support.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

namespace fs = std::filesystem;

class PilotOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    worktrees_ = home_.path("state") / "Tessaron" / "worktrees";
    drafts_ = home_.cache() / "Tessaron" / "approved-drafts";
    fs::create_directories(worktrees_);
    fs::create_directories(drafts_);
    script_ = home_.path("fake-open");
    writeOpener(0);
  }

  void writeOpener(int status) {
    std::ofstream(script_) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened().string() << "'\n"
                           << "exit " << status << "\n";
    fs::permissions(script_, fs::perms::owner_all);
  }
  fs::path opened() const { return home_.path("opened"); }
  // What the stand-in was handed, or "" when it never ran.
  std::string handed() const {
    auto text = core::ReadFile(opened());
    return text.ok() ? *text : "";
  }
  core::Error open(const std::string& target) {
    return PilotOpenResult(core::Context::Background(), target, opener_);
  }

  testing::TempHome home_;
  fs::path worktrees_, drafts_, script_;
  opener::Opener opener_{home_.path("fake-open").string()};
};

TEST_F(PilotOpen, OpensAWorktreeADraftAndAnEmailLink) {
  fs::path tree = worktrees_ / "fix-login-a1b2c3";
  fs::create_directories(tree / "src");
  EXPECT_FALSE(open(tree.string())) << "a feature worktree";
  EXPECT_EQ(handed(), fs::canonical(tree).string());

  // A link elsewhere that leads into a worktree opens the worktree itself.
  fs::create_symlink(tree, home_.work() / "shortcut");
  EXPECT_FALSE(open((home_.work() / "shortcut" / "src").string()));
  EXPECT_EQ(handed(), fs::canonical(tree / "src").string());

  fs::path draft = drafts_ / "approved-draft-t1.txt";
  std::ofstream(draft) << "Hi Ana,\n";
  EXPECT_FALSE(open("  " + draft.string() + " "));
  EXPECT_EQ(handed(), fs::canonical(draft).string());

  EXPECT_FALSE(open("MAILTO:ana@example.com?subject=Budget%20review"));
  EXPECT_EQ(handed(), "MAILTO:ana@example.com?subject=Budget%20review");
}

TEST_F(PilotOpen, RefusesEverythingElseWithoutRunningTheOpener) {
  fs::create_directories(home_.work() / "private");
  fs::create_symlink(home_.work() / "private", worktrees_ / "escape");
  fs::create_symlink("/etc/passwd", drafts_ / "approved-draft-x.txt");
  ASSERT_EQ(::mkfifo((worktrees_ / "pipe").c_str(), 0600), 0);
  const std::string root = worktrees_.string();
  const std::vector<std::string> targets = {
      (home_.work() / "private").string(),          // outside both folders
      (worktrees_ / "escape").string(),             // a link inside pointing out
      (drafts_ / "approved-draft-x.txt").string(),  // a draft that is a link out
      root + "/../../../work/private",              // climbing out by name
      root + "-other",                              // a sibling named alike
      (worktrees_ / "pipe").string(),               // neither file nor folder
      "file://" + root,                             // a link, not a path
      "https://example.com/issues/4",
      "worktrees/fix-login-a1b2c3",  // relative
      "",
      "mailto:",
      "mailto:ana@example.com%0A\nBcc: eve@example.com",
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    core::Error err = open(target);
    EXPECT_TRUE(core::Is(err, ErrPilotOpenRefused)) << err.text();
  }
  EXPECT_EQ(handed(), "");
  EXPECT_EQ(ErrPilotOpenRefused.text(),
            "Only a feature worktree, a saved reply draft or an email link can be opened from "
            "here.");
}

TEST_F(PilotOpen, SaysInWordsWhyAnAllowedPathDidNotOpen) {
  EXPECT_EQ(open((worktrees_ / "removed-since").string()).text(),
            "It can't be opened: it is no longer on this computer.");
  writeOpener(3);  // xdg-open's "no method available"
  EXPECT_EQ(open(worktrees_.string()).text(), "No application on this computer is set to open it.");
  writeOpener(4);
  EXPECT_EQ(open(worktrees_.string()).text(), "It could not be opened on this computer.");
}

using PilotOpenOperation = testing::BoundAppTest;

TEST_F(PilotOpenOperation, IsBoundAndRefusesAWebLink) {
  auto out = call("PilotOpenResult", core::Json::array({"https://example.com"}));
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(core::Is(out.error(), ErrPilotOpenRefused)) << out.error().text();
  EXPECT_FALSE(call("PilotOpenResult", core::Json::array()).ok());
}

}  // namespace
}  // namespace tessaron::desktop
