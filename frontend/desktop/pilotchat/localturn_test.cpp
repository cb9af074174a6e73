/*
 * Runs whole local turns against a fake inference gateway and checks what they return, stream,
 * store and record. The LocalTurn fixture owns the gateway, and deps() wires callbacks that write
 * into the fixture's own members. A test pushes the model's answers in the order they are to be
 * used, runs a turn and then reads those members; once the pushed answers are spent, the default
 * "Answer." is served. The rating check, the byte clipper and the turn classifiers are free
 * functions and are tested without the fixture.
 */
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/grpccall/grpccall.h"
#include "core/crypto.h"
#include "core/format.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilotchat/test_support.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilotchat {
namespace {

using assistant::v1::ListTurnsResponse;
using assistant::v1::Turn;
using core::Json;
using testing::GatewayAnswer;
using testing::ScopedEnv;
using testing::StreamedTurn;

GatewayAnswer streamed(StreamedTurn t) {
  return GatewayAnswer::Events(testing::StreamedTurnChunks(t));
}

// Keeps the id as given, so tests can pass padded or empty ids as a backend might send them.
Turn backendTurn(std::string requestID, std::string message) {
  Turn t;
  t.set_request_id(std::move(requestID));
  t.set_message(std::move(message));
  return t;
}

// Keeps order and padding, so comparing the result checks the sequence and the exact ids at once.
std::vector<std::string> ids(const std::vector<Turn>& turns) {
  std::vector<std::string> out;
  for (const Turn& t : turns) out.push_back(t.request_id());
  return out;
}

// The callbacks from deps() capture this, so a PilotChat must not outlive the fixture; the tests
// keep theirs as locals.
class LocalTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    // A true value here means that the gateway failed to start. The assertion stops the test,
    // since deps() needs the port.
    ASSERT_FALSE(gateway_.Start());
    StreamedTurn blank;
    blank.texts = {"Answer."};
    gateway_.SetDefault(streamed(blank));
  }

  // Builds a new set on each call, so a test can replace single callbacks before it constructs its
  // chat.
  PilotChatDeps deps() {
    PilotChatDeps d = testing::signedInDeps(gateway_.port());
    d.emitAssistantStream = [this](const Json& payload) { events_.push_back(payload); };
    d.tools.raw["read_spreadsheet"] = [](const core::Context&, std::string_view) {
      // Gives a turn that uses the tool a length of at least 5 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return Json{{"rows", 3}};
    };
    d.listTurns = [this](const core::Context& ctx,
                         const std::string& id) -> core::Result<ListTurnsResponse> {
      // Records the id as it arrives, which shows whether the caller trimmed it.
      listed_.push_back(id);
      if (backendDelay_.count() > 0) {
        // Waits in steps of 5 ms and leaves early once the context is done. With a delay of 4 s
        // and the 3 s history wait it ends near 3 s and returns the context's error.
        auto until = std::chrono::steady_clock::now() + backendDelay_;
        while (std::chrono::steady_clock::now() < until && !ctx.Done()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (ctx.Done()) return ctx.Err();
      }
      if (backendFails_) return core::Error::New("backend down");
      return backend_;
    };
    d.recordTurn = [this](chatdojo::TurnEpisode e) { episodes_.push_back(std::move(e)); };
    d.markTurnRewound = [this](const std::vector<std::string>& ids, std::string_view) {
      rewound_.insert(rewound_.end(), ids.begin(), ids.end());
    };
    d.markTurnRated = [this](std::string_view id, std::string_view rating, int64_t len) {
      // The callback gets the note's length and not the note, so an entry reads like "l1:down:8".
      rated_.push_back(core::Format("%s:%s:%d", id, rating, len));
    };
    return d;
  }
  AssistantRequest request(std::string conv, std::string id, std::string message = "hi") {
    AssistantRequest r;
    r.action = "message";
    r.conversationID = std::move(conv);
    r.requestID = std::move(id);
    r.message = std::move(message);
    r.page = "work";
    return r;
  }

  // Both variables are cleared for the length of a test, so that a model set in the developer's
  // shell can't change the outcome; EndToEnd expects kPrimaryModel.
  ScopedEnv model_{"TESSARON_INFERENCE_MODEL", std::nullopt};
  ScopedEnv llm_{"TESSARON_LLM_MODEL", std::nullopt};
  testing::FakeInference gateway_;
  std::vector<Json> events_;
  std::vector<std::string> listed_;
  ListTurnsResponse backend_;
  bool backendFails_ = false;
  // Zero makes listTurns answer at once.
  std::chrono::milliseconds backendDelay_{0};
  std::vector<chatdojo::TurnEpisode> episodes_;
  std::vector<std::string> rewound_;
  std::vector<std::string> rated_;
};

