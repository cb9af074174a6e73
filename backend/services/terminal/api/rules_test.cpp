// The runner's and the work runner's rules as tables of cases, and the outputs callers read:
// transcripts, completions, step operation ids.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backend/services/terminal/api/command.h"
#include "backend/services/terminal/api/exchange.h"
#include "backend/services/terminal/api/operation.h"
#include "backend/services/terminal/api/transcript.h"
#include "core/crypto.h"

namespace tessaron::terminalapi {
namespace {

const char* kSource = "3d8a8a3e-9d4e-4f57-8f0b-5b8f1f6c2a10";
const char* kSession = "6f1c2d3e-4b5a-4c6d-8e7f-901a2b3c4d5e";

v1::NextCommandResponse Dispatch() {
  v1::NextCommandResponse r;
  v1::Receipt* receipt = r.mutable_receipt();
  receipt->set_id("a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d");
  receipt->set_source_id(kSource);
  receipt->set_operation_id("11111111-2222-4333-8444-abcdefabcdef");
  receipt->set_state("dispatched");
  receipt->set_session_id(kSession);
  r.set_fence("99999999-8888-4777-8666-555555555555");
  r.mutable_command()->set_action(v1::ACTION_STATUS);
  r.mutable_command()->set_session_id(kSession);
  return r;
}

core::Error CheckEdited(const std::function<void(v1::NextCommandResponse&)>& edit) {
  v1::NextCommandResponse r = Dispatch();
  edit(r);
  return CheckDispatch(r, kSource);
}

v1::Command Create(uint32_t columns, uint32_t rows) {
  v1::Command c;
  c.set_action(v1::ACTION_CREATE);
  c.set_session_id(kSession);
  c.set_columns(columns);
  c.set_rows(rows);
  return c;
}

core::Error Valid(const std::function<void(v1::Command&)>& edit, v1::Action action) {
  v1::Command c = action == v1::ACTION_CREATE ? Create(80, 24) : v1::Command();
  c.set_action(action);
  if (action != v1::ACTION_CREATE) c.set_session_id(kSession);
  if (action == v1::ACTION_RESIZE) {
    c.set_columns(80);
    c.set_rows(24);
  }
  edit(c);
  return ValidateCommand(c);
}

v1::PutArtifactRequest ArtifactRequest() {
  v1::PutArtifactRequest req;
  req.set_source_id(kSource);
  req.set_operation_id("op");
  req.set_content("report body\n");
  return req;
}

core::Error Artifact(const std::function<void(v1::Artifact&)>& edit) {
  v1::PutArtifactRequest req = ArtifactRequest();
  v1::PutArtifactResponse resp;
  v1::Artifact* a = resp.mutable_artifact();
  a->set_source_id(req.source_id());
  a->set_operation_id(req.operation_id());
  a->set_size(static_cast<int64_t>(req.content().size()));
  a->set_sha256(core::Sha256Hex(req.content()));
  edit(*a);
  return CheckArtifactReceipt(req, resp);
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(TerminalRules, HelperCases) {
  struct Case {
    const char* name;
    std::function<core::Error()> check;
    bool ok;
  };
  using C = v1::Command;
  auto none = [](C&) {};
  const Case cases[] = {
      // dispatch checks
      {"dispatch", [] { return CheckEdited([](auto&) {}); }, true},
      {"session ids differ",
       [] { return CheckEdited([](auto& r) { r.mutable_command()->set_session_id("other"); }); },
       false},
      {"receipt completed",
       [] { return CheckEdited([](auto& r) { r.mutable_receipt()->set_state("completed"); }); },
       false},
      {"receipt of another source",
       [] {
         return CheckEdited([](auto& r) { r.mutable_receipt()->set_source_id("someone-else"); });
       },
       false},
      {"receipt id not a UUID",
       [] { return CheckEdited([](auto& r) { r.mutable_receipt()->set_id("r-1"); }); }, false},
      {"operation id in upper case",
       [] {
         return CheckEdited([](auto& r) {
           r.mutable_receipt()->set_operation_id(Upper(r.receipt().operation_id()));
         });
       },
       false},
      {"fence not a UUID", [] { return CheckEdited([](auto& r) { r.set_fence("f"); }); }, false},
      {"no command", [] { return CheckEdited([](auto& r) { r.clear_command(); }); }, false},
      {"no receipt", [] { return CheckEdited([](auto& r) { r.clear_receipt(); }); }, false},
      // artifact receipt
      {"artifact receipt", [] { return Artifact([](auto&) {}); }, true},
      {"artifact digest in upper case",
       [] { return Artifact([](auto& a) { a.set_sha256(Upper(a.sha256())); }); }, false},
      {"artifact size", [] { return Artifact([](auto& a) { a.set_size(a.size() + 1); }); }, false},
      {"artifact of another operation",
       [] { return Artifact([](auto& a) { a.set_operation_id("other"); }); }, false},
      {"artifact of another source",
       [] { return Artifact([](auto& a) { a.set_source_id("other"); }); }, false},
      // command limits
      {"create 2 columns", [] { return ValidateCommand(Create(2, 24)); }, true},
      {"create 1 column", [] { return ValidateCommand(Create(1, 24)); }, false},
      {"create 1000 columns", [] { return ValidateCommand(Create(1000, 20)); }, true},
      {"create 1001 columns", [] { return ValidateCommand(Create(1001, 2)); }, false},
      {"create 200 x 100", [] { return ValidateCommand(Create(200, 100)); }, true},
      {"create 200 x 101", [] { return ValidateCommand(Create(200, 101)); }, false},
      {"resize 1001 rows", [] { return Valid([](C& c) { c.set_rows(1001); }, v1::ACTION_RESIZE); },
       false},
      {"create under a non-UUID session",
       [] { return Valid([](C& c) { c.set_session_id("s1"); }, v1::ACTION_CREATE); }, false},
      {"create line at 131072 bytes",
       [] {
         return Valid(
             [](C& c) {
               c.set_executable("/bin/sh");
               c.add_args(std::string(kMaxCreateBytes - 7, 'a'));
             },
             v1::ACTION_CREATE);
       },
       true},
      {"create line at 131073 bytes",
       [] {
         return Valid(
             [](C& c) {
               c.set_executable("/bin/sh");
               c.add_args(std::string(kMaxCreateBytes - 7, 'a'));
               c.add_args("b");
             },
             v1::ACTION_CREATE);
       },
       false},
      {"NUL in an argument",
       [] { return Valid([](C& c) { c.add_args(std::string("a\0b", 3)); }, v1::ACTION_CREATE); },
       false},
      {"relative working folder",
       [] { return Valid([](C& c) { c.set_cwd("tmp"); }, v1::ACTION_CREATE); }, false},
      {"read max_bytes 0", [&] { return Valid(none, v1::ACTION_READ); }, true},
      {"read max_bytes 3", [] { return Valid([](C& c) { c.set_max_bytes(3); }, v1::ACTION_READ); },
       false},
      {"read max_bytes 4", [] { return Valid([](C& c) { c.set_max_bytes(4); }, v1::ACTION_READ); },
       true},
      {"send 65536 bytes",
       [] { return Valid([](C& c) { c.set_text(std::string(65536, 'x')); }, v1::ACTION_SEND); },
       true},
      {"send 65537 bytes",
       [] { return Valid([](C& c) { c.set_text(std::string(65537, 'x')); }, v1::ACTION_SEND); },
       false},
      {"send nothing", [&] { return Valid(none, v1::ACTION_SEND); }, false},
      {"key and text",
       [] {
         return Valid(
             [](C& c) {
               c.set_key("enter");
               c.set_text("x");
             },
             v1::ACTION_KEY);
       },
       false},
      {"unknown key", [] { return Valid([](C& c) { c.set_key("f1"); }, v1::ACTION_KEY); }, false},
      {"key by name", [] { return Valid([](C& c) { c.set_key("ctrl_c"); }, v1::ACTION_KEY); },
       true},
      {"send with a key", [] { return Valid([](C& c) { c.set_key("tab"); }, v1::ACTION_SEND); },
       true},
      {"list 128", [] { return Valid([](C& c) { c.set_page_size(128); }, v1::ACTION_LIST); }, true},
      {"list 129", [] { return Valid([](C& c) { c.set_page_size(129); }, v1::ACTION_LIST); },
       false},
      {"page token of 1024 characters",
       [] {
         return Valid([](C& c) { c.set_page_token(std::string(1024, 't')); }, v1::ACTION_LIST);
       },
       true},
      {"page token of 1025 characters",
       [] {
         return Valid([](C& c) { c.set_page_token(std::string(1025, 't')); }, v1::ACTION_LIST);
       },
       false},
      {"artifact relative path",
       [] { return Valid([](C& c) { c.set_path("notes.txt"); }, v1::ACTION_ARTIFACT); }, false},
      {"artifact path",
       [] { return Valid([](C& c) { c.set_path("/home/u/notes.txt"); }, v1::ACTION_ARTIFACT); },
       true},
      {"status without a session",
       [] { return Valid([](C& c) { c.clear_session_id(); }, v1::ACTION_STATUS); }, false},
      {"no action", [&] { return Valid(none, v1::ACTION_UNSPECIFIED); }, false},
      {"action outside the enum", [&] { return Valid(none, static_cast<v1::Action>(11)); }, false},
  };
  for (const auto& c : cases) {
    core::Error err = c.check();
    EXPECT_EQ(err.ok(), c.ok) << c.name << ": " << err.text();
  }
}

TEST(TerminalRules, EffectiveCommandValues) {
  v1::Command c;
  EXPECT_EQ(EffectiveReadBytes(c), 16384u);
  EXPECT_EQ(EffectivePageSize(c), 64u);
  c.set_max_bytes(20000);
  c.set_wait_ms(5000);
  EXPECT_EQ(EffectiveReadBytes(c), 16384u);
  EXPECT_EQ(EffectiveWaitMs(c), 1000u);
  c.set_max_bytes(4);
  EXPECT_EQ(EffectiveReadBytes(c), 4u);
  EXPECT_EQ(TypedText("a\r\nb\nc\rd\n"), "a\rb\rc\rd\r");
  EXPECT_TRUE(ActionObserves(v1::ACTION_READ));
  EXPECT_TRUE(ActionObserves(v1::ACTION_ARTIFACT));
  EXPECT_FALSE(ActionObserves(v1::ACTION_SEND));
}

TEST(TerminalRules, AnOperationIsPerformedOnce) {
  PerformedOperations performed;
  const std::string op = Dispatch().receipt().operation_id();
  ASSERT_FALSE(performed.CheckNotPerformed(op));
  ASSERT_FALSE(performed.Record(op));
  core::Error again = performed.CheckNotPerformed(op);
  EXPECT_EQ(again.text(), "terminal operation outcome unknown; do not replay");
  EXPECT_TRUE(core::Is(again, ErrOutcomeUnknown));
  EXPECT_TRUE(core::Is(performed.Record(op), ErrReplay));
}

TEST(TerminalRules, SecondLookAndCompletion) {
  const v1::NextCommandResponse d = Dispatch();
  v1::GetReceiptResponse again;
  *again.mutable_receipt() = d.receipt();
  EXPECT_FALSE(CheckStillDispatched(d.receipt(), again));
  again.mutable_receipt()->set_state("unknown");
  EXPECT_TRUE(core::Is(CheckStillDispatched(d.receipt(), again), ErrOutcomeUnknown));
  EXPECT_TRUE(
      core::Is(CheckStillDispatched(d.receipt(), v1::GetReceiptResponse()), ErrOutcomeUnknown));

  v1::CompleteRequest pending = NewCompleteRequest(d, R"({"session":{}})");
  EXPECT_EQ(pending.source_id(), kSource);
  EXPECT_EQ(pending.operation_id(), d.receipt().operation_id());
  EXPECT_EQ(pending.fence(), d.fence());

  v1::CompleteResponse done;
  *done.mutable_receipt() = d.receipt();
  done.mutable_receipt()->set_state("completed");
  EXPECT_FALSE(CheckCompleted(d.receipt(), done));
  done.mutable_receipt()->set_state("dispatched");  // stays pending
  EXPECT_TRUE(core::Is(CheckCompleted(d.receipt(), done), ErrOutcomeUnknown));
  done.mutable_receipt()->set_state("completed");
  done.mutable_receipt()->set_session_id("other");
  EXPECT_TRUE(core::Is(CheckCompleted(d.receipt(), done), ErrOutcomeUnknown));
  EXPECT_TRUE(core::Is(CheckCompleted(d.receipt(), v1::CompleteResponse()), ErrOutcomeUnknown));
}

TEST(TerminalRules, TranscriptsWithGaps) {
  struct Case {
    const char* name;
    std::vector<TranscriptPiece> pieces;
    std::string text;
    bool complete;
  };
  const Case cases[] = {
      {"whole", {{1, false, "a"}, {2, false, "b"}, {3, true, "c"}}, "abc", true},
      {"parts 1, 2 and 4 (final)",
       {{1, false, "a"}, {2, false, "b"}, {4, true, "d"}},
       "ab\n[transcript part 3 missing]\nd",
       false},
      {"leading parts missing",
       {{3, false, "c"}, {4, true, "d"}},
       "\n[transcript parts 1-2 missing]\ncd",
       false},
      {"no final part", {{1, false, "a"}}, "a\n[transcript continues]\n", false},
      {"listed out of order", {{2, true, "b"}, {1, false, "a"}}, "ab", true},
      {"a repeated part is used once",
       {{1, false, "a"}, {1, false, "a"}, {2, true, "b"}},
       "ab",
       false},
      {"a part after the final one", {{1, true, "a"}, {2, false, "b"}}, "ab", false},
      {"nothing listed", {}, "\n[transcript continues]\n", false},
  };
  for (const auto& c : cases) {
    Transcript t = AssembleTranscript(c.pieces);
    EXPECT_EQ(t.text, c.text) << c.name;
    EXPECT_EQ(t.complete, c.complete) << c.name;

    v1::ListTranscriptPartsResponse listing;
    for (const auto& p : c.pieces) {
      auto* part = listing.add_parts();
      part->set_part(p.part);
      part->set_final(p.final);
    }
    EXPECT_EQ(TranscriptComplete(listing), c.complete) << c.name;
  }
}

TEST(TerminalRules, StepOperationIdsAreVersion5UnderTheRunId) {
  // Vectors computed independently (Python's uuid.uuid5); the first is the well-known
  // DNS-namespace example.
  struct Case {
    const char* run;
    const char* step;
    const char* want;
  };
  const Case cases[] = {
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "www.example.com",
       "2ed6657d-e927-568b-95e1-2665a8aea6a2"},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "step-1", "f3a2d64d-2143-5137-b914-08e5b56b5a89"},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", "step-1", "f3a2d64d-2143-5137-b914-08e5b56b5a89"},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "Schritt \xc3\xbc",
       "cc43c012-1c25-5dc2-bef9-b8196b8144d3"},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "", "975d00b3-9ddf-58ea-afd0-1b562d082420"},
      {"7c9e6679-7425-40de-944b-e07fc1f90ae7", "step-1", "66b7c1d7-bfbb-5d13-8a04-4bd2a6b5b367"},
  };
  for (const auto& c : cases) {
    auto id = StepOperationId(c.run, c.step);
    ASSERT_TRUE(id.ok()) << c.run;
    EXPECT_EQ(*id, c.want) << c.run << " " << c.step;
  }
  EXPECT_TRUE(core::Is(StepOperationId("run-7", "step-1").error(), ErrRunId));

  EXPECT_EQ(StepRecordOf("terminal.run"), StepRecord::kTask);
  EXPECT_EQ(StepRecordOf("terminal.command"), StepRecord::kReceipt);
  EXPECT_EQ(StepRecordOf("terminal.runner"), StepRecord::kReceipt);
  EXPECT_EQ(StepRecordOf("browser.run"), StepRecord::kNone);
  EXPECT_EQ(StepRecordOf("terminal"), StepRecord::kNone);
}

