/*
 * Exercises the state file against a real filesystem, and the app enumerator against real
 * processes and desktop entries. The store tests follow one identity's file from its path through
 * save, load and wipe, with exact text and permissions, and then through damaged content. The
 * crash test kills a child process that is saving in a loop and expects a whole file afterwards.
 * Each test works inside its own TempHome, which keeps it away from the user's files.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/files.h"
#include "core/time.h"
#include "frontend/desktop/toolradar/toolradar.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::toolradar {
namespace {

namespace fs = std::filesystem;

// The expected hash comes from Python, so a mistake in the C++ hashing cannot hide in the
// expectation as well.
TEST(StateStore, HashAndPath) {
  // python3 -c 'import hashlib; print(hashlib.sha256(b"acme\0user-1").hexdigest()[:32])'
  auto py = testing::RunChild(
      "/usr/bin/python3",
      {"-c", "import hashlib; print(hashlib.sha256(b'acme\\0user-1').hexdigest()[:32])"}, "/");
  ASSERT_EQ(py.status, 0) << py.err;
  // Cuts off the newline that print adds after the 32 digits.
  std::string want = py.out.substr(0, 32);
  EXPECT_EQ(TenantSubjectHash("acme", "user-1"), want);
  EXPECT_EQ(TenantSubjectHash("  acme\t", " user-1 "), want);

  // Must exist before the next call: with an empty root the cache directory is looked up while the
  // store is being made, not at the first save.
  testing::TempHome home;
  auto s = NewStateStore("", "acme", "user-1");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->Path(), (home.cache() / "Tessaron" / "tool-radar" / (want + ".json")).string());
  EXPECT_FALSE(fs::exists(home.cache() / "Tessaron"));  // nothing made until a save
  auto blank = NewStateStore("/x", " ", "user-1");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().text(), "toolradar: tenantID and subjectID are required");
}

TEST(StateStore, SaveWritesTheFixedFormatAndLoadReadsItBack) {
  testing::TempHome home;
  auto store = *NewStateStore(home.root().string(), "t", "s");
  auto loaded = store->Load();  // missing file: the default
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->Version, 1);
  EXPECT_TRUE(loaded->Tools.empty());

  PersistedState st;
  st.AllowBrowserDomainRadar = true;
  st.UpdatedAt = core::FromUnixSeconds(1'800'000'000);
  PersistedToolRecord slack;
  slack.ToolID = "slack";
  slack.Status = "snoozed";
  // The half second checks that fractions survive the trip: it must be written as ".5Z" and
  // compare equal after loading.
  slack.SnoozedUntil = core::FromUnixSeconds(1'800'000'000) + std::chrono::milliseconds(500);
  slack.ChatMentions = 3;
  slack.BareDomains = {"slack.com"};
  slack.FirstSeenAt = slack.LastSeenAt = core::FromUnixSeconds(1'800'000'000);
  st.Tools["slack"] = slack;
  PersistedToolRecord asana;
  asana.ToolID = "asana";
  asana.FirstSeenAt = asana.LastSeenAt = core::FromUnixSeconds(1'800'000'000);
  st.Tools["asana"] = asana;
  PersistedToolRecord denied;  // a bare domain of a bank
  denied.ToolID = "jira";
  denied.BareDomains = {"chase.com"};
  st.Tools["jira"] = denied;
  ASSERT_FALSE(store->Save(st));

  auto text = core::ReadFile(store->Path());
  ASSERT_TRUE(text.ok());
  // Compared byte for byte, so key order, indentation and the final newline are all part of the
  // format. Slack was inserted first but asana is written first, as tools come out sorted by key.
  // Asana also shows which fields remain when everything else is at its default, and jira is
  // absent because of its domain.
  EXPECT_EQ(*text, R"({
  "version": 1,
  "allow_browser_domain_radar": true,
  "updated_at": "2027-01-15T08:00:00Z",
  "tools": {
    "asana": {
      "tool_id": "asana",
      "status": "candidate",
      "first_seen_at": "2027-01-15T08:00:00Z",
      "last_seen_at": "2027-01-15T08:00:00Z"
    },
    "slack": {
      "tool_id": "slack",
      "status": "snoozed",
      "snoozed_until": "2027-01-15T08:00:00.5Z",
      "chat_mentions": 3,
      "bare_domains": [
        "slack.com"
      ],
      "first_seen_at": "2027-01-15T08:00:00Z",
      "last_seen_at": "2027-01-15T08:00:00Z"
    }
  }
}
)");
  struct stat fst {
  }, dst{};
  ASSERT_EQ(::stat(store->Path().c_str(), &fst), 0);
  ASSERT_EQ(::stat(fs::path(store->Path()).parent_path().c_str(), &dst), 0);
  EXPECT_EQ(fst.st_mode & 0777, 0600u);
  EXPECT_EQ(dst.st_mode & 0777, 0700u);

  auto back = store->Load();
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->AllowBrowserDomainRadar);
  ASSERT_EQ(back->Tools.size(), 2u);
  EXPECT_EQ(back->Tools["slack"].SnoozedUntil, slack.SnoozedUntil);
  EXPECT_EQ(back->Tools["slack"].ChatMentions, 3);

  // A radar over the store starts from the file and writes every change back.
  auto radar = New(store, nullptr, false, nullptr, 0);
  ASSERT_TRUE(radar.ok());
  EXPECT_TRUE((*radar)->AllowBrowserDomainRadar());
  ASSERT_FALSE((*radar)->MarkConnected("github"));
  // Reads the file again rather than asking the radar, which proves MarkConnected had saved by the
  // time it returned.
  EXPECT_EQ(store->Load()->Tools.count("github"), 1u);

  ASSERT_FALSE(store->WipeOnSignOut());
  EXPECT_FALSE(fs::exists(store->Path()));
  EXPECT_TRUE(fs::exists(fs::path(store->Path()).parent_path()));
  EXPECT_FALSE(store->WipeOnSignOut());  // already gone: no error
}

TEST(StateStore, LoadDropsDeniedRecordsAndRefusesBadFiles) {
  testing::TempHome home;
  auto store = *NewStateStore(home.root().string(), "t", "s");
  // No Save has run yet to make the directory, and ofstream does not create one.
  fs::create_directories(fs::path(store->Path()).parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before any
  // Load that follows.
  auto write = [&](const std::string& text) { std::ofstream(store->Path()) << text; };

  write("");
  auto empty = store->Load();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Tools.empty());

  // Each entry but gong drops out for its own reason: lastpass by its name, jira by a denied
  // domain, x by its tool_id alone, and nil for being null. None of them is an error.
  write(R"({"version":1,"tools":{"lastpass":{"tool_id":"lastpass"},)"
        R"("jira":{"tool_id":"jira","bare_domains":["paypal.com"]},)"
        R"("x":{"tool_id":"okta"},"gong":{"tool_id":"gong","meeting_mentions":2},"nil":null}})");
  auto loaded = store->Load();
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->Tools.size(), 1u);
  EXPECT_EQ(loaded->Tools["gong"].MeetingMentions, 2);

  write("{not json");
  auto bad = store->Load();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text().rfind("decode toolradar state: ", 0), 0u);
  // A radar must refuse to start over a file it cannot decode, rather than begin empty and replace
  // it at the next change.
  EXPECT_FALSE(New(store, nullptr, false, nullptr, 0).ok());

  // The JSON is valid here; a single bad time in one record is enough to fail the load.
  write(R"({"tools":{"gong":{"first_seen_at":"yesterday"}}})");
  EXPECT_FALSE(store->Load().ok());
}

TEST(StateStore, KillDuringSaveLeavesTheOldFileWhole) {
  testing::TempHome home;
  // The child gets the same root, tenant and subject as the store below, so both resolve to the
  // same file.
  testing::Child child(TOOLRADAR_STATE_SAVER, {home.root().string(), "t", "s"}, "/");
  auto store = *NewStateStore(home.root().string(), "t", "s");
  // Let it finish one save and be well into the next ones.
  for (int i = 0; i < 200 && !fs::exists(store->Path()); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The loop above waits at most 200 times 20 ms, four seconds, for the first save. This extra
  // pause makes it likely that the kill lands during a later one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // SIGKILL cannot be caught, so the child has no chance to finish or tidy up its current save.
  child.Signal(SIGKILL);
  (void)child.Wait(std::chrono::seconds(5));
  auto loaded = store->Load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  // The child stores one record per catalog tool, so a lower count would mean a truncated file.
  // Its counter starts at 1 before the first save, hence the bound below.
  EXPECT_EQ(loaded->Tools.size(), ToolCatalog().size());
  EXPECT_GE(loaded->Tools["slack"].MeetingMentions, 1);
}

TEST(Enumerator, FindsARunningProcessAndDesktopEntriesToDepthTwo) {
  testing::TempHome home;
  fs::path bin = home.root() / "work" / "figma";
  // The copy is named figma so that the running process carries a name the radar knows.
  fs::copy_file("/bin/sleep", bin);
  testing::Child sleeper(bin.string(), {"30"}, "/");
  fs::path apps = home.root() / "data" / "applications";
  // Directory b is two levels down and still searched; c is the third level, so the entry placed
  // there must not be found.
  fs::create_directories(apps / "a" / "b" / "c");
  std::ofstream(apps / "notion-app.desktop") << "[Desktop Entry]\nName=Notion\nExec=notion\n";
  // Two cases in one file: the extension matches in any case, and a Name outside the main section
  // is ignored, so the file's stem serves as the name.
  std::ofstream(apps / "a" / "b" / "Zoom.DESKTOP") << "[Desktop Action x]\nName=Other\n";
  std::ofstream(apps / "a" / "b" / "c" / "deep.desktop") << "[Desktop Entry]\nName=Gong\n";
  std::ofstream(apps / "a" / "1password.desktop") << "[Desktop Entry]\nName=1Password\n";
  fs::create_directories(home.home() / ".local" / "opt" / "Postman");
  // Points the system-wide search at a directory that does not exist, which keeps the machine's
  // own entries out of the result.
  home.Set("XDG_DATA_DIRS", (home.root() / "none").string());

  OSAppSnapshot snap;
  // The child may not be running under its new name yet, so the test polls for up to 100 times 20
  // ms, two seconds.
  for (int i = 0; i < 100; i++) {
    auto s = platformAppEnumerator()->Enumerate(core::Context::Background());
    ASSERT_TRUE(s.ok());
    snap = *s;
    if (std::find(snap.RunningProcesses.begin(), snap.RunningProcesses.end(), "figma") !=
        snap.RunningProcesses.end()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sleeper.Signal(SIGKILL);
  (void)sleeper.Wait(std::chrono::seconds(5));
  EXPECT_NE(std::find(snap.RunningProcesses.begin(), snap.RunningProcesses.end(), "figma"),
            snap.RunningProcesses.end());
  auto has = [&](const std::string& n) {
    return std::find(snap.InstalledApps.begin(), snap.InstalledApps.end(), n) !=
           snap.InstalledApps.end();
  };
  EXPECT_TRUE(has("Notion"));
  // An entry is reported under its file stem as well as its Name, so either spelling can match a
  // tool.
  EXPECT_TRUE(has("notion-app"));
  EXPECT_TRUE(has("Zoom"));
  EXPECT_FALSE(has("Other"));
  EXPECT_TRUE(has("Postman"));
  EXPECT_FALSE(has("Gong"));
  EXPECT_FALSE(has("deep"));
  EXPECT_FALSE(has("1Password"));
  EXPECT_FALSE(has("1password"));

  auto radar = *New(nullptr, nullptr, false, nullptr, 0);
  ASSERT_FALSE(radar->RecordOSAppSnapshot(snap));
  bool figma = false;
  // Looks for figma among all candidates instead of counting them, since other programs running on
  // the machine may match tools too.
  for (const auto& c : radar->Candidates(false)) figma = figma || c.ToolID == "figma";
  EXPECT_TRUE(figma);
}

}  // namespace
}  // namespace tessaron::toolradar