// One turn in two rounds: the model first calls a tool, then answers in text. The answer comes in
// two pieces, "Revenue " and "is up.", which must be joined in the reply, the stream and the
// store.
TEST_F(LocalTurn, EndToEnd) {
  StreamedTurn r0;
  r0.calls = {{"", "read_spreadsheet", R"({"file_path":"q3.xlsx"})"}};
  r0.finish = "tool_calls";
  gateway_.Push(streamed(r0));
  StreamedTurn r1;
  r1.texts = {"Revenue ", "is up."};
  gateway_.Push(streamed(r1));
  *backend_.add_turns() = backendTurn("b1", "earlier");
  PilotChat chat(deps());
  // The conversation id is padded on purpose: listTurns, the episode and the store must all see
  // "conv-1".
  AssistantRequest req = request(" conv-1 ", "req-1", "check budget.xlsx for sk_live_abcdefgh1234");
  req.page = "tasks/42";
  auto [bytes, ok] = chat.tryProductionLocalDojoChat(core::Context::Background(), req);
  ASSERT_TRUE(ok);

  // The expected reply is printed with the same options as the real one, so the test compares
  // content and not a fixed spelling of the JSON.
  assistant::v1::Reply want;
  want.set_intent("chat");
  want.set_message("Revenue is up.");
  want.set_page("tasks/42");
  std::string wantJSON;
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(want, &wantJSON, options).ok());
  EXPECT_EQ(bytes, wantJSON);
  EXPECT_EQ(listed_, (std::vector<std::string>{"conv-1"}));

  std::vector<std::string> texts;
  for (const Json& e : events_) {
    EXPECT_EQ(e["request_id"], "req-1");
    texts.push_back(e["text"].get<std::string>());
  }
  // The tool label, the streamed text and the final answer make three. Partial texts may add more,
  // so only the first event and the last two are checked.
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts.front(), pilotToolLabel("read_spreadsheet"));
  EXPECT_EQ(texts[texts.size() - 2], "Revenue is up.");  // the last streamed text
  EXPECT_EQ(texts.back(), "Revenue is up.");             // the final answer

  ASSERT_EQ(episodes_.size(), 1u);
  const chatdojo::TurnEpisode& e = episodes_[0];
  EXPECT_EQ(e.RequestID, "req-1");
  EXPECT_EQ(e.ConversationID, "conv-1");
  // One tool ran and returned rows, which is what makes the turn grounded.
  EXPECT_TRUE(e.Grounded);
  EXPECT_TRUE(e.UsedLLM);
  EXPECT_EQ(e.Provider, "tessaron_inference");
  EXPECT_EQ(e.Model, kPrimaryModel);
  EXPECT_EQ(e.Rounds, 2);
  EXPECT_EQ(e.Outcome, "resolved");
  EXPECT_EQ(e.WorkItemOrigin, "tasks");
  EXPECT_EQ(e.RedactedPromptPattern, chatdojo::RedactPromptPatternWithTerms(req.message, {}));
  EXPECT_LE(e.StartedAt, e.FinishedAt);

  EXPECT_TRUE(chat.isProdLocalDojoConv("conv-1"));
  // The backend's turn comes first even though it was only merged in afterwards; local turns
  // always follow.
  auto merged = chat.mergeProductionLocalChatHistory("conv-1", backend_);
  ASSERT_TRUE(merged);
  EXPECT_EQ(ids({merged->turns().begin(), merged->turns().end()}),
            (std::vector<std::string>{"b1", "req-1"}));
  EXPECT_EQ(merged->turns(1).reply().message(), "Revenue is up.");
}

