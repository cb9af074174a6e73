#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "frontend/desktop/extract/extract.h"
#include "frontend/desktop/extract/extract_wire.h"
#include "frontend/desktop/extract/office_fixtures.h"
#include "testing/wait.h"

namespace tessaron::extract {
namespace {

using testing::onePagePDF;
using testing::pagesPDF;
namespace fs = std::filesystem;

const core::Context kBg = core::Context::Background();

std::shared_ptr<ExtractionPool> pool(const char* helper, int workers, int64_t cpuMs = 1000) {
  ExtractionPoolOptions o;
  o.HelperPath = helper;
  o.Workers = workers;
  o.CPULimitMillis = cpuMs;
  o.MemoryLimitBytes = 512ll << 20;
  o.HelperArguments = {"--misbehave-by-name"};
  auto p = ExtractionPool::New(o);
  EXPECT_TRUE(p.ok()) << p.error().text();
  return *p;
}

// The children of this process (the pool's helpers), from every thread's list.
std::vector<pid_t> childProcesses() {
  std::vector<pid_t> out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    pid_t pid = 0;
    while (in >> pid) out.push_back(pid);
  }
  return out;
}

void expectSameRecord(const ExtractedFile& a, const ExtractedFile& b) {
  EXPECT_EQ(a.DocKind, b.DocKind);
  EXPECT_EQ(a.MediaType, b.MediaType);
  EXPECT_EQ(a.ExtractStatus, b.ExtractStatus);
  EXPECT_EQ(a.ExtractedChars, b.ExtractedChars);
  EXPECT_EQ(a.OCRAttempted, b.OCRAttempted);
  EXPECT_EQ(a.EntityTokens, b.EntityTokens);
  ASSERT_EQ(a.Chunks.size(), b.Chunks.size());
  for (size_t i = 0; i < a.Chunks.size(); ++i) {
    EXPECT_EQ(ToJson(a.Chunks[i]), ToJson(b.Chunks[i])) << i;
  }
}

TEST(ExtractionPool, HelperGivesTheRecordOfExtractBytes) {
  auto p = pool(LOCALSEARCH_EXTRACT_HELPER, 1);
  ExtractOptions o;
  o.Title = " Board deck ";
  o.ContextHeader = "From: ann";
  struct input {
    std::string name, media, bytes;
  };
  const std::vector<input> inputs = {
      {"plan.md", "", "# Plan\n\nShip INV-4411 by 2024-03-05.\n\xFF invalid byte kept\n"},
      {"quarter.pdf", "", onePagePDF("Quarterly plan for Acme Corp")},
      {"photo.png", "", "\x89PNG"},
      {"big.txt", "", std::string(70'000'000, 'a')},  // too_large, decided in the helper
      {"broken.xlsx", "", "PK\x03\x04 not a zip"},    // the extractor's error comes back
  };
  for (const input& in : inputs) {
    auto direct = ExtractBytes(kBg, in.name, in.media, in.bytes, o);
    auto viaPool = p->Extract(kBg, in.name, in.media, in.bytes, o);
    ASSERT_EQ(direct.ok(), viaPool.ok()) << in.name;
    if (!direct.ok()) {
      EXPECT_EQ(direct.error().text(), viaPool.error().text());
      continue;
    }
    expectSameRecord(*direct, *viaPool);
  }
  EXPECT_EQ(p->HelpersStarted(), 1);  // one helper served every file
}

// A helper left without work ends, so an idle program holds no helper; the next file starts a
// fresh one.
TEST(ExtractionPool, IdleHelpersEndAndWorkBringsThemBack) {
  ExtractionPoolOptions o;
  o.HelperPath = LOCALSEARCH_EXTRACT_HELPER;
  o.Workers = 2;
  o.IdleExit = std::chrono::milliseconds(300);
  auto made = ExtractionPool::New(o);
  ASSERT_TRUE(made.ok()) << made.error().text();
  std::shared_ptr<ExtractionPool> p = *made;
  auto read = [&] {
    auto r = p->Extract(kBg, "plan.md", "", "# Plan\n", {});
    ASSERT_TRUE(r.ok()) << r.error().text();
  };
  std::thread other(read);
  read();
  other.join();
  EXPECT_GE(p->HelpersRunning(), 1);
  EXPECT_FALSE(childProcesses().empty());
  ASSERT_TRUE(::tessaron::testing::WaitUntil(
      [&] { return p->HelpersRunning() == 0 && childProcesses().empty(); },
      std::chrono::seconds(10), "the idle helpers to end"));
  const int64_t started = p->HelpersStarted();
  read();
  EXPECT_EQ(p->HelpersStarted(), started + 1);
  EXPECT_EQ(p->HelpersRunning(), 1);
  // The default is half a minute.
  EXPECT_EQ(kDefaultExtractionIdleExit.count(), 30'000);
}

// A long PDF is read in parts by several helpers; the joined record is the one a single reader
// gives.
TEST(ExtractionPool, LongPDFsAreReadInPartsAndJoined) {
  ExtractionPoolOptions po;
  po.HelperPath = LOCALSEARCH_EXTRACT_HELPER;
  po.Workers = 3;
  po.SplitPDFPages = 2;  // parts of one page
  auto p = ExtractionPool::New(po);
  ASSERT_TRUE(p.ok());
  std::vector<std::string> texts;
  for (int i = 1; i <= 7; ++i)
    texts.push_back(i == 4 ? "" : "Page " + std::to_string(i) + " of ACME-77");
  ExtractOptions o;
  o.ContextHeader = "From: ann";
  for (const std::string& bytes :
       {pagesPDF(texts), pagesPDF({"", "", "", ""}), pagesPDF({"one", "two"})}) {
    auto direct = ExtractBytes(kBg, "long.pdf", "", bytes, o);
    auto viaPool = (*p)->Extract(kBg, "long.pdf", "", bytes, o);
    ASSERT_TRUE(direct.ok() && viaPool.ok());
    expectSameRecord(*direct, *viaPool);
  }
  // The parts ran side by side: more than one helper, never more than the pool's width.
  EXPECT_GE((*p)->HelpersStarted(), 2);
  EXPECT_LE((*p)->HelpersStarted(), 3);
}

TEST(ExtractionPool, MisbehavingHelpersAreReplacedAndNamed) {
  auto p = pool(LOCALSEARCH_MISBEHAVING_HELPER, 1);
  struct testCase {
    const char* name;
    core::Error want;
  };
  const testCase cases[] = {
      {"crash-now.txt", ErrExtractionCrashed},     {"exit-early.txt", ErrExtractionCrashed},
      {"spin-cpu.txt", ErrExtractionTimedOut},     {"hang-idle.txt", ErrExtractionTimedOut},
      {"hog-memory.txt", ErrExtractionMemory},     {"flood-answer.txt", ErrExtractionTooMuchText},
      {"garbage-answer.txt", ErrExtractionAnswer},
  };
  int64_t started = 1;  // the helper of the first file
  for (const testCase& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = p->Extract(kBg, c.name, "", "text", {});
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(core::Is(r.error(), c.want)) << c.name << ": " << r.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8)) << c.name;
    // The next file gets a fresh helper and is read as usual.
    auto good = p->Extract(kBg, "after.txt", "", "still indexed", {});
    ASSERT_TRUE(good.ok()) << c.name << ": " << good.error().text();
    ASSERT_EQ(good->Chunks.size(), 1u);
    EXPECT_EQ(good->Chunks[0].Body, "still indexed");
    ++started;  // the bad file's helper was replaced, and its successor kept
    EXPECT_EQ(p->HelpersStarted(), started) << c.name;
  }
  // A helper killed from outside while idle is replaced before the next file, which is read.
  const std::vector<pid_t> helpers = childProcesses();
  ASSERT_EQ(helpers.size(), 1u);
  ASSERT_EQ(::kill(helpers[0], SIGKILL), 0);
  // Dead before the next file is asked for: gone, or a zombie whose other threads have ended too.
  // A helper with threads (the sanitizer runtime starts one) shows its leader as a zombie while
  // the others still hold its descriptors, the socket among them.
  const std::string status = "/proc/" + std::to_string(helpers[0]) + "/status";
  ASSERT_TRUE(tessaron::testing::WaitUntil(
      [&] {
        std::ifstream in(status);
        if (!in) return true;
        bool zombie = false, alone = false;
        for (std::string line; std::getline(in, line);) {
          if (line.rfind("State:", 0) == 0) zombie = line.find('Z') != std::string::npos;
          if (line.rfind("Threads:", 0) == 0) alone = std::stoi(line.substr(8)) <= 1;
        }
        return zombie && alone;
      },
      tessaron::testing::kWaitBound, "the killed helper and its threads to die"));
  auto afterKill = p->Extract(kBg, "after.txt", "", "read by a new helper", {});
  ASSERT_TRUE(afterKill.ok()) << afterKill.error().text();
  EXPECT_EQ(p->HelpersStarted(), started + 1);

