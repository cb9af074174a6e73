/*
 * Checks the folder walk against real trees built on disk: what it gathers, what it skips and
 * counts, how it sorts, and how it ends on a limit or a cancelled context. The fixture makes a
 * temporary folder, the tests fill it and call walkRoots through Walk, then compare the lists and
 * counts. Large folders are compared with a plain walk of the same tree, so the two ways of
 * working must agree. The queue, the progress throttle and the small helpers are also driven
 * directly, without a tree. The last test runs the walk in a separate process under another user,
 * because root can list folders that others cannot.
 */
#include "frontend/desktop/localfs/walk.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "frontend/desktop/localfs/internal.h"

namespace tessaron::localfs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Scores are worked out from this fixed time and not from the clock, so an age set by a test gives
// the same score on every run.
const core::Time kScanTime = core::Time(std::chrono::seconds(1'767'225'600));  // 2026-01-01

// Gives each test a temporary folder of its own and short helpers that take paths relative to it.
// The helpers that assert report a failure but do not stop the test that called them.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/localfs-walk-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // walkRoots wants absolute, canonical roots, and the temporary folder may itself be reached
    // through a link, so the resolved path is kept and the expected paths are built from it.
    base_ = fs::canonical(tmpl).string();
  }
  void TearDown() override {
    // Folders made unreadable by a test must be opened again before they can be removed.
    std::error_code ec;
    // The iterator descends into a folder when it is incremented, so the mode is restored in the
    // body, before that happens. With the error code, a failure ends the loop instead of throwing.
    for (auto it = fs::recursive_directory_iterator(base_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // is_directory and chmod both follow links, so links are left out; otherwise the mode of a
      // link's target would be changed.
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(base_);
  }

  std::string At(const std::string& rel) const { return base_ + "/" + rel; }
  void File(const std::string& rel, const std::string& body = "x") {
    // Missing parent folders are made on the way, so a test names only its files;
    // "root/one/two/b.txt" creates three folders.
    fs::create_directories(fs::path(At(rel)).parent_path());
    std::ofstream(At(rel)) << body;
  }
  void Dir(const std::string& rel) { fs::create_directories(At(rel)); }
  // The target is stored as written, so a relative one is resolved from the link's own folder and
  // not from base_. It need not exist, but the folder that holds the link must.
  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), At(rel).c_str()), 0) << rel;
  }
  // Sets the access and modification times to t, which must not lie before 1970 or the nanosecond
  // part could be negative. For kScanTime - 72h the seconds are 1,767,225,600 - 259,200 =
  // 1,766,966,400 and the nanoseconds 0. A link would get the time itself, not its target.
  void Mtime(const std::string& rel, core::Time t) {
    struct timespec ts[2];
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    ts[0].tv_sec = ts[1].tv_sec = ns / 1'000'000'000;
    ts[0].tv_nsec = ts[1].tv_nsec = ns % 1'000'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, At(rel).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  }

  // Relative paths of what the walk gathered, in its order.
  Strings Rel(const std::vector<FileEntry>& files) const {
    Strings out;
    for (const auto& f : files) out.push_back(f.RelPath);
    return out;
  }
  Strings Rel(const std::vector<DirEntry>& dirs) const {
    Strings out;
    for (const auto& d : dirs) out.push_back(d.RelPath);
    return out;
  }

  // One tree with an entry for each rule of the walk.
  void RulesTree() {
    File("root/a.xlsx");
    File("root/notes.txt");
    File("root/.git/config");
    File("root/.cache/x.txt");
    File("root/.notes.txt");
    File("root/.env");
    File("root/~$Budget.xlsx");
    File("root/.~lock.Budget.xlsx#");
    File("root/report.TMP");
    // The body's four bytes are the size that EntryRules expects for the placeholder.
    File("root/.Budget.xlsx.icloud", "stub");
    File("root/node_modules/pkg/index.js");
    File("root/id_rsa");
    File("root/sub/b.csv");
    File("root/sub/deep/c.txt");
    File("outside/secret.txt");
    Link(At("root/sub"), "root/link_in");
    Link(At("outside"), "root/link_out");
    Link(At("root/missing"), "root/link_dangling");
    Link("/nonexistent/elsewhere", "root/link_dangling_out");
    // A pipe is neither file nor folder: it must show up in no list and in no count.
    ASSERT_EQ(::mkfifo(At("root/pipe").c_str(), 0600), 0);
  }

  // A folder large enough to be taken in parts, its subfolders' names among its files' in path
  // order, with odd names, every rule of the walk and links of every kind, beside a small one
  // with the same links; "shut" can be listed by root only.
  void LargeOddTree() {
    // 2,600 files put the folder above the 2,048 entries at which it is split, so the walk's own
    // setting cuts it into three parts of at most 1,024. Every 97th file is a spreadsheet, 27 in
    // all (0, 97, up to 2522).
    for (int i = 0; i < 2600; ++i) {
      File("root/big/f" + std::to_string(i) + (i % 97 == 0 ? ".csv" : ".txt"));
    }
    // Space, "!", "-" and "." sort before "/" and "0" sorts after it, so in path order "x!" comes
    // before "x/in.txt" and "x0" after it. The files of x therefore belong between those of its
    // parent, which a sort folder by folder can easily get wrong.
    for (const char* f : {"x-y",
                          "x y",
                          "x.z",
                          "x!",
                          "x0",
                          "-lead",
                          "\xc3\xa9t\xc3\xa9.XLSX",
                          "\xe6\x97\xa5\xe6\x9c\xac",
                          "tab\tname",
                          "new\nline",
                          "a\\b",
                          ".hidden.txt",
                          ".env",
                          "id_rsa",
                          "~$t.xlsx",
                          "r.tmp",
                          ".s.xlsx.icloud",
                          "x/in.txt",
                          "x-/q.txt",
                          "sub/deep/d.txt",
                          ".hdir/h.txt",
                          "node_modules/m.js",
                          ".git/config",
                          "shut/s.txt"}) {
      File(std::string("root/big/") + f);
    }
    File("root/top.txt");
    File("outside/o.txt");
    ASSERT_EQ(::mkfifo(At("root/big/pipe").c_str(), 0600), 0);
    // The same link text means different things in the two folders. "../top.txt" in root/big leads
    // to root/top.txt, inside the root; in root it leads beside the root, outside it. "f1.txt"
    // exists in root/big only, so l_same dangles in root.
    for (const char* dir : {"root/big/", "root/"}) {
      const std::string d = dir;
      Link("f1.txt", d + "l_same");
      Link("x", d + "l_dir");
      Link("l_same", d + "l_chain");
      // Made before l_out exists, which symlink allows. The chain leaves the root only at its
      // second link, so looking at the first target alone would not show it.
      Link("l_out", d + "l_chain_out");
      Link("nothere", d + "l_missing");
      Link("../top.txt", d + "l_up");
      Link(At("root/top.txt"), d + "l_abs_in");
      Link(At("outside"), d + "l_out");
      // The target lies inside the root, but its name is one the walk denies.
      Link("id_rsa", d + "l_denied");
      Link(".", d + "l_dot");
      Link("..", d + "l_dotdot");
      // Points to itself, so following it never reaches a target.
      Link("l_self", d + "l_self");
      Link("shut", d + "l_shut");
      Link("./x/../f2.txt", d + "l_dots");
      Link("../big/x/in.txt", d + "l_up_down");
      Link("l_dir/in.txt", d + "l_through_link");
      // Goes on through a file as if it were a folder, so it cannot be resolved.
      Link("f1.txt/in.txt", d + "l_through_file");
      Link("x/", d + "l_slash");
      Link("sub//deep", d + "l_double_slash");
      Link("../../outside/o.txt", d + "l_up_out");
      // Seen from root/big the text stays inside the root, yet it passes through l_out and so ends
      // outside. Judging the path by its text alone would let it pass.
      Link("../big/l_out/o.txt", d + "l_up_link_out");
      // Resolving this needs the right to enter shut, so it matters when the walk runs as a user
      // other than root.
      Link("shut/s.txt", d + "l_into_shut");
    }
    ::chmod(At("root/big/shut").c_str(), 0);
  }

  // Everything a walk hands back, as text.
  static std::string Dump(const WalkResult& r) {
    // The lists are written in the order the walk gave them, so two equal dumps mean equal order
    // as well as equal records. The error is not part of the text.
    std::string out;
    for (const auto& e : r.entries) out += core::WriteJsonOrNull(ToJson(e)) + "\n";
    for (const auto& e : r.spreadsheets) out += "sheet " + e.Path + "\n";
    for (const auto& d : r.dirs) {
      // The git mark is added by hand, so a difference in it shows whatever ToJson writes.
      out += core::WriteJsonOrNull(ToJson(d)) + (d.HasGitEntry ? " git\n" : "\n");
    }
    out +=
        core::Format("%d %d %d %d", r.scannedFiles, r.cloudSkipped, r.deniedSkipped, r.tempSkipped);
    return out;
  }

  // Every walk of the fixture gets the same scan ID and scan time, and leaves the files in the
  // default form, one list in path order.
  WalkResult Walk(const Strings& roots, ScanOptions opts = {}, WalkHooks hooks = {},
                  const ProgressFunc* progress = nullptr,
                  const core::Context& ctx = core::Context::Background()) {
    return walkRoots(ctx, "scan_test", roots, progress, opts, kScanTime, hooks);
  }

  std::string base_;
};