// Two blanks count as no answer. The tool label has been shown by then, so an event with empty
// text must wipe it, and neither the store nor the episodes may keep anything.
TEST_F(LocalTurn, NoAnswerClearsShownProgressOnly) {
  StreamedTurn r0;
  r0.calls = {{"", "read_spreadsheet", "{}"}};
  r0.finish = "tool_calls";
  gateway_.Push(streamed(r0));
  StreamedTurn blank;
  blank.texts = {"  "};
  gateway_.Push(streamed(blank));
  PilotChat chat(deps());
  auto [bytes, ok] =
      chat.tryProductionLocalDojoChat(core::Context::Background(), request("c", "r"));
  EXPECT_FALSE(ok);
  EXPECT_EQ(bytes, "");
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back(), (Json{{"request_id", "r"}, {"text", ""}}));
  EXPECT_TRUE(episodes_.empty());
  EXPECT_FALSE(chat.isProdLocalDojoConv("c"));

  // Without shown progress there is nothing to clear.
  events_.clear();
  PilotChatDeps d = deps();
  // Signed out, the turn ends before any progress is shown, so no clearing event may be sent.
  d.signedIn = [] { return false; };
  EXPECT_FALSE(PilotChat(d)
                   .tryProductionLocalDojoChat(core::Context::Background(), request("c", "r"))
                   .second);
  EXPECT_TRUE(events_.empty());
}

