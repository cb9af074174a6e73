// Workbook exports: the name rule, the whole-file road through a scripted dialog, the chunked
// road with its registry (order, repeats, limits, expiry, the fence, the delivery check) and
// the dialog asked again when the repaired name is already taken.
#include "frontend/desktop/views/exports.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/files.h"
#include "frontend/desktop/views/views_test_support.h"

namespace tessaron::views {
namespace {

using testing::GatewayFixture;
namespace fs = std::filesystem;

// Exercises the export calls through SaveWorkbookFile against real files in a temporary folder,
// with a scripted dialog and small shell scripts as the opener. Each fixture test queues paths in
// answers_, which the dialog hook in ExportDeps hands out one by one while recording its options
// in asked_. Begin and Part build the chunked requests, and Leftovers shows whether temporary
// files were cleaned up. The export registry outlives a single test, so TearDown empties it for
// this owner. The three identifiers differ only in their last digit and are valid UUIDs.
constexpr char kExportID[] = "6f1c7d3a-2b4e-4c8f-9a1d-3e5b7c9d1f20";
constexpr char kExportID2[] = "6f1c7d3a-2b4e-4c8f-9a1d-3e5b7c9d1f21";
constexpr char kExportID3[] = "6f1c7d3a-2b4e-4c8f-9a1d-3e5b7c9d1f22";

// An unreadable file gives "<missing>", so a comparison fails with a readable text instead of
// stopping the test.
std::string Slurp(const fs::path& p) {
  auto r = core::ReadFile(p);
  return r.ok() ? *r : "<missing>";
}

class ExportsTest : public GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    dir_ = tmp_ / "out";
    fs::create_directory(dir_);
    // The opener scripts do nothing but exit: status 0 plays an application that opened the file,
    // status 3 one that could not.
    WriteScript("open-ok", 0);
    WriteScript("open-none", 3);
    openerPtr_ = std::make_unique<opener::Opener>((tmp_ / "open-ok").string());
    opener_ = openerPtr_.get();
  }
  void TearDown() override {
    // The registry is process-wide: an entry left here would count towards the limit of a later
    // test whose owner has the same address.
    closeWorkbookExports(&owner_);
    GatewayFixture::TearDown();
  }
  void WriteScript(const std::string& name, int status) {
    fs::path p = tmp_ / name;
    std::ofstream(p) << "#!/bin/sh\nexit " << status << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  Deps ExportDeps() {
    Deps d = MakeDeps();
    d.windowContext = [] { return std::optional<core::Context>(core::Context::Background()); };
    d.saveDialog = [this](const core::Context&,
                          const window::DialogOptions& o) -> core::Result<std::string> {
      asked_.push_back(o);
      // With no answer queued the dialog returns an empty path, which the code under test takes as
      // a cancel.
      if (answers_.empty()) return std::string();
      std::string a = answers_.front();
      answers_.erase(answers_.begin());
      return a;
    };
    return d;
  }
  WorkbookSave Part(const std::string& mode, const std::string& id, int64_t offset = 0,
                    std::string data = "", const std::string& doc = "") {
    WorkbookFileRequest r;
    r.Mode = mode;
    r.ExportID = id;
    r.Offset = offset;
    r.Data = std::move(data);
    r.DocumentID = doc;
    return SaveWorkbookFile(ExportDeps(), *opener_, r);
  }
  WorkbookSave Begin(const std::string& id, int64_t total, const std::string& path,
                     const std::string& doc = "") {
    // Queued before the call. A "begin" refused before the dialog leaves this answer in the queue
    // for the next one.
    answers_.push_back(path);
    WorkbookFileRequest r;
    r.Mode = "begin";
    r.ExportID = id;
    r.TotalBytes = total;
    r.Name = "data.csv";
    r.DocumentID = doc;
    return SaveWorkbookFile(ExportDeps(), *opener_, r);
  }
  // Lists files in the output folder that carry the temporary prefix; an empty result means each
  // export was either moved into place or discarded.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string n = e.path().filename();
      if (n.starts_with(kExportTempPrefix)) out.push_back(n);
    }
    return out;
  }

  fs::path dir_;
  std::vector<std::string> answers_;
  std::vector<window::DialogOptions> asked_;
  std::unique_ptr<opener::Opener> openerPtr_;
  opener::Opener* opener_ = nullptr;
};