TEST_F(WalkTest, EntryRules) {
  RulesTree();
  struct Case {
    const char* name;
    bool hidden;
    Strings files;
    Strings spreadsheets;
    int64_t denied, temp, cloud;
  };
  // Including hidden entries adds only .cache/x.txt and .notes.txt. The counts stay the same, so a
  // hidden entry that is left out is not counted as denied or temporary. The cloud placeholder is
  // kept in both cases although its name starts with a dot.
  const Case cases[] = {
      {"hidden entries left out",
       false,
       {".Budget.xlsx.icloud", "a.xlsx", "notes.txt", "sub/b.csv", "sub/deep/c.txt"},
       {"a.xlsx", "sub/b.csv"},
       6,
       3,
       1},
      {"hidden entries included",
       true,
       {".Budget.xlsx.icloud", ".cache/x.txt", ".notes.txt", "a.xlsx", "notes.txt", "sub/b.csv",
        "sub/deep/c.txt"},
       {"a.xlsx", "sub/b.csv"},
       6,
       3,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanOptions opts;
    opts.IncludeHidden = c.hidden;
    WalkResult r = Walk({At("root")}, opts);
    EXPECT_FALSE(r.err);
    Strings files = Rel(r.entries);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files);
    Strings sheets = Rel(r.spreadsheets);
    // Spreadsheets come by recency and modification time, which here depend on when the files were
    // written, so they are sorted by name before comparing.
    std::sort(sheets.begin(), sheets.end());
    EXPECT_EQ(sheets, c.spreadsheets);
    // .git, .env, node_modules, id_rsa, the link leaving the root and the one whose target is
    // outside; not the link inside nor the one dangling inside.
    EXPECT_EQ(r.deniedSkipped, c.denied);
    EXPECT_EQ(r.tempSkipped, c.temp);  // ~$…, .~lock.…# and *.TMP
    EXPECT_EQ(r.cloudSkipped, c.cloud);
    // The placeholder counts as a scanned file too: 5 files without hidden entries, 7 with them.
    EXPECT_EQ(r.scannedFiles, static_cast<int64_t>(c.files.size()));
  }

  WalkResult r = Walk({At("root")});
  auto stub = std::find_if(r.entries.begin(), r.entries.end(),
                           [](const FileEntry& f) { return f.Name == ".Budget.xlsx.icloud"; });
  ASSERT_NE(stub, r.entries.end());
  EXPECT_TRUE(stub->CloudOnly);
  EXPECT_FALSE(stub->IsSpreadsheet);
  EXPECT_EQ(stub->Ext, ".icloud");
  EXPECT_EQ(stub->Size, 4);
  // The root's own folder counts its local files only, not the placeholder.
  ASSERT_FALSE(r.dirs.empty());
  EXPECT_EQ(r.dirs[0].RelPath, "");
  // The two local files are a.xlsx and notes.txt.
  EXPECT_EQ(r.dirs[0].FileCount, 2);
  EXPECT_EQ(Rel(r.dirs), (Strings{"", "sub", "sub/deep"}));
}

