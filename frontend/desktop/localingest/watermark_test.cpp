/*
 * Checks the watermark file from its exact bytes up to a store whose process is killed in the
 * middle of saving. One sample watermark feeds the encoding, save and failed-rename tests, while
 * the loading test puts raw text at the store's path. Tests that use a store build their own
 * temporary home, so no files pass from one to another. The last test runs a separate saver
 * program, learns over a pipe that its first save is done, kills it and loads what is left.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/files.h"
#include "core/time.h"
#include "frontend/desktop/localingest/internal.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localingest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Built by count: a std::string made from the literal "\0" stops at the NUL and comes out empty.
const std::string kNul(1, '\0');

// Leaves several times and counters at their defaults, so the encoded text also shows how unset
// fields are written.
SourceWatermark sample() {
  SourceWatermark w;
  w.SourceID = "mail";
  w.Provider = "gmail";
  w.Status = kStatusBackfilling;
  w.Live.Kind = "history_id";
  w.Live.Position = "h-42";
  // The quarter second shows that fractions keep no trailing zeros: 250ms is written as ".25Z".
  w.Live.LastSyncAt = core::FromUnixSeconds(1'800'000'000) + 250ms;
  w.Live.DeltaCount = 3;
  w.Live.TombstoneEpoch = 1;
  w.Backfill.Position = "<page&2>";
  w.Backfill.TotalDocs = 3;
  w.Backfill.BackfillDepthYears = 5;
  w.DedupedCount = 1;
  // Both members list m2 before m1. The encoder sorts content_hashes, so m1 comes first there, but
  // hash_order must keep m2 first because its order is data.
  w.ContentHashes = {{"gmail" + kNul + "m2", "bb"}, {"gmail" + kNul + "m1", "aa"}};
  w.HashOrder = {"gmail" + kNul + "m2", "gmail" + kNul + "m1"};
  return w;
}

TEST(Watermarks, FileBytesAreFixed) {
  WatermarkMap map{{"mail", sample()}};
  std::string text = EncodeWatermarkFile(map, core::FromUnixSeconds(1'800'000'001));
  // The comparison covers every byte, so member order, indentation and the final newline are all
  // part of the format; a new field needs its line here.
  EXPECT_EQ(text, R"({
  "version": 1,
  "updated_at": "2027-01-15T08:00:01Z",
  "sources": {
    "mail": {
      "source_id": "mail",
      "provider": "gmail",
      "status": "backfilling",
      "live": {
        "kind": "history_id",
        "position": "h-42",
        "last_sync_at": "2027-01-15T08:00:00.25Z",
        "delta_count": 3,
        "tombstone_epoch": 1
      },
      "backfill": {
        "position": "\u003cpage\u00262\u003e",
        "oldest_indexed_at": "0001-01-01T00:00:00Z",
        "newest_indexed_at": "0001-01-01T00:00:00Z",
        "total_docs": 3,
        "total_attachments": 0,
        "backfill_complete": false,
        "backfill_depth_years": 5,
        "last_step_at": "0001-01-01T00:00:00Z"
      },
      "superseded_count": 0,
      "tombstone_count": 0,
      "filtered_count": 0,
      "deduped_count": 1,
      "consecutive_errors": 0,
      "next_retry_at": "0001-01-01T00:00:00Z",
      "updated_at": "0001-01-01T00:00:00Z",
      "content_hashes": {
        "gmail\u0000m1": "aa",
        "gmail\u0000m2": "bb"
      },
      "hash_order": [
        "gmail\u0000m2",
        "gmail\u0000m1"
      ]
    }
  }
}
)");
  // With no sources the object closes on its own line as "{}".
  EXPECT_EQ(EncodeWatermarkFile({}, core::FromUnixSeconds(1'800'000'001)),
            "{\n  \"version\": 1,\n  \"updated_at\": \"2027-01-15T08:00:01Z\",\n"
            "  \"sources\": {}\n}\n");
  // The round trip also proves that the year 0001 times decode back to the unset value and that
  // NULs inside keys survive.
  auto back = DecodeWatermarkFile(text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, map);
}

TEST(Watermarks, PathsFollowTheIdentity) {
  std::string h = TenantSubjectHash(" t1 ", "\tana\n");
  // Blanks, tabs and newlines around either id are trimmed before hashing, so both spellings lead
  // to one file.
  EXPECT_EQ(h, TenantSubjectHash("t1", "ana"));
  EXPECT_EQ(h.size(), 32u);
  EXPECT_NE(h, TenantSubjectHash("t1", "bob"));
  EXPECT_EQ(WatermarkPathInDir("/base", "t1", "ana"),
            fs::path("/base/Tessaron/ingest-watermarks") / (h + ".json"));

  testing::TempHome home;
  // A base of blanks counts as none given, and the path then falls under the temporary home's
  // cache folder.
  auto store = NewWatermarkStore("  ", "t1", "ana");
  ASSERT_TRUE(store.ok());
  EXPECT_EQ((*store)->Path(), home.root() / "cache/Tessaron/ingest-watermarks" / (h + ".json"));
  // A subject of blanks is empty after trimming and is refused even though the tenant is valid.
  auto blank = NewWatermarkStore("/base", "t1", "  ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().text(),
            "localingest: tenantID and subjectID are required for watermark store");
}

TEST(Watermarks, LoadCases) {
  testing::TempHome home;
  auto store = NewWatermarkStore(home.work().string(), "t", "s");
  ASSERT_TRUE(store.ok());
  WatermarkStore& st = **store;
  auto missing = st.Load();
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
  EXPECT_FALSE(fs::exists(st.Path().parent_path())) << "nothing is created by a load";

  // The load above created nothing, so the folder is made here; without it the stream would fail
  // to open and write nothing, with no error.
  fs::create_directories(st.Path().parent_path());
  auto write = [&](const std::string& text) { std::ofstream(st.Path(), std::ios::binary) << text; };
  // Zero bytes read as no watermarks, whereas the single blank in the list of bad texts below is
  // an error.
  write("");
  auto empty = st.Load();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // Of three entries two remain: A is filed under its own source_id B, C has an empty id and takes
  // its key, and the null D is dropped. The version 7 and the extra member do not stop the load.
  write(R"({"version":7,"extra":true,"sources":{"A":{"source_id":"B","provider":"p"},)"
        R"("C":{"source_id":"","provider":"q"},"D":null}})");
  auto moved = st.Load();
  ASSERT_TRUE(moved.ok()) << moved.error().text();
  ASSERT_EQ(moved->size(), 2u);
  EXPECT_EQ(moved->at("B").Provider, "p");
  EXPECT_EQ(moved->at("C").SourceID, "C");

  // In turn: JSON cut short, only a blank, an array at the top, a string where a boolean belongs,
  // and a time that does not parse.
  for (const char* bad : {"{", " ", "[]", R"({"sources":{"A":{"paused":"yes"}}})",
                          R"({"sources":{"A":{"updated_at":"noon"}}})"}) {
    write(bad);
    auto got = st.Load();
    ASSERT_FALSE(got.ok()) << bad;
    // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
    // parser's own wording free.
    EXPECT_EQ(got.error().text().rfind("decode watermark store: ", 0), 0u) << got.error().text();
  }
  EXPECT_TRUE(fs::exists(st.Path())) << "a corrupt file is left alone";
}

TEST(Watermarks, SaveLoadWipe) {
  testing::TempHome home;
  auto store = NewWatermarkStore(home.work().string(), "t", "s");
  ASSERT_TRUE(store.ok());
  WatermarkStore& st = **store;
  WatermarkMap map{{"mail", sample()}, {"chat", sample()}};
  // A load files entries by source_id, so the copy must not go on calling itself "mail".
  map["chat"].SourceID = "chat";
  // An Error is true when it holds a failure, so ASSERT_FALSE here means the save succeeded.
  ASSERT_FALSE(st.Save(map, core::FromUnixSeconds(1'800'000'000)));
  auto back = st.Load();
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, map);

  struct stat fileSt {
  }, dirSt{};
  ASSERT_EQ(::stat(st.Path().c_str(), &fileSt), 0);
  ASSERT_EQ(::stat(st.Path().parent_path().c_str(), &dirSt), 0);
  // The mask keeps the nine permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(fileSt.st_mode & 0777, 0600u);
  EXPECT_EQ(dirSt.st_mode & 0777, 0700u);

  ASSERT_FALSE(st.WipeOnSignOut());
  EXPECT_FALSE(fs::exists(st.Path()));
  EXPECT_TRUE(fs::exists(st.Path().parent_path()));
  EXPECT_FALSE(st.WipeOnSignOut()) << "a second wipe finds nothing and succeeds";
}

TEST(Watermarks, FailedRenameLeavesNoTemporaryFile) {
  testing::TempHome home;
  auto store = NewWatermarkStore(home.work().string(), "t", "s");
  ASSERT_TRUE(store.ok());
  // A folder with something in it where the file belongs: the rename cannot replace it.
  fs::create_directories((*store)->Path() / "occupied");
  core::Error err = (*store)->Save({{"mail", sample()}}, {});
  ASSERT_TRUE(err);
  // The text names the step that failed, which shows the save got as far as the rename and not
  // merely to an earlier error.
  EXPECT_EQ(err.text().rfind("rename watermark file: rename ", 0), 0u) << err.text();
  for (const auto& e : fs::directory_iterator((*store)->Path().parent_path())) {
    EXPECT_EQ(e.path().filename().string().rfind(".wm-", 0), std::string::npos) << e.path();
  }
}

TEST(Watermarks, KilledDuringSaveLeavesTheOldFileLoadable) {
  testing::TempHome home;
  std::string base = home.work().string();
  auto store = NewWatermarkStore(base, "tenant", "subject");
  ASSERT_TRUE(store.ok());
  // The waits run from 0 to 4,400 microseconds. All rounds share one base, so from the second on
  // the saver starts over a file that an earlier kill left.
  for (int round = 0; round < 12; ++round) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(pipefd[1], 1);
      ::close(pipefd[0]);
      ::execl(LOCALINGEST_SAVER, LOCALINGEST_SAVER, base.c_str(), "5000", nullptr);
      ::_exit(127);
    }
    ::close(pipefd[1]);
    char buf[16] = {};
    // Blocks until the saver prints its line. The parent closed its own writing end first;
    // otherwise a saver that died early would never bring end of file, and this read would hang.
    ssize_t n = ::read(pipefd[0], buf, sizeof buf);  // the first save is done
    ::close(pipefd[0]);
    ASSERT_GT(n, 0) << "the saver ended before its first save";
    // Vary the moment of the kill across the save's steps.
    std::this_thread::sleep_for(std::chrono::microseconds(400 * round));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Waiting first makes sure the saver is gone before the load. An exit code instead of a
    // signal, such as 127 from a failed exec, means that no save was interrupted.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended on its own: " << status;

    // A stray temporary file may be left by the kill; the load reads only the file itself.
    auto got = (*store)->Load();
    ASSERT_TRUE(got.ok()) << "round " << round << ": " << got.error().text();
    ASSERT_EQ(got->size(), 1u);
    const SourceWatermark& w = got->at("src");
    ASSERT_EQ(w.ContentHashes.size(), 5000u);
    // The saver writes its round into DeltaCount and each hash, so a file from round 7 must hold
    // "7" 5,000 times; one other value would mean two saves were mixed.
    for (const auto& [k, v] : w.ContentHashes) {
      ASSERT_EQ(v, std::to_string(w.Live.DeltaCount)) << "mixed rounds in one file";
    }
  }
}

}  // namespace
}  // namespace tessaron::localingest
