// The replay driver as a child process: pages in files, what the sink receives, the snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json.h"
#include "core/strings.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localingest {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::vector<core::Json> lines(const std::string& out) {
  std::vector<core::Json> got;
  for (std::string_view line : core::Split(out, '\n')) {
    if (line.empty()) continue;
    auto j = core::ParseJson(line);
    EXPECT_TRUE(j.ok()) << line;
    if (j.ok()) got.push_back(*j);
  }
  return got;
}

TEST(Replay, PrintsWhatTheSinkReceivesAndResumesFromItsState) {
  testing::TempHome home;
  fs::path src = home.work() / "pages" / "mail";
  write(src / "source.json", R"({"source_id":"mail","provider":"gmail","cursor_kind":"page"})");
  write(src / "live" / "001.json",
        R"({"documents":[{"external_uid":"m1","kind":"mail","title":"Plan",)"
        R"("occurred_at":"2026-12-01T09:00:00Z"},)"
        R"({"external_uid":"m2","kind":"mail","sender":"payroll@example.com"}]})");
  write(src / "live" / "002.json",
        R"({"documents":[{"external_uid":"m1","kind":"mail","title":"Plan v2",)"
        R"("occurred_at":"2026-12-01T09:00:00Z"}],)"
        R"("tombstones":[{"external_uid":"m0"}]})");
  write(src / "backfill" / "001.json",
        R"({"documents":[{"external_uid":"m9","kind":"mail","title":"Old",)"
        R"("occurred_at":"2025-06-01T00:00:00Z","attachment_count":2}]})");
  std::string state = (home.work() / "state").string();
  std::vector<std::string> args = {"replay",  (home.work() / "pages").string(),
                                   "--state", state,
                                   "--now",   "2026-12-19T10:00:00Z"};

  auto run = testing::RunChild(LOCALINGEST_DRIVER, args, home.work());
  ASSERT_EQ(run.status, 0) << run.err;
  auto got = lines(run.out);
  ASSERT_EQ(got.size(), 5u) << run.out;
  ASSERT_EQ(got[0]["upsert"].size(), 1u) << "the payroll mail is screened out";
  EXPECT_EQ(got[0]["upsert"][0]["external_uid"], "m1");
  EXPECT_EQ(got[0]["upsert"][0]["source_id"], "mail");
  EXPECT_EQ(got[1]["upsert"][0]["is_edit"], true);
  EXPECT_EQ(got[1]["upsert"][0]["supersedes_hash"], got[0]["upsert"][0]["content_hash"]);
  EXPECT_EQ(got[2]["tombstones"][0]["tombstone_epoch"], 1);
  EXPECT_EQ(got[2]["tombstones"][0]["deleted_at"], "2026-12-19T10:00:00Z");
  EXPECT_EQ(got[3]["upsert"][0]["external_uid"], "m9");
  const core::Json& snap = got[4]["freshness"];
  EXPECT_EQ(snap["generated_at"], "2026-12-19T10:00:00Z");
  const core::Json& mail = snap["sources"][0];
  EXPECT_EQ(mail["status"], "synced");
  EXPECT_EQ(mail["live_cursor"], "002.json");
  EXPECT_EQ(mail["backfill_cursor"], "001.json");
  EXPECT_EQ(mail["total_docs"], 2);
  EXPECT_EQ(mail["total_attachments"], 2);
  EXPECT_EQ(mail["filtered_count"], 1);
  EXPECT_EQ(mail["superseded_count"], 1);
  EXPECT_EQ(mail["tombstone_count"], 1);
  EXPECT_EQ(mail["backfill_complete"], true);
  EXPECT_EQ(mail["backfill_progress_pct"], 100);
  EXPECT_EQ(mail["oldest_indexed_at"], "2025-06-01T00:00:00Z");

  // The same pages again: the state says all of them were delivered.
  write(src / "live" / "003.json",
        R"({"documents":[{"external_uid":"m1","kind":"mail","title":"Plan v2",)"
        R"("occurred_at":"2026-12-01T09:00:00Z"},{"external_uid":"m3","kind":"chat"}]})");
  auto again = testing::RunChild(LOCALINGEST_DRIVER, args, home.work());
  ASSERT_EQ(again.status, 0) << again.err;
  auto second = lines(again.out);
  ASSERT_EQ(second.size(), 2u) << again.out;
  ASSERT_EQ(second[0]["upsert"].size(), 1u) << "m1 is unchanged";
  EXPECT_EQ(second[0]["upsert"][0]["external_uid"], "m3");
  EXPECT_EQ(second[1]["freshness"]["sources"][0]["live_cursor"], "003.json");
}

TEST(Replay, ReportsBadPagesAndBadArguments) {
  testing::TempHome home;
  fs::path src = home.work() / "one";
  write(src / "source.json", R"({"source_id":"chat","provider":"slack"})");
  write(src / "live" / "001.json", R"({"documents":"nope"})");
  auto run = testing::RunChild(
      LOCALINGEST_DRIVER, {"replay", src.string(), "--state", (home.work() / "state").string()},
      home.work());
  ASSERT_EQ(run.status, 0) << run.err;
  auto got = lines(run.out);
  ASSERT_EQ(got.size(), 2u) << run.out;
  EXPECT_EQ(got[0]["step"], "live");
  EXPECT_NE(got[0]["step_error"].get<std::string>().find("documents"), std::string::npos);
  EXPECT_EQ(got[1]["freshness"]["sources"][0]["status"], "error");
  EXPECT_EQ(got[1]["freshness"]["sources"][0]["last_error"], "Source sync paused pending retry.");

  write(home.work() / "bank" / "source.json", R"({"source_id":"acct","provider":"PayPal"})");
  auto blocked = testing::RunChild(
      LOCALINGEST_DRIVER,
      {"replay", (home.work() / "bank").string(), "--state", (home.work() / "s2").string()},
      home.work());
  ASSERT_EQ(blocked.status, 0) << blocked.err;
  EXPECT_NE(blocked.out.find("localingest: source blocked by O5 hard denylist: acct (PayPal)"),
            std::string::npos)
      << blocked.out;

  EXPECT_EQ(testing::RunChild(LOCALINGEST_DRIVER, {"replay", src.string()}, home.work()).status, 2);
  EXPECT_EQ(testing::RunChild(LOCALINGEST_DRIVER,
                              {"replay", (home.work() / "none").string(), "--state", "/tmp/x"},
                              home.work())
                .status,
            1);
}

}  // namespace
}  // namespace tessaron::localingest