// The expected values come from an ordinary walk of the same tree rather than from fixed lists. A
// link or the pipe taken for a file or folder would change a list or a count.
TEST_F(WalkTest, KindsTheListingCannotTellAreSettledByTheFilesInformation) {
  RulesTree();
  for (bool hidden : {false, true}) {
    ScanOptions opts;
    opts.IncludeHidden = hidden;
    WalkResult known = Walk({At("root")}, opts);
    WalkHooks unknown;
    unknown.listingKindsUnknown = true;
    WalkResult settled = Walk({At("root")}, opts, unknown);
    EXPECT_EQ(Rel(settled.entries), Rel(known.entries));
    EXPECT_EQ(Rel(settled.dirs), Rel(known.dirs));
    EXPECT_EQ(settled.deniedSkipped, known.deniedSkipped);
    EXPECT_EQ(settled.tempSkipped, known.tempSkipped);
    EXPECT_EQ(settled.cloudSkipped, known.cloudSkipped);
  }
}

TEST_F(WalkTest, RecordsOfFilesAndFolders) {
  File("Reports/Finance/2025/Budget.XLSX", "12345");
  File("Reports/top.csv");
  const core::Time mod = kScanTime - 72h;
  Mtime("Reports/Finance/2025/Budget.XLSX", mod);
  WalkResult r = Walk({At("Reports")});
  // "Finance" sorts before "top.csv", so the deeper file is the first entry.
  ASSERT_EQ(r.entries.size(), 2u);
  const FileEntry& f = r.entries[0];
  EXPECT_EQ(f.Path, At("Reports/Finance/2025/Budget.XLSX"));
  EXPECT_EQ(f.RelPath, "Finance/2025/Budget.XLSX");
  EXPECT_EQ(f.RootPath, At("Reports"));
  EXPECT_EQ(f.Name, "Budget.XLSX");
  EXPECT_EQ(f.Ext, ".xlsx");
  EXPECT_EQ(f.DirCluster, "Finance/2025");
  EXPECT_EQ(f.Size, 5);
  EXPECT_EQ(f.ModTime, mod);
  EXPECT_TRUE(f.IsSpreadsheet);
  EXPECT_FALSE(f.CloudOnly);
  EXPECT_DOUBLE_EQ(f.RecencyScore, 0.88);
  EXPECT_EQ(r.entries[1].DirCluster, "Reports");  // directly in the root: the root's name

  // Finance holds no file of its own, only a subfolder, and still has an entry between the root
  // and Finance/2025.
  ASSERT_EQ(r.dirs.size(), 3u);
  EXPECT_EQ(r.dirs[0].Path, At("Reports"));
  EXPECT_EQ(r.dirs[0].ParentPath, "");
  EXPECT_EQ(r.dirs[0].Name, "Reports");
  EXPECT_EQ(r.dirs[0].Status, "watching");
  EXPECT_EQ(r.dirs[0].FileCount, 1);
  EXPECT_EQ(r.dirs[2].RelPath, "Finance/2025");
  EXPECT_EQ(r.dirs[2].ParentPath, At("Reports/Finance"));
  EXPECT_EQ(r.dirs[2].Name, "2025");
  EXPECT_EQ(r.dirs[2].FileCount, 1);
}