  EXPECT_EQ(ErrExtractionTimedOut.text(), "took too long to read");
  EXPECT_EQ(ErrExtractionMemory.text(), "needs too much memory");
}

TEST(ExtractionPool, CancellationEndsTheFileAndParallelCallersShareTheHelpers) {
  auto p = pool(LOCALSEARCH_MISBEHAVING_HELPER, 3, 60'000);
  auto [ctx, cancel] = core::Context::WithTimeout(kBg, std::chrono::milliseconds(300));
  const auto t0 = std::chrono::steady_clock::now();
  auto r = p->Extract(ctx, "hang-idle.txt", "", "x", {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), ctx.Err())) << r.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));

  std::vector<std::thread> threads;
  std::vector<std::string> bodies(12);
  for (size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      auto got = p->Extract(kBg, "n.txt", "", "note " + std::to_string(i), {});
      if (got.ok() && got->Chunks.size() == 1) bodies[i] = got->Chunks[0].Body;
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], "note " + std::to_string(i));
  EXPECT_LE(p->HelpersStarted(), 1 + 3);
}

TEST(ExtractionPool, MailIsParsedInHelpersAndAHarmfulMessageIsLostAlone) {
  auto message = [](const std::string& subject, const std::string& extra, const std::string& body) {
    return "From: Ann <ann@example.com>\nTo: bob@example.com\nSubject: " + subject +
           "\nDate: Tue, 5 Mar 2024 10:00:00 +0000\nMessage-ID: <" + subject + "@x>\n" + extra +
           "\n" + body + "\n";
  };
  const std::string withAttachment = message(
      "plan", "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n",
      "--b\nContent-Type: text/plain\n\nSee the sheet.\n--b\nContent-Type: text/csv\n"
      "Content-Disposition: attachment; filename=q3.csv\nContent-Transfer-Encoding: base64\n\n"
      "cmVnaW9uLGFtb3VudApOb3J0aCwxMgo=\n--b--");
  // The large message is a run of its own, so the file is read in several runs.
  const std::string box = "From a\n" + withAttachment + "From b\n" +
                          message("large", "", std::string(5 << 20, 'w')) + "From c\n" +
                          message("crashes", "X-Misbehave: crash\n", "x") + "From d\n" +
                          message("spins", "X-Misbehave: spin\n", "x") + "From e\n" +
                          message("last", "", ">From the start");
  auto p = pool(LOCALSEARCH_MISBEHAVING_HELPER, 2);
  std::vector<core::Json> got;
  std::vector<std::string> lost;
  ASSERT_FALSE(p->ParseMail(kBg, "box.mbox", box, true, [&](ExtractionPool::MailPiece piece) {
    for (const EmailInput& m : piece.messages) got.push_back(ToJson(m));
    lost.insert(lost.end(), piece.lost.begin(), piece.lost.end());
    return core::Error();
  }));
  std::vector<core::Json> want;
  for (const EmailInput& m : ParseMboxBytes(box).messages) {
    if (m.Subject != "crashes" && m.Subject != "spins") want.push_back(ToJson(m));
  }
  ASSERT_EQ(want.size(), 3u);
  EXPECT_EQ(got, want);
  EXPECT_EQ(lost, (std::vector<std::string>{"message 3: could not be read: its reader stopped",
                                            "message 4: took too long to read"}));

  // One message: as ParseEMLBytes gives it, or its error.
  for (const std::string& eml : {withAttachment, std::string("no colon here\n\nbody\n")}) {
    std::vector<core::Json> one;
    core::Error err = p->ParseMail(kBg, "m.eml", eml, false, [&](ExtractionPool::MailPiece piece) {
      for (const EmailInput& m : piece.messages) one.push_back(ToJson(m));
      return core::Error();
    });
    auto direct = ParseEMLBytes(eml);
    if (direct.ok()) {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(one, std::vector<core::Json>{ToJson(*direct)});
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.text(), direct.error().text());
    }
  }
  // A message that harms its helper fails the file it is alone in.
  core::Error crashed = p->ParseMail(kBg, "crash-me.eml", withAttachment, false,
                                     [](ExtractionPool::MailPiece) { return core::Error(); });
  EXPECT_TRUE(core::Is(crashed, ErrExtractionCrashed)) << crashed.text();
}