// A sign-out (or company switch) while the turn runs raises the identity generation and resets
// the chat state; the turn's answer then lands in neither the next identity's store nor the
// chat dojo. A reset alone, as the user's reset of local data does, keeps it out the same way.
TEST_F(LocalTurn, AnIdentityChangeDuringTheTurnStoresNothing) {
  // The last two cases test the two checks apart. "reset" leaves the generation alone, so only the
  // reset count can catch it; "generation" changes no count, so only the comparison with the
  // starting generation can.
  struct Case {
    const char* name;
    bool raiseGeneration;
    bool reset;
  } cases[] = {{"sign-out", true, true}, {"reset", false, true}, {"generation", true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    episodes_.clear();
    std::atomic<uint64_t> generation{1};
    // The deps must exist before the chat, so the tool gets a pointer that is filled in after
    // construction. The tool first runs during the turn, when it is set.
    PilotChat* current = nullptr;
    PilotChatDeps d = deps();
    d.readIdentity = [&generation] {
      return IdentityFields{generation.load(), {"org_1", "ada@example.com", "Ada"}};
    };
    // The tool runs in the middle of the turn, after the starting values were read and before the
    // turn would be stored, which is exactly the window to test.
    d.tools.raw["read_spreadsheet"] = [&](const core::Context&, std::string_view) {
      if (k.raiseGeneration) ++generation;
      if (k.reset) current->resetProductionDojoState();
      return Json{{"rows", 3}};
    };
    StreamedTurn r0;
    r0.calls = {{"", "read_spreadsheet", "{}"}};
    r0.finish = "tool_calls";
    gateway_.Push(streamed(r0));
    StreamedTurn r1;
    r1.texts = {"Revenue is up."};
    gateway_.Push(streamed(r1));
    PilotChat chat(d);
    current = &chat;
    auto [bytes, ok] =
        chat.tryProductionLocalDojoChat(core::Context::Background(), request("c", "r1"));
    // The caller still gets its answer; only storing and recording are held back.
    EXPECT_TRUE(ok);
    EXPECT_NE(bytes.find("Revenue is up."), std::string::npos);
    EXPECT_FALSE(chat.hasProdLocalChatTurn("c", "r1"));
    EXPECT_FALSE(chat.isProdLocalDojoConv("c"));
    EXPECT_TRUE(episodes_.empty());
    // The next turn, under the identity now in force, is kept.
    ASSERT_TRUE(
        chat.tryProductionLocalDojoChat(core::Context::Background(), request("c", "r2")).second);
    // This turn read the generation and the reset count anew when it began, so they match at the
    // end. The pushed answers are used up, and the default text answers it.
    EXPECT_TRUE(chat.hasProdLocalChatTurn("c", "r2"));
    EXPECT_EQ(episodes_.size(), 1u);
  }
}

TEST_F(LocalTurn, StoreKeepsTheNewestFortyAndBlankIdsAsTheStoreDoes) {
  PilotChat chat(deps());
  // 41 turns, r0 to r40, go one past the limit of 40, so r0 alone must be gone.
  for (int i = 0; i < 41; ++i) {
    ASSERT_TRUE(chat.tryProductionLocalDojoChat(core::Context::Background(),
                                                request("c", core::Format("r%d", i)))
                    .second);
  }
  EXPECT_FALSE(chat.hasProdLocalChatTurn("c", "r0"));
  EXPECT_TRUE(chat.hasProdLocalChatTurn("c", "r1"));
  // Lookups trim both ids.
  EXPECT_TRUE(chat.hasProdLocalChatTurn(" c ", " r40 "));
  EXPECT_EQ(chat.mergeProductionLocalChatHistory("c", std::nullopt)->turns_size(), 40);

  // A blank conversation is answered and recorded, never stored.
  episodes_.clear();
  EXPECT_TRUE(
      chat.tryProductionLocalDojoChat(core::Context::Background(), request("  ", "x")).second);
  EXPECT_EQ(episodes_.size(), 1u);
  EXPECT_FALSE(chat.isProdLocalDojoConv("  "));
  EXPECT_FALSE(chat.hasProdLocalChatTurn("", "x"));

  // A blank request id: stored under a new id, no stream event.
  events_.clear();
  EXPECT_TRUE(
      chat.tryProductionLocalDojoChat(core::Context::Background(), request("d", " ")).second);
  EXPECT_TRUE(events_.empty());
  auto d = chat.mergeProductionLocalChatHistory("d", std::nullopt);
  ASSERT_EQ(d->turns_size(), 1);
  // The client gave no usable id, so the stored one must be a generated UUID of version 4.
  auto uuid = core::Uuid::Parse(d->turns(0).request_id());
  ASSERT_TRUE(uuid.ok());
  EXPECT_EQ(uuid->Version(), 4);
}

// The local "b2" is dropped because the backend's " b2 " is the same id once trimmed. The
// backend's copy keeps its blanks, and its turn without an id stays as well.
TEST_F(LocalTurn, MergeOrderWithDuplicateIds) {
  PilotChat chat(deps());
  for (const char* id : {"l1", "b2", "l3"}) {
    ASSERT_TRUE(
        chat.tryProductionLocalDojoChat(core::Context::Background(), request("c", id)).second);
  }
  ListTurnsResponse backend;
  *backend.add_turns() = backendTurn("b1", "");
  *backend.add_turns() = backendTurn(" b2 ", "");
  *backend.add_turns() = backendTurn("", "");
  auto merged = chat.mergeProductionLocalChatHistory("c", backend);
  EXPECT_EQ(ids({merged->turns().begin(), merged->turns().end()}),
            (std::vector<std::string>{"b1", " b2 ", "", "l1", "l3"}));
  // No local turns and no backend answer give nullopt, not an empty list.
  EXPECT_FALSE(chat.mergeProductionLocalChatHistory("other", std::nullopt));
  // A blank conversation id returns the backend's three turns untouched.
  EXPECT_EQ(chat.mergeProductionLocalChatHistory(" ", backend)->turns_size(), 3);
}

// The same history is read three times: with a healthy backend, a failing one and a slow one. The
// last read really waits for the timeout, so this test takes about three seconds.
TEST_F(LocalTurn, HistoryFailureOrDelayLeavesTheLocalTurns) {
  PilotChat chat(deps());
  ASSERT_TRUE(
      chat.tryProductionLocalDojoChat(core::Context::Background(), request("c", "l1")).second);
  *backend_.add_turns() = backendTurn("b1", "");
  EXPECT_EQ(ids(chat.loadProductionPriorTurns(core::Context::Background(), "c")),
            (std::vector<std::string>{"b1", "l1"}));
  backendFails_ = true;
  EXPECT_EQ(ids(chat.loadProductionPriorTurns(core::Context::Background(), "c")),
            (std::vector<std::string>{"l1"}));
  backendFails_ = false;
  backendDelay_ = std::chrono::seconds(4);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ids(chat.loadProductionPriorTurns(core::Context::Background(), "c")),
            (std::vector<std::string>{"l1"}));
  // The limit lies between the 3 s wait and the 4 s delay, so it fails if the wait is not cut
  // short and still leaves 800 ms for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3800));
  EXPECT_TRUE(chat.loadProductionPriorTurns(core::Context::Background(), " ").empty());
}