TEST_F(WalkTest, LimitsOfDepthAndFiles) {
  File("root/top.txt");
  File("root/one/a.txt");
  File("root/one/two/b.txt");
  ScanOptions depth;
  // The root has depth 0 and "one" depth 1, so both are listed; "two" would be depth 2 and is not
  // opened, which leaves out b.txt.
  depth.MaxDepth = 1;
  WalkResult r = Walk({At("root")}, depth);
  EXPECT_EQ(Rel(r.dirs), (Strings{"", "one"}));
  EXPECT_EQ(Rel(r.entries), (Strings{"one/a.txt", "top.txt"}));

  for (int i = 0; i < 5; ++i) File("five/f" + std::to_string(i) + ".txt");
  ScanOptions files;
  files.MaxFiles = 3;
  r = Walk({At("five")}, files);
  // Reaching the limit is a normal end and sets no error. Only the number of files is checked, not
  // which three of the five were kept.
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.scannedFiles, 3);
  EXPECT_EQ(r.entries.size(), 3u);
}

TEST_F(WalkTest, LargeFoldersInPartsAndLinksReadInTheirFolderGiveThePlainWalksResults) {
  LargeOddTree();
  WalkHooks plain;
  plain.partEntries = size_t{1} << 30;
  plain.linksByPath = true;
  WalkHooks smallParts;
  // Parts of 7 entries cut the large folder into more than 370 tasks, so many parts end in a
  // different order from run to run.
  smallParts.partEntries = 7;
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden included" : "hidden left out");
    ScanOptions opts;
    opts.IncludeHidden = hidden;
    // The reference: one worker per folder and each link decided on its full path. The checks
    // below make sure the tree was large enough to be split by the other walks and that the rules
    // came into play.
    const WalkResult want = Walk({At("root")}, opts, plain);
    ASSERT_GT(want.entries.size(), 2600u);
    EXPECT_GT(want.deniedSkipped, 6);
    EXPECT_TRUE(std::is_sorted(want.entries.begin(), want.entries.end(),
                               [](const auto& x, const auto& y) { return x.Path < y.Path; }));
    for (const WalkHooks& hooks : {WalkHooks{}, smallParts}) {
      EXPECT_EQ(Dump(Walk({At("root")}, opts, hooks)), Dump(want));
    }
  }
}