TEST(ExtractionWire, AnswersAreCheckedBeforeTheyAreBelieved) {
  ExtractedFile f;
  f.DocKind = "pdf";
  f.MediaType = "application/pdf";
  f.ExtractStatus = "ok";
  f.ExtractedChars = 5;
  f.EntityTokens = "acme";
  ChunkRecord c;
  c.ChunkKind = "pdf_page";
  c.Locator = core::Json({{"page", 2}, {"ocr", true}});
  c.Body = "hello";
  c.Title = "t";
  c.Ordinal = 0;
  f.Chunks.push_back(c);
  const std::string payload = encodeExtractedRecord(f);
  const std::string frame = encodeFrameHeader(kExtractAnswerMagic, 0, payload.size()) + payload;
  auto back = decodeExtractAnswer(frame, 1 << 20);
  ASSERT_TRUE(back.ok()) << back.error().text();
  expectSameRecord(f, *back);

  EXPECT_TRUE(
      core::Is(decodeExtractAnswer(frame, payload.size() - 1).error(), ErrExtractionTooMuchText));
  // Every cut of the frame, and a byte too many, is refused as malformed.
  for (size_t n = 0; n < frame.size(); ++n) {
    auto cut = decodeExtractAnswer(frame.substr(0, n), 1 << 20);
    ASSERT_FALSE(cut.ok()) << n;
  }
  EXPECT_FALSE(decodeExtractAnswer(frame + "x", 1 << 20).ok());
  // Fields out of form: a status or kind the index does not know, a locator that is no object.
  for (auto edit : std::vector<std::function<void(ExtractedFile&)>>{
           [](ExtractedFile& x) { x.ExtractStatus = "fine"; },
           [](ExtractedFile& x) { x.DocKind = "blob"; },
           [](ExtractedFile& x) { x.ExtractedChars = -1; },
           [](ExtractedFile& x) { x.Chunks[0].Locator = core::Json::array({1}); },
           [](ExtractedFile& x) {
             x.Chunks[0].Locator = core::Json({{"p", {{"deep", 1}}}});
           },
           [](ExtractedFile& x) { x.Chunks[0].ChunkKind.clear(); }}) {
    ExtractedFile bad = f;
    edit(bad);
    const std::string p = encodeExtractedRecord(bad);
    auto r = decodeExtractAnswer(encodeFrameHeader(kExtractAnswerMagic, 0, p.size()) + p, 1 << 20);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(core::Is(r.error(), ErrExtractionAnswer)) << r.error().text();
  }
  // A chunk count far beyond the bytes that follow is refused before anything is reserved.
  auto r = decodeExtractedRecord(std::string(payload).replace(payload.find("acme") + 4, 4,
                                                              std::string("\xFF\xFF\xFF\x7F", 4)));
  EXPECT_FALSE(r.ok());

  // Messages: read back as they were sent; every cut and a byte too many refused.
  EmailInput m;
  m.MessageID = "a@x";
  m.References = {"r1", "r2"};
  m.From = "Ann";
  m.To = {"bob@example.com"};
  m.Subject = "Plan";
  m.Date = core::Time(std::chrono::nanoseconds(1'709'632'800'123'456'789));
  m.Body = "body";
  m.ThreadKey = "thr_1";
  m.Attachments.push_back({.FileName = "q3.csv", .MediaType = "text/csv", .Content = "a,b\n"});
  const std::string mails = encodeEmailInputs({m, EmailInput{}});
  const std::string mailFrame = encodeFrameHeader(kExtractAnswerMagic, 4, mails.size()) + mails;
  auto decoded = decodeMailAnswer(mailFrame, 1 << 20);
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ(ToJson((*decoded)[0]), ToJson(m));
  EXPECT_EQ(ToJson((*decoded)[1]), ToJson(EmailInput{}));
  for (size_t n = 0; n < mailFrame.size(); ++n) {
    ASSERT_FALSE(decodeMailAnswer(mailFrame.substr(0, n), 1 << 20).ok()) << n;
  }
  EXPECT_FALSE(decodeMailAnswer(mailFrame + "x", 1 << 20).ok());
  EXPECT_TRUE(
      core::Is(decodeMailAnswer(mailFrame, mails.size() - 1).error(), ErrExtractionTooMuchText));
  // A record is no answer to a mail request, and a message count beyond the bytes is refused.
  EXPECT_TRUE(core::Is(decodeMailAnswer(frame, 1 << 20).error(), ErrExtractionAnswer));
  EXPECT_FALSE(decodeEmailInputs(std::string("\xFF\xFF\xFF\x7F", 4) + mails.substr(4)).ok());
}

}  // namespace
}  // namespace tessaron::extract
