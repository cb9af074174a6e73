// Harvested signals indexed through the real local search bridge into a store of a temporary
// home, with a fake tool radar.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/searchtools/searchtools.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::searchtools {
namespace {

namespace ls = localsearch;
namespace le = localengine;
const core::Context kBg = core::Context::Background();

class FakeRadar final : public localdata::ToolRadarBridge {
 public:
  core::Error IngestSignals(const std::vector<std::string>& repositories, const core::Json& signals,
                            const localfs::ScanResult&) override {
    repos.push_back(repositories);
    fed.push_back(signals);
    return {};
  }
  core::Error WipeOnSignOut() override { return {}; }
  std::vector<std::vector<std::string>> repos;
  std::vector<core::Json> fed;
};

core::Time at(const char* rfc) { return *core::ParseRFC3339(rfc); }

le::EmailSignal mail(const std::string& subject, const char* when = "2024-05-02T10:00:00Z") {
  le::EmailSignal e;
  e.Provider = "Outlook";
  e.Subject = subject;
  e.Sender = "Dana Whitfield <dana@example.com>";
  e.Recipients = {"ann@example.com"};
  e.Snippet = "About " + subject;
  if (when != nullptr) e.ReceivedAt = at(when);
  return e;
}

le::MeetingSignal meeting(const std::string& title, const char* when = "2024-05-02T10:00:00Z") {
  le::MeetingSignal m;
  m.Provider = "zoom";
  m.Title = title;
  m.Participants = {" Dana ", "", "Ann"};
  m.Transcript = "We talked about " + title;
  if (when != nullptr) m.RecordedAt = at(when);
  return m;
}

le::ChatSignal chat(const std::string& channel, const std::string& text, const char* when) {
  le::ChatSignal c;
  c.Provider = "slack";
  c.Channel = channel;
  c.Sender = "Dana";
  c.Text = text;
  c.SentAt = at(when);
  return c;
}

class SignalIndexing : public ::testing::Test {
 protected:
  void SetUp() override {
    ls::LocalSearchBridgeOptions o;
    o.DBPathOverride = home_.path("signals.sqlite").string();
    bridge_ = std::make_shared<ls::LocalSearchBridge>(std::move(o));
    deps_.ensureReady = [](const core::Context&) -> core::Result<Identity> {
      return Identity{"t1", "ann", "e1"};
    };
    deps_.openStore = [this](const core::Context& ctx,
                             const Identity& id) -> core::Result<std::shared_ptr<ls::Store>> {
      auto pair = bridge_->EnsureOpen(ctx, id.tenant, id.subject, id.aclEpoch);
      if (!pair.ok()) return pair.error();
      return pair->store;
    };
    deps_.indexEmail = [this](const core::Context& ctx, const Identity& id, ls::EmailInput e) {
      return bridge_->IndexEmail(ctx, id.tenant, id.subject, id.aclEpoch, std::move(e));
    };
    deps_.radar = radar_;
    deps_.now = [this] { return now_; };
  }

  int64_t index(const le::BrowserSignals& b, std::string_view provider = "browser") {
    return indexSignalsIntoLocalSearchAndRadar(kBg, deps_, provider, "", b);
  }
  int64_t documents() { return bridge_->Stats(kBg)->ActiveDocuments; }
  // The one document a word finds.
  ls::OpenResponse open(const std::string& word) {
    ls::QueryRequest q;
    q.Query = word;
    auto r = bridge_->Query(kBg, "t1", "ann", "e1", q);
    EXPECT_TRUE(r.ok() && r->Hits && !r->Hits->empty()) << word;
    if (!r.ok() || !r->Hits || r->Hits->empty()) return {};
    ls::OpenRequest o;
    o.DocID = (*r->Hits)[0].DocID;
    auto opened = bridge_->OpenContext(kBg, "t1", "ann", "e1", o);
    EXPECT_TRUE(opened.ok());
    return opened.ok() ? *opened : ls::OpenResponse{};
  }