TEST_F(WalkTest, FileLimitInsideALargeFolderKeepsWhatItsPartsCounted) {
  for (int i = 0; i < 300; ++i) File("root/big/f" + std::to_string(i) + ".txt");
  File("root/big/.git/config");
  WalkHooks hooks;
  // 301 entries make 38 parts, and the limit of 100 files stops the queue while parts are still
  // waiting. The results of those that ran must then be put together when the walk finishes.
  hooks.partEntries = 8;
  ScanOptions opts;
  opts.MaxFiles = 100;
  const WalkResult r = Walk({At("root")}, opts, hooks);
  EXPECT_EQ(r.scannedFiles, 100);
  ASSERT_EQ(r.entries.size(), 100u);
  EXPECT_TRUE(std::is_sorted(r.entries.begin(), r.entries.end(),
                             [](const auto& x, const auto& y) { return x.Path < y.Path; }));
  // The folder appears once, not once per part, and its file count matches the files kept.
  ASSERT_EQ(Rel(r.dirs), (Strings{"", "big"}));
  EXPECT_EQ(r.dirs[1].FileCount, 100);
}

TEST_F(WalkTest, ResultsAreSorted) {
  // Several roots and enough folders for the workers to finish in any order.
  for (const char* root : {"b", "a"}) {
    for (int d = 0; d < 30; ++d) {
      for (int f = 0; f < 4; ++f) {
        File(std::string(root) + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".csv");
      }
    }
  }
  // All are newer than the scan time, so all score 1: the later time first, then the path.
  const core::Time later = std::chrono::system_clock::now() + 2h;
  // f1.csv in a/d3 is the latest and must come first. The other two share one time, so their paths
  // decide and the one under a comes before the one under b.
  Mtime("a/d3/f1.csv", later + 1h);
  Mtime("b/d7/f2.csv", later);
  Mtime("a/d9/f0.csv", later);
  // Names that sort before "/" put a folder's files before those of a shorter namesake.
  for (const char* f : {"a/x/1", "a/x-y/2", "a/x y/3", "a/x.z/4", "a/x!/5", "a/x0", "a/x-",
                        "a/x/q/6", "a/x/q-r/7", "a-/8", "a /9"}) {
    File(f);
  }
  // The roots are given out of order, and two of them differ from "a" only by a character that
  // sorts before "/".
  WalkResult r = Walk({At("b"), At("a"), At("a-"), At("a ")});
  EXPECT_TRUE(std::is_sorted(r.entries.begin(), r.entries.end(),
                             [](const auto& x, const auto& y) { return x.Path < y.Path; }));
  // Folders are ordered by root first, so those of "a" lead, while by full path the files of "a "
  // and "a-" come before the files of "a".
  EXPECT_EQ(r.dirs[0].Path, At("a"));
  EXPECT_TRUE(std::is_sorted(r.dirs.begin(), r.dirs.end(), [](const auto& x, const auto& y) {
    return x.RootPath < y.RootPath || (x.RootPath == y.RootPath && x.Path < y.Path);
  }));
  // 2 roots of 30 folders with 4 files each; none of the extra names is a spreadsheet.
  ASSERT_EQ(r.spreadsheets.size(), 240u);
  EXPECT_EQ(r.spreadsheets[0].RelPath, "d3/f1.csv");
  EXPECT_EQ(r.spreadsheets[0].RootPath, At("a"));
  EXPECT_EQ(r.spreadsheets[1].Path, At("a/d9/f0.csv"));
  EXPECT_EQ(r.spreadsheets[2].Path, At("b/d7/f2.csv"));
}