// Rewinding to l2 removes l2 and l3 and keeps the conversation local, because l1 remains.
// Rewinding to l1 then empties it, and the local mark must go with the last turn.
TEST_F(LocalTurn, Rewind) {
  PilotChat chat(deps());
  for (const char* id : {"l1", "l2", "l3"}) {
    ASSERT_TRUE(
        chat.tryProductionLocalDojoChat(core::Context::Background(), request("c", id)).second);
  }
  // An unknown id must leave all three turns in place; the next call relies on that to remove two.
  EXPECT_EQ(chat.truncateProductionLocalChat("c", "nope"), 0);
  EXPECT_EQ(chat.truncateProductionLocalChat("c", "l2"), 2);
  EXPECT_EQ(rewound_, (std::vector<std::string>{"l2", "l3"}));
  EXPECT_TRUE(chat.isProdLocalDojoConv("c"));
  EXPECT_EQ(chat.truncateProductionLocalChat("c", "l1"), 1);
  EXPECT_FALSE(chat.isProdLocalDojoConv("c"));
  EXPECT_FALSE(chat.mergeProductionLocalChatHistory("c", std::nullopt));

  // A blank request id drops everything (the backend's rewind).
  ASSERT_TRUE(
      chat.tryProductionLocalDojoChat(core::Context::Background(), request("d", "m1")).second);
  EXPECT_EQ(chat.truncateProductionLocalChat("d", ""), 1);
  EXPECT_FALSE(chat.isProdLocalDojoConv("d"));
  EXPECT_EQ(chat.truncateProductionLocalChat("", "m1"), 0);
}