  testing::TempHome home_;
  std::shared_ptr<ls::LocalSearchBridge> bridge_;
  std::shared_ptr<FakeRadar> radar_ = std::make_shared<FakeRadar>();
  SignalIndexDeps deps_;
  core::Time now_ = at("2024-06-01T12:00:00Z");
};

TEST(SignalIdentifiers, HashesUUIDsAndWindows) {
  EXPECT_EQ(deterministicSearchSignalHash({"a", "b"}), "59b271ae1bbcb1d31d419298");
  EXPECT_EQ(deterministicSearchUUID({"a", "b"}), "7b3b400f-4415-5958-a230-454632df1c5d");
  EXPECT_EQ(normalizeSearchSignalProvider("  ", " Gmail ", "email"), "gmail");
  EXPECT_EQ(normalizeSearchSignalProvider("", "", "chat"), "chat");

  // Five-letter words and single blanks: cuts after the blank at 1,398 and 1,398 later.
  std::string words;
  while (words.size() < 3000) words += "abcde ";
  words.resize(3000);
  words.back() = 'x';
  std::vector<size_t> sizes;
  for (const std::string& w : splitSearchTextWindows(words, 0)) sizes.push_back(w.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{1397, 1397, 204}));
  sizes.clear();
  for (const std::string& w : splitSearchTextWindows(std::string(3000, 'a'), 1400)) {
    sizes.push_back(w.size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{1400, 1400, 200}));
  EXPECT_TRUE(splitSearchTextWindows("   ", 10).empty());
  EXPECT_EQ(splitSearchTextWindows(" short ", 10), std::vector<std::string>{"short"});
  // Characters, not bytes, and never half of one.
  const std::string wide = "é\xff" + std::string(10, 'b');
  for (const std::string& w : splitSearchTextWindows(wide, 4)) {
    EXPECT_TRUE(core::ValidUTF8(w));
    EXPECT_LE(core::RuneCount(w), 4u);
  }
}

TEST_F(SignalIndexing, OneDocumentPerSignalIndexedAgain) {
  le::BrowserSignals b;
  b.Emails = {mail("Pricing review"), mail("Undated budget", nullptr)};
  b.Meetings = {meeting("Roadmap sync"), meeting("Undated standup", nullptr)};
  EXPECT_EQ(index(b), 4);
  const int64_t first = documents();
  EXPECT_EQ(first, 4);
  // Indexed again later: an undated signal keeps its identity though its stored time moves.
  now_ += std::chrono::hours(30);
  EXPECT_EQ(index(b), 4);
  EXPECT_EQ(documents(), first);
}

TEST_F(SignalIndexing, URIsSubjectsAndTexts) {
  le::BrowserSignals b;
  le::EmailSignal blank = mail("");
  blank.Snippet = "quarterly forecast numbers";
  b.Emails = {blank};
  le::MeetingSignal items = meeting("Deck review");
  items.Transcript = " ";
  items.ActionItems = {"Send deck", "  "};
  b.Meetings = {items};
  ASSERT_EQ(index(b), 2);

  ls::OpenResponse m = open("forecast");
  EXPECT_EQ(m.Document.Title, "(no subject)");
  const std::string hash = deterministicSearchSignalHash(
      {"email", "outlook", blank.Sender, "", "2024-05-02T10:00:00Z", blank.Snippet});
  EXPECT_EQ(m.Document.ExternalURI, "outlook://message/" + hash);

  ls::OpenResponse t = open("deck");
  ASSERT_EQ(t.SurroundingChunks.size(), 1u);
  EXPECT_EQ(t.SurroundingChunks[0].Body, "Action Items:\n- Send deck");
  EXPECT_EQ(t.Document.ExternalURI, "zoom://meeting/" + t.Document.ID.substr(0, 12));
  EXPECT_EQ(t.Document.Participants, (std::vector<std::string>{"Dana", "Ann"}));
  EXPECT_EQ(t.SurroundingChunks[0].ContextHeader,
            "Meeting: Deck review \u00b7 Participants: Dana, Ann \u00b7 Date: 2024-05-02");
  EXPECT_EQ(t.SurroundingChunks[0].Locator["timestamp"], "00:00");
  EXPECT_EQ(t.Document.VisibilityScope, "private");
}