TEST_F(WalkTest, CancelledWalkReturnsWhatItFoundSorted) {
  for (int d = 0; d < 300; ++d) File("root/d" + std::to_string(d) + "/f.txt");
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  std::atomic<int> records{0};
  // The first record cancels the context from inside the callback, while the workers are still
  // listing.
  ProgressFunc progress = [&, cancel = cancel](const ScanProgress&) {
    ++records;
    cancel();
  };
  WalkHooks everyCall;
  // Each reading of the clock moves it 100 ms on, so the first folder already reports.
  auto ticks = std::make_shared<std::atomic<int64_t>>(0);
  // The count is shared through a pointer, so copies of the hook go on from the same value, and it
  // is atomic because several workers may read the clock at once.
  everyCall.monoNow = [ticks] { return MonoTime(std::chrono::milliseconds(100 * (*ticks)++)); };
  WalkResult r = Walk({At("root")}, {}, everyCall, &progress, ctx);
  EXPECT_TRUE(core::Is(r.err, core::ErrCanceled));
  EXPECT_GE(records.load(), 1);
  EXPECT_LT(r.entries.size(), 300u);
  EXPECT_TRUE(std::is_sorted(r.entries.begin(), r.entries.end(),
                             [](const auto& x, const auto& y) { return x.Path < y.Path; }));
  // The root's own entry comes first by rule, so the order by path is checked from the second
  // entry on.
  EXPECT_TRUE(std::is_sorted(r.dirs.begin() + 1, r.dirs.end(),
                             [](const auto& x, const auto& y) { return x.Path < y.Path; }));

  // Cancelled before it starts: nothing is listed, not even the root.
  auto [done, stop] = core::Context::WithCancel(core::Context::Background());
  stop();
  r = Walk({At("root")}, {}, {}, nullptr, done);
  EXPECT_TRUE(core::Is(r.err, core::ErrCanceled));
  EXPECT_TRUE(r.dirs.empty());
  EXPECT_TRUE(r.entries.empty());
}

TEST_F(WalkTest, ProgressIsThrottled) {
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 30; ++f) File("root/d" + std::to_string(d) + "/f" + std::to_string(f));
  }
  struct Case {
    const char* name;
    int64_t stepMs;  // how far the clock moves at each reading
  };
  // With a step of 0 no time ever passes and only the file count can release a record. With 7 ms
  // per reading, nine readings make 63 ms, so the 60 ms rule can release one as well.
  for (const Case& c : {Case{"a still clock: every 250 files", 0},
                        Case{"a slow clock: every 250 files or 60 ms", 7}}) {
    SCOPED_TRACE(c.name);
    auto ticks = std::make_shared<std::atomic<int64_t>>(0);
    WalkHooks hooks;
    hooks.monoNow = [ticks, step = c.stepMs] {
      return MonoTime(std::chrono::milliseconds(step * (*ticks)++));
    };
    std::vector<ScanProgress> records;
    // The vector needs no lock, because the records of one walk are delivered one at a time.
    ProgressFunc progress = [&](const ScanProgress& p) { records.push_back(p); };
    WalkResult r = Walk({At("root")}, {}, hooks, &progress);
    ASSERT_EQ(r.scannedFiles, 1200);
    ASSERT_FALSE(records.empty());
    int64_t lastFiles = 0, lastMs = 0;
    // The first record is measured from 0 files and 0 ms, the later ones from the record before.
    // Either distance is enough.
    for (const auto& p : records) {
      EXPECT_FALSE(p.Done);
      EXPECT_EQ(p.ScanID, "scan_test");
      EXPECT_EQ(p.CurrentRoot, At("root"));
      EXPECT_TRUE(p.ScannedFiles - lastFiles >= 250 || p.ElapsedMs - lastMs >= 60)
          << p.ScannedFiles << " files at " << p.ElapsedMs << " ms after " << lastFiles << " at "
          << lastMs;
      lastFiles = p.ScannedFiles;
      lastMs = p.ElapsedMs;
    }
    if (c.stepMs == 0) {
      // 1,200 files hold at most four full steps of 250.
      EXPECT_LE(records.size(), 4u);  // at least 250 files apart
    }
  }
}