TEST(LocalChatRating, Validation) {
  std::string thousand;
  // Each é is one character but two bytes, so this note passes only if the limit counts
  // characters. One more é makes 1,001 and fails.
  for (int i = 0; i < 1000; ++i) thousand += "é";
  // The note is a std::string so that a row can hold a NUL: "a\0b" is built with its length of 3,
  // where a plain C string would end after the a.
  struct Case {
    std::string rating;
    std::string note;
    const char* error;  // null: accepted
  } cases[] = {
      {"up", "", nullptr},
      {"down", "fine", nullptr},
      {"", "", nullptr},
      {"UP", "", "rating must be up, down or empty"},
      {"meh", "", "rating must be up, down or empty"},
      {"up", thousand, nullptr},
      {"up", thousand + "é", "note must be at most 1,000 characters"},
      {"up", std::string("a\0b", 3), "note must be at most 1,000 characters"},
      {"up", "\xff", "note must be at most 1,000 characters"},
  };
  for (const Case& c : cases) {
    core::Error err = validateLocalChatRating(c.rating, c.note);
    if (!c.error) {
      EXPECT_FALSE(err) << c.rating;
      continue;
    }
    // Stops the test before StatusOf(err) is dereferenced on an error that isn't there.
    ASSERT_TRUE(err) << c.rating;
    EXPECT_EQ(grpccall::StatusCodeOf(err), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(grpccall::StatusOf(err)->error_message(), c.error);
  }
}

TEST_F(LocalTurn, RatingIsStoredAndRecorded) {
  PilotChat chat(deps());
  ASSERT_TRUE(
      chat.tryProductionLocalDojoChat(core::Context::Background(), request("c", "l1")).second);
  // The note is 12 bytes with its padding and 8 without; the recorded length must be 8.
  chat.rateProductionLocalChat("c", "l1", "down", "  too long  ");
  // With no conversation there is no turn to update, yet the rating is still reported.
  chat.rateProductionLocalChat("", "x", "up", "");
  EXPECT_EQ(rated_, (std::vector<std::string>{"l1:down:8", "x:up:0"}));
  EXPECT_EQ(chat.mergeProductionLocalChatHistory("c", std::nullopt)->turns(0).rating(), "down");
}

TEST(ClipUTF8Bytes, Cases) {
  // The literal with \xfe is split so that the b after it is not read as a further hex digit. The
  // row "\xe2\x82" is a three-byte character missing its last byte, and both bytes are dropped.
  struct Case {
    std::string in;
    int64_t n;
    std::string want;
  } cases[] = {
      {"héllo", 2, "h"},
      {"héllo", 3, "hé"},
      {"héllo", 0, ""},
      {"  a b  ", 3, "a b"},
      {"a\xff\xfe"
       "b",
       10, "ab"},
      {std::string("a\0b", 3), 5, "ab"},
      {"ab cd", 3, "ab"},
      {"", 5, ""},
      {"\xe2\x82", 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clipUTF8Bytes(c.in, c.n), c.want) << c.in;
}

TEST(TurnClassifiers, OriginAndFailureSignals) {
  // Near misses sit beside the matches: "tasksx" is not under "tasks", but "localfs-x" counts as
  // localfs because that test is a plain prefix. The task " t " shows that an id counts once it is
  // non-blank after trimming.
  struct Case {
    const char* page;
    const char* task;
    const char* doc;
    const char* want;
  } cases[] = {
      {"Tasks", "", "", "tasks"},   {"inbox/3", "", "", "tasks"},
      {"work", " t ", "", "tasks"}, {"work/start", "", "", "start"},
      {"start/x", "", "", "start"}, {"views", "", "", "views"},
      {"work", "", "d", "views"},   {"localfs-x", "", "", "localfs"},
      {"tasksx", "", "", ""},       {"", "", "", ""},
  };
  for (const Case& c : cases) {
    AssistantRequest r;
    r.page = c.page;
    r.taskID = c.task;
    r.documentID = c.doc;
    EXPECT_EQ(inferProdWorkItemOrigin(r), c.want) << c.page;
  }
  // Three records, one for each path. The refused command gives only a refusal tag, as it is no
  // dashboard tool; the second counts as failed because OK is never set, and its name matches
  // despite blanks and capitals; the successful save adds nothing.
  std::vector<chatdojo::ToolCallRecord> records(3);
  records[0].Name = "run_local_command";
  records[0].Refused = true;
  records[1].Name = " Create_Or_Edit_Dashboard ";
  records[2].Name = "views.save";
  records[2].OK = true;
  TurnFailureSignals s = collectProdTurnFailureSignals(records);
  EXPECT_TRUE(s.dashboardOpenFailed);
  EXPECT_EQ(s.tags,
            (std::vector<std::string>{"tool_refused:run_local_command", "dashboard_open_failed"}));
}

}  // namespace
}  // namespace tessaron::pilotchat