TEST_F(SignalIndexing, ChatDaysInUTC) {
  le::BrowserSignals b;
  b.Chats = {chat("Sales", "late kiwi note", "2024-05-02T23:30:00-02:00"),
             chat("sales", "morning kiwi note", "2024-05-03T09:00:00Z"),
             chat("Sales", "earlier mango day", "2024-05-02T09:00:00Z"),
             chat("Sales", " ", "2024-05-02T09:00:00Z")};
  ASSERT_EQ(index(b), 2);
  ls::OpenResponse kiwi = open("kiwi");
  EXPECT_EQ(kiwi.Document.Title, "Sales \u00b7 slack");
  ASSERT_EQ(kiwi.SurroundingChunks.size(), 2u);
  EXPECT_EQ(kiwi.SurroundingChunks[0].Body, "Dana: late kiwi note");
  EXPECT_EQ(kiwi.SurroundingChunks[0].ContextHeader,
            "Channel: Sales \u00b7 Provider: slack \u00b7 Date: 2024-05-03");
  EXPECT_EQ(kiwi.Document.OccurredAt, at("2024-05-03T09:00:00Z"));
  EXPECT_EQ(open("mango").Document.ExternalURI.rfind("slack://chat/", 0), 0u);
}

TEST_F(SignalIndexing, AFailedBatchIsSkipped) {
  int calls = 0;
  deps_.writeBatch = [&calls](const core::Context& ctx, ls::Store& s,
                              std::vector<ls::UpsertItem> items) -> core::Error {
    if (++calls == 2) return core::Error::New("disk full");
    return s.UpsertBatch(ctx, std::move(items));
  };
  le::BrowserSignals b;
  for (int i = 0; i < 30; ++i) b.Meetings.push_back(meeting("Meeting " + std::to_string(i)));
  for (int d = 1; d <= 20; ++d) {
    const std::string when = core::Format("2024-04-%s%dT10:00:00Z", d < 10 ? "0" : "", d);
    b.Chats.push_back(chat("ops", "note", when.c_str()));
  }
  b.Emails = {mail("one"), mail("two")};
  EXPECT_EQ(index(b), 26 + 2);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(documents(), 28);
}

TEST_F(SignalIndexing, RefusedSignalsAndTheRadar) {
  le::BrowserSignals b;
  le::EmailSignal bank = mail("Your statement");
  bank.Sender = "alerts@chase.com";
  le::ChatSignal payroll = chat("payroll", "salary bands", "2024-05-02T10:00:00Z");
  b.Emails = {bank, mail("Kept note")};
  b.Chats = {payroll};
  b.ConnectedTools = {"Jira"};
  EXPECT_EQ(index(b), 1);
  EXPECT_EQ(documents(), 1);
  ASSERT_EQ(radar_->fed.size(), 1u);
  const core::Json& fed = radar_->fed[0];
  EXPECT_TRUE(radar_->repos[0].empty());
  ASSERT_EQ(fed["emails"].size(), 1u);
  EXPECT_EQ(fed["emails"][0]["subject"], "Kept note");
  EXPECT_TRUE(!fed.contains("chats") || fed["chats"].empty());

  // Only tools: verified, nothing indexed, the radar hears of them.
  le::BrowserSignals tools;
  tools.ConnectedTools = {"Linear"};
  EXPECT_EQ(index(tools), 0);
  ASSERT_EQ(radar_->fed.size(), 2u);
  EXPECT_EQ(radar_->fed[1]["connected_tools"], core::Json::array({"Linear"}));

  // Without a radar, or with the context ended, nothing is fed.
  deps_.radar = nullptr;
  EXPECT_EQ(index(b), 1);
  auto [ctx, cancel] = core::Context::WithCancel(kBg);
  cancel();
  deps_.radar = radar_;
  EXPECT_EQ(indexSignalsIntoLocalSearchAndRadar(ctx, deps_, "", "", b), 0);
  EXPECT_EQ(radar_->fed.size(), 2u);
}

}  // namespace
}  // namespace tessaron::searchtools