TEST_F(WalkTest, AProgressRecordInDeliveryHoldsUpNoOtherWorker) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  ProgressFunc progress = [&](const ScanProgress&) {
    // Only the first call blocks. Its wait is bounded, so a failing run ends instead of hanging.
    if (calls++ == 0) {
      entered.set_value();
      (void)released.wait_for(10s);
    }
  };
  // No worker runs here: the walker is built only so that maybeEmitProgress can be called from two
  // threads. Passing true for force sends the record without waiting for the throttle.
  FolderWalker walker("scan_test", {}, kScanTime, &progress, {DirTask{At("r"), At("r"), "", 0}},
                      {});
  auto first = std::async(std::launch::async, [&] { walker.maybeEmitProgress(At("r"), true); });
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  // The first record's consumer is still busy: another worker's record falls away at once
  // instead of waiting for it.
  auto second = std::async(std::launch::async, [&] { walker.maybeEmitProgress(At("r"), true); });
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready) << "a worker waited for the callback";
  release.set_value();
  first.get();
  second.get();
  // The second record was dropped, not kept for later. The first call has returned by now, so the
  // next record goes through and makes the count 2.
  EXPECT_EQ(calls.load(), 1);
  walker.maybeEmitProgress(At("r"), true);
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(WalkTest, QueueEndsWhenEmptyOrStopped) {
  // The single task is taken at once, so the stack is empty while its folder still counts as being
  // listed. That is the state in which pop has to wait, as subfolders may still be pushed.
  DirQueue q({DirTask{"/r", "/r", "", 0}});
  DirTask t;
  ASSERT_TRUE(q.pop(&t));
  EXPECT_EQ(t.dir, "/r");
  // Another worker waits while a folder is active, and leaves when it completes with nothing.
  auto waiting = std::async(std::launch::async, [&] {
    DirTask u;
    return q.pop(&u);
  });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  // No folder is active any more and the stack is empty, so the waiting pop returns false.
  q.complete({});
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "pop did not return";
  EXPECT_FALSE(waiting.get());

  DirQueue busy({DirTask{"/r", "/r", "", 0}});
  ASSERT_TRUE(busy.pop(&t));
  auto blocked = std::async(std::launch::async, [&] {
    DirTask u;
    return busy.pop(&u);
  });
  // Here the folder is still active, so only the stop can end the wait.
  busy.stop();
  ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready) << "stop did not wake pop";
  EXPECT_FALSE(blocked.get());
  busy.complete({DirTask{"/r", "/r/x", "x", 1}});  // after stop, nothing is accepted
  EXPECT_FALSE(busy.pop(&t));
}

// Every item is handed out once, in whole blocks, to workers numbered below the thread count.
TEST(WalkHelpers, ParallelBlocksCoverEveryItemOnce) {
  // The sizes lie on, just below and just above a multiple of 4,096: 4,097 items give the blocks
  // [0, 4096) and [4096, 4097). With 0 items the call simply has to return.
  for (size_t n : {0, 1, 4095, 4096, 4097, 100'000}) {
    for (size_t block : {1, 7, 4096}) {
      // Blocks are handled on several threads, so the counters are atomic. A value of 0 would show
      // an item left out and 2 one handed out twice.
      std::vector<std::atomic<int>> seen(n);
      std::atomic<bool> badBlock{false}, badWorker{false};
      parallelBlocks(n, block, [&](size_t worker, size_t begin, size_t end) {
        if (begin % block != 0 || end != std::min(n, begin + block)) badBlock = true;
        if (worker >= static_cast<size_t>(walkWorkerCount())) badWorker = true;
        for (size_t i = begin; i < end; ++i) seen[i]++;
      });
      EXPECT_FALSE(badBlock) << n << "/" << block;
      EXPECT_FALSE(badWorker) << n << "/" << block;
      EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const auto& c) { return c == 1; }))
          << n << "/" << block;
    }
  }
}

TEST(WalkHelpers, RecencyScore) {
  struct Case {
    core::Time::duration age;
    double score;
  };
  // A negative age is a file modified after the reference time, which scores like one edited now.
  // At 500 days the score has reached its lower bound of 0.02.
  const Case cases[] = {
      {-5min, 1},      {0s, 1},           {6h, 0.99},        {24h, 0.95},
      {72h, 0.88},     {168h, 0.75},      {14 * 24h, 0.66},  {30 * 24h, 0.45},
      {90 * 24h, 0.2}, {120 * 24h, 0.17}, {365 * 24h, 0.04}, {500 * 24h, 0.02},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(computeRecencyScore(kScanTime, kScanTime - c.age), c.score)
        << std::chrono::duration_cast<std::chrono::hours>(c.age).count() << " h";
  }
  // The zero time gets a value of its own, above the 0.02 that its age would give.
  EXPECT_DOUBLE_EQ(computeRecencyScore(kScanTime, core::Time{}), 0.05);
}