// Covers trimming, folder parts, letter case, the Excel-only rule for opening, and both limits.
// 196 letters and ".csv" make 200 characters and pass, while 197 letters make 201 and are refused;
// 512,000,000 bytes pass and one more is refused.
TEST(WorkbookExportNameTest, Table) {
  struct Case {
    std::string name;
    int64_t length;
    bool open;
    std::string want;  // the accepted name, or "!" and the sentence
  } cases[] = {
      {"  Q3 report.XLSX ", 10, true, "Q3 report.XLSX"},
      {"dir/sub\\chart.png", 10, false, "chart.png"},
      {"chart.png", 10, true, std::string("!") + kOnlyExcelOpens},
      {"notes.txt", 10, false, std::string("!") + kExportNameRefused},
      {"", 10, false, std::string("!") + kExportNameRefused},
      {std::string(197, 'a') + ".csv", 10, false, std::string("!") + kExportNameRefused},
      {std::string(196, 'a') + ".csv", 10, false, std::string(196, 'a') + ".csv"},
      {"a.csv", 0, false, std::string("!") + kExportNameRefused},
      {"a.csv", 512'000'001, false, std::string("!") + kExportNameRefused},
      {"a.json", 512'000'000, false, "a.json"},
  };
  for (const auto& c : cases) {
    auto got = workbookExportName(c.name, c.length, c.open);
    EXPECT_EQ(got.ok() ? *got : "!" + got.error().text(), c.want) << c.name;
  }
  // An extension is added when the wanted one is absent, kept when it differs only in case, and
  // appended after a foreign one.
  EXPECT_EQ(repairExtension("/x/summary", "data.csv"), "/x/summary.csv");
  EXPECT_EQ(repairExtension("/x/summary.CSV", "data.csv"), "/x/summary.CSV");
  EXPECT_EQ(repairExtension("/x/summary.txt", "data.csv"), "/x/summary.txt.csv");
}

TEST_F(ExportsTest, AWholeFileIsSavedAndOpened) {
  // "summary" lacks the extension, so it is repaired to "summary.xlsx"; no such file exists yet,
  // so the dialog is shown only once.
  answers_ = {(dir_ / "summary").string()};
  WorkbookFileRequest r;
  r.Name = "data.xlsx";
  r.Data = "PK-bytes";
  r.Open = true;
  auto out = SaveWorkbookFile(ExportDeps(), *opener_, r);
  EXPECT_TRUE(out.saved);
  EXPECT_FALSE(out.error) << out.error.text();
  EXPECT_EQ(Slurp(dir_ / "summary.xlsx"), "PK-bytes");
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].title, "Export workbook");
  EXPECT_EQ(asked_[0].default_name, "data.xlsx");

  // No application for the file: saved, with the sentence.
  opener::Opener none((tmp_ / "open-none").string());
  answers_ = {(dir_ / "b.xlsx").string()};
  out = SaveWorkbookFile(ExportDeps(), none, r);
  EXPECT_TRUE(out.saved);
  EXPECT_EQ(out.error.text(), kExportNotOpened);

  // A cancelled dialog, no window, an unwritable place.
  r.Open = false;
  // The earlier calls have used up answers_, so this dialog returns an empty path.
  out = SaveWorkbookFile(ExportDeps(), *opener_, r);
  EXPECT_FALSE(out.saved);
  EXPECT_FALSE(out.error);
  Deps noWindow = ExportDeps();
  noWindow.windowContext = nullptr;
  EXPECT_EQ(SaveWorkbookFile(noWindow, *opener_, r).error.text(), kExportNeedsDesktop);
  // The folder "missing" does not exist, so creating the temporary file beside the target already
  // fails.
  answers_ = {(dir_ / "missing" / "c.xlsx").string()};
  out = SaveWorkbookFile(ExportDeps(), *opener_, r);
  EXPECT_EQ(out.error.text(), kExportNotSaved);
  EXPECT_TRUE(Leftovers().empty());
}