TEST(TerminalRules, OwnSourceAndReadiness) {
  RunnerIdentity me{kSource, "dev", "grant", "inst"};
  v1::ListSourcesResponse listing;
  listing.set_task_engine_available(true);
  v1::Source* s = listing.add_sources();
  s->set_id(kSource);
  s->set_device_id("dev");
  s->set_grant_id("grant");
  s->set_instance_id("inst");
  s->set_state("connected");
  s->set_allow_observation(true);
  s->set_revision(4);

  EXPECT_TRUE(CheckOwnSource(listing, me, true).ok());
  EXPECT_TRUE(WorkRunnerReady(listing, me));

  struct Case {
    const char* name;
    std::function<void(v1::ListSourcesResponse&, RunnerIdentity&)> edit;
    bool step_ok;
  };
  const Case cases[] = {
      {"task engine unavailable", [](auto& l, auto&) { l.set_task_engine_available(false); }, true},
      {"no observation", [](auto& l, auto&) { l.mutable_sources(0)->set_allow_observation(false); },
       true},
      {"another instance", [](auto&, auto& r) { r.instance_id = "newer"; }, false},
      {"another grant", [](auto& l, auto&) { l.mutable_sources(0)->set_grant_id("g2"); }, false},
      {"revoked", [](auto& l, auto&) { l.mutable_sources(0)->set_state("revoked"); }, false},
      {"not listed", [](auto& l, auto&) { l.clear_sources(); }, false},
  };
  for (const auto& c : cases) {
    v1::ListSourcesResponse l = listing;
    RunnerIdentity r = me;
    c.edit(l, r);
    EXPECT_EQ(CheckOwnSource(l, r, false).ok(), c.step_ok) << c.name;
    EXPECT_FALSE(WorkRunnerReady(l, r)) << c.name;
  }

  // The user's revocation while no runner is live.
  auto plan = PlanUserRevocation(listing, kSource);
  ASSERT_TRUE(plan.ok());
  ASSERT_TRUE(plan->has_value());
  EXPECT_EQ((*plan)->expected_revision(), 4);
  listing.mutable_sources(0)->set_state("revoked");
  plan = PlanUserRevocation(listing, kSource);
  ASSERT_TRUE(plan.ok());
  EXPECT_FALSE(plan->has_value());  // confirmed without a call
  EXPECT_FALSE(PlanUserRevocation(listing, "other").ok());

  v1::RevokeRequest req;
  req.set_source_id(kSource);
  v1::RevokeResponse resp;
  *resp.mutable_source() = listing.sources(0);
  EXPECT_TRUE(RevocationConfirmed(req, resp));
  resp.mutable_source()->set_state("connected");
  EXPECT_FALSE(RevocationConfirmed(req, resp));

  EXPECT_FALSE(CheckConnected(v1::ConnectResponse()).ok());
  v1::ReconnectRequest re;
  re.set_source_id(kSource);
  v1::ReconnectResponse rr;
  *rr.mutable_source() = listing.sources(0);
  EXPECT_TRUE(CheckReconnected(re, rr).ok());
  rr.mutable_source()->set_id("other");
  EXPECT_FALSE(CheckReconnected(re, rr).ok());

  EXPECT_TRUE(IsTransient(grpc::StatusCode::UNAVAILABLE));
  EXPECT_TRUE(IsTransient(grpc::StatusCode::ABORTED));
  EXPECT_FALSE(IsTransient(grpc::StatusCode::PERMISSION_DENIED));
  EXPECT_FALSE(IsTransient(grpc::StatusCode::NOT_FOUND));
}

}  // namespace
}  // namespace tessaron::terminalapi