TEST(WalkHelpers, ClustersFolderRecordsAndExtensions) {
  EXPECT_EQ(computeDirCluster("/home/u/Reports", "budget.xlsx"), "Reports");
  EXPECT_EQ(computeDirCluster("/home/u", "Finance/2025/budget.xlsx"), "Finance/2025");
  // A backslash in a folder's name comes out as "/", so the cluster reads as two levels.
  EXPECT_EQ(computeDirCluster("/home/u", "a\\b/x.csv"), "a/b");
  EXPECT_EQ(computeDirCluster("/", "x.csv"), "Root");

  DirEntry root = buildDirEntry("/w/R", "/w/R", "", 0, 3);
  EXPECT_EQ(root.ParentPath, "");
  EXPECT_EQ(root.Name, "R");
  DirEntry sub = buildDirEntry("/w/R", "/w/R/a/b", "a/b", 2, 0);
  EXPECT_EQ(sub.ParentPath, "/w/R/a");
  EXPECT_EQ(sub.Name, "b");
  // The folder entry of "/" keeps "/" as its name, unlike the cluster above, which becomes "Root".
  EXPECT_EQ(buildDirEntry("/", "/", "", 0, 0).Name, "/");

  // Case does not matter and the leading dot may be missing, but a trailing dot or an empty text
  // does not match.
  for (const char* yes : {"XLSX", ".Csv", "ods", ".xlsm", ".tsv", ".xls"}) {
    EXPECT_TRUE(IsSpreadsheetExt(yes)) << yes;
  }
  for (const char* no : {"", ".", ".xlsb", "xlsx.", ".numbers"}) {
    EXPECT_FALSE(IsSpreadsheetExt(no)) << no;
  }
  int workers = walkWorkerCount();
  EXPECT_GE(workers, 4);
  EXPECT_LE(workers, 8);
}

// Runs the probe as nobody: root can read every folder, so only another user sees the walk
// meet one it cannot list.
core::Json RunProbeAsNobody(const std::string& probe, const Strings& args) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    // The user is changed last: once it is no longer root, the process may not change its groups.
    // Exit code 3 tells a failure here from 127, a probe that could not be started.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    std::vector<char*> argv{const_cast<char*>(probe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(probe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  // Reading ends only when no write end of the pipe is open, so the parent has closed its own. The
  // output is read before waiting for the child, which would otherwise block on a full pipe and
  // never exit.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  auto parsed = core::ParseJson(text);
  EXPECT_TRUE(parsed.ok()) << text;
  // Output that does not parse gives an empty value, so a caller's check for an object fails
  // rather than the result being used.
  return parsed.ok() ? *parsed : core::Json();
}

TEST_F(WalkTest, FoldersThatCannotBeListed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // The probe is copied beside the tree, so the other user can run it wherever the build is.
  const std::string probe = At("probe");
  fs::copy_file(LOCALFS_WALK_PROBE, probe);
  ::chmod(probe.c_str(), 0755);
  ::chmod(base_.c_str(), 0755);
  File("locked_root/inside.txt");
  File("root/open/a.txt");
  File("root/shut/b.txt");
  File("root/top.txt");
  // The modes are set outright, so the user's access to these folders does not depend on the umask
  // of the test run.
  for (const char* d : {"root", "root/open", "locked_root"}) ::chmod(At(d).c_str(), 0755);
  ::chmod(At("locked_root").c_str(), 0);
  ::chmod(At("root/shut").c_str(), 0);

  core::Json got = RunProbeAsNobody(probe, {"walk", At("locked_root"), At("root")});
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got["error"], "");
  Strings dirs;
  for (const auto& d : got["dirs"]) {
    // Path and count are joined into one text, so a single comparison covers order, names and
    // counts.
    dirs.push_back(d["path"].get<std::string>() + " " + std::to_string(d["file_count"].get<int>()));
  }
  // The root that cannot be listed is still a folder with no files; the subfolder is nothing.
  EXPECT_EQ(dirs, (Strings{At("locked_root") + " 0", At("root") + " 1", At("root/open") + " 1"}));
  EXPECT_EQ(got["files"], core::Json::parse("[\"" + At("root/open/a.txt") + "\",\"" +
                                            At("root/top.txt") + "\"]"));

  // A large folder with one that cannot be listed, and links to it: in parts and by path alike.
  fs::remove_all(At("root"));
  LargeOddTree();
  // "shut" is not in this list and keeps mode 0, so the probe's user can neither list it nor
  // follow a link into it.
  for (const char* d : {"root", "root/big", "outside"}) ::chmod(At(d).c_str(), 0755);
  const core::Json quick = RunProbeAsNobody(probe, {"walk", At("root")});
  const core::Json plain = RunProbeAsNobody(probe, {"walk", "--plain", At("root")});
  EXPECT_GT(quick["files"].size(), 2600u);
  // Both runs see the same tree, so records, order, counts and error must all match.
  EXPECT_EQ(quick, plain);
  for (const auto& f : quick["files"]) {
    EXPECT_EQ(f.get<std::string>().find("/shut/"), std::string::npos);
  }
}

}  // namespace
}  // namespace tessaron::localfs