// The dialog confirmed "summary"; "summary.csv" is someone's file, so the dialog asks again
// proposing it, and a cancel there leaves that file alone.
TEST_F(ExportsTest, ARepairedNameThatIsTakenIsAskedForAgain) {
  std::ofstream(dir_ / "summary.csv") << "keep me";
  answers_ = {(dir_ / "summary").string()};
  WorkbookFileRequest r;
  r.Name = "data.csv";
  r.Data = "a,b\n";
  // The first answer is repaired to the taken name; the second dialog finds the queue empty and so
  // cancels.
  auto out = SaveWorkbookFile(ExportDeps(), *opener_, r);
  EXPECT_FALSE(out.saved);
  EXPECT_FALSE(out.error);
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(asked_[1].default_name, "summary.csv");
  EXPECT_EQ(asked_[1].default_folder, dir_.string());
  EXPECT_EQ(Slurp(dir_ / "summary.csv"), "keep me");
  // Confirmed in the dialog, it is replaced.
  answers_ = {(dir_ / "summary").string(), (dir_ / "summary.csv").string()};
  out = SaveWorkbookFile(ExportDeps(), *opener_, r);
  EXPECT_TRUE(out.saved);
  EXPECT_EQ(Slurp(dir_ / "summary.csv"), "a,b\n");
}

TEST_F(ExportsTest, ChunksInOrderRepeatsAndFinish) {
  const std::string target = (dir_ / "big.csv").string();
  auto begun = Begin(kExportID, 10, target);
  ASSERT_TRUE(begun.saved);
  ASSERT_FALSE(begun.error) << begun.error.text();
  // One temporary file exists from "begin" on, before the first chunk arrives.
  EXPECT_EQ(Leftovers().size(), 1u);
  EXPECT_TRUE(Part("chunk", kExportID, 0, "01234").saved);
  // The same chunk again is accepted and counted once; changed bytes or a gap are refused.
  EXPECT_TRUE(Part("chunk", kExportID, 0, "01234").saved);
  // Five bytes are stored by now, so offset 0 is a repeat: the bytes read back are "01234", which
  // differ from "0123X".
  EXPECT_EQ(Part("chunk", kExportID, 0, "0123X").error.text(), kExportChunkChanged);
  EXPECT_EQ(Part("chunk", kExportID, 6, "6789").error.text(), kInvalidExportChunk);
  // Offset 5 is the right place, but six bytes would reach 11 of a total of 10.
  EXPECT_EQ(Part("chunk", kExportID, 5, "567890").error.text(), kInvalidExportChunk);
  EXPECT_EQ(Part("chunk", kExportID, -1, "x").error.text(), kInvalidExportChunk);
  EXPECT_EQ(Part("chunk", kExportID, 5, "").error.text(), kInvalidExportChunk);
  // Brings the count to 9, one short of the total, so the next "finish" is refused.
  EXPECT_TRUE(Part("chunk", kExportID, 5, "5678").saved);
  EXPECT_EQ(Part("finish", kExportID).error.text(), kExportIncomplete);
  // A refused "finish" keeps the entry, which lets the last byte follow.
  EXPECT_EQ(workbookExportCount(&owner_), 1);
  EXPECT_TRUE(Part("chunk", kExportID, 9, "9").saved);
  auto done = Part("finish", kExportID);
  EXPECT_TRUE(done.saved);
  EXPECT_FALSE(done.error);
  EXPECT_EQ(Slurp(target), "0123456789");
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(workbookExportCount(&owner_), 0);
  // Finishing removed the entry, so even a cancel finds nothing under this ID.
  EXPECT_EQ(Part("cancel", kExportID).error.text(), kReopenExport);
}

TEST_F(ExportsTest, SizesIdentifiersAndTheThirdExport) {
  const std::string target = (dir_ / "big.csv").string();
  // Refused by the size test before the dialog, so its queued answer remains; the next calls use
  // the same target, so the order does not matter.
  EXPECT_EQ(Begin(kExportID, 512'000'001, target).error.text(), kExportNameRefused);
  EXPECT_EQ(Begin("not-a-uuid", 10, target).error.text(), kExportNameRefused);
  EXPECT_FALSE(Begin(kExportID, 512'000'000, target).error);
  // Only one export is held here, so it is the repeated ID that refuses this call, not the limit
  // of two.
  EXPECT_EQ(Begin(kExportID, 10, target).error.text(), kFinishCurrentExport);
  EXPECT_FALSE(Begin(kExportID2, 10, target).error);
  auto third = Begin(kExportID3, 10, target);
  EXPECT_TRUE(third.saved);  // the path was chosen
  EXPECT_EQ(third.error.text(), kFinishCurrentExport);
  // Another owner's call does not reach these exports.
  Deps other = ExportDeps();
  int stranger = 0;
  // Owners are compared by address, so a local variable is enough to act as another one.
  other.owner = &stranger;
  WorkbookFileRequest cancel;
  cancel.Mode = "cancel";
  cancel.ExportID = kExportID;
  EXPECT_EQ(SaveWorkbookFile(other, *opener_, cancel).error.text(), kReopenExport);
  auto cancelled = Part("cancel", kExportID);
  EXPECT_FALSE(cancelled.saved);
  EXPECT_FALSE(cancelled.error);
  closeWorkbookExports(&owner_);
  EXPECT_EQ(workbookExportCount(&owner_), 0);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ExportsTest, ExpiryAndTheFenceEndAnExport) {
  const std::string target = (dir_ / "x.csv").string();
  ASSERT_FALSE(Begin(kExportID, 10, target).error);
  // The lifetime is 600 s from "begin": at 599 s a chunk still passes, and it does not extend the
  // time.
  clock_.Advance(std::chrono::seconds(599));
  EXPECT_TRUE(Part("chunk", kExportID, 0, "abc").saved);
  // Exactly 600 s have now passed, and the moment of expiry itself counts as expired.
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(Part("chunk", kExportID, 3, "def").error.text(), kExportExpired);
  EXPECT_TRUE(Leftovers().empty());

  ASSERT_FALSE(Begin(kExportID2, 10, target).error);
  // Pausing the fence ends the context recorded at "begin", so the export is over although its
  // time has not run out.
  fence_->pause();
  EXPECT_EQ(Part("chunk", kExportID2, 0, "abc").error.text(), kExportExpired);
  fence_->resume();
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(workbookExportCount(&owner_), 0);
}

TEST_F(ExportsTest, ADeliveryCheckFailingAtFinishDiscardsTheExport) {
  std::atomic<int> checks{0};
  // Counts the checks: "begin" makes the first, "chunk" the second, and "finish" the third and
  // fourth, of which only the fourth is refused.
  views_.Answer("GetDocument", [&](const auto&, auto*) {
    return ++checks <= 3 ? grpc::Status::OK
                         : grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "gone");
  });
  const std::string target = (dir_ / "d.csv").string();
  ASSERT_FALSE(Begin(kExportID, 3, target, "doc-1").error);
  ASSERT_TRUE(Part("chunk", kExportID, 0, "abc", "doc-1").saved);
  // The call's own check passes (the third), the one before the move fails.
  auto out = Part("finish", kExportID, 0, "", "doc-1");
  EXPECT_FALSE(out.saved);
  EXPECT_TRUE(out.error);
  EXPECT_EQ(checks, 4);
  // The check runs before the rename, so the target never appears.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(workbookExportCount(&owner_), 0);
}

}  // namespace
}  // namespace tessaron::views
