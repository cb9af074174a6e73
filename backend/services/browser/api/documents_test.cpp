// What the desktop relies on in the service's documents, as one table of cases per rule family,
// and the outputs that callers read.
#include "backend/services/browser/api/documents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backend/services/browser/api/commands.h"

namespace tessaron::browserapi {
namespace {

// The well-formed source that most source cases start from and spoil by text replacement, so its
// spelling matters as much as its values. Parsing has to accept the member "extra", and the round
// trip below shows that it is not written back.
const char* kSource =
    R"({"id":"5a3f0d7e-3a4b-4d3c-9d51-0c0b6a1f2e11","origin":"https://news.example",
  "browser_name":"Chrome","device_id":"d","browser_instance_id":"bi","grant_id":"g","revision":3,
  "state":"connected","last_seen_at":"2026-12-18T10:00:00Z","extra":{"kept":"ignored"}})";

// Carries the origin, instance and grant of kSource, so the unchanged source confirms the request
// and an echo case can differ in just the member it names.
v1::ConnectSourceRequest ConnectRequest() {
  v1::ConnectSourceRequest req;
  req.set_origin("https://news.example");
  req.set_browser_instance_id("bi");
  req.set_grant_id("g");
  return req;
}

core::Error Connect(const std::string& source_json) {
  v1::ConnectSourceResponse resp;
  resp.set_source_json(source_json);
  return CheckConnectSourceAnswer(ConnectRequest(), resp).error();
}

// Changes the first match only, and from must occur: on a miss find returns npos and
// std::string::replace throws std::out_of_range, so a case cannot silently test the unchanged
// source. For example "3," first matches at the revision, because no 3 in the id is followed by a
// comma.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

core::Error Plan(const std::string& definition) { return CheckPlan("why", definition).error(); }

// The grant "g" and answer time "t" are the values that CommandOfSize counts into its length, so
// the two have to change together.
core::Error Prepare(const std::string& command, uint32_t version = 2) {
  CommandTarget target{"https://news.example", "g", version, "t"};
  return PrepareCommand(command, target).error();
}

// A command whose JSON for the extension, with "grant_id":"g" and "answer_by":"t" added, is
// exactly `size` bytes.
std::string CommandOfSize(size_t size) {
  const std::string head = R"({"op":"observe","origin":"https://news.example","pad":")";
  const std::string tail = R"("})";
  // Starts with the quote that closes the pad and ends with the brace that closes the object, so
  // it already covers tail. Its 33 bytes and the 55 of head leave size - 88 for the pad; a size
  // under 88 would wrap around, as size_t is unsigned. The returned text is 31 bytes shorter than
  // size, which is what the preparation adds.
  const std::string added = R"(","grant_id":"g","answer_by":"t"})";
  return head + std::string(size - head.size() - added.size(), 'x') + tail;
}

TEST(BrowserDocuments, HelperCases) {
  struct Case {
    const char* name;
    std::function<core::Error()> check;
    bool ok;
  };
  const std::string valid = kSource;
  const Case cases[] = {
      // sources_json
      {"empty sources_json", [] { return ParseSourcesJson("").error(); }, false},
      {"no sources", [] { return ParseSourcesJson("[]").error(); }, true},
      {"sources as an object", [] { return ParseSourcesJson("{}").error(); }, false},
      {"sources with trailing data", [] { return ParseSourcesJson("[] []").error(); }, false},
      {"a number in the list", [] { return ParseSourcesJson("[1]").error(); }, false},
      {"one source", [&] { return ParseSourcesJson("[" + valid + "]").error(); }, true},
      {"source without id", [] { return ParseSourcesJson(R"([{"origin":"x"}])").error(); }, false},
      {"revision as text",
       [&] { return ParseSourcesJson("[" + Replace(valid, "3,", "\"3\",") + "]").error(); }, false},
      {"last_seen_at null",
       [&] { return ParseSourceJson(Replace(valid, "\"2026-12-18T10:00:00Z\"", "null")).error(); },
       true},
      {"last_seen_at not a time",
       [&] { return ParseSourceJson(Replace(valid, "2026-12-18T10:00:00Z", "yesterday")).error(); },
       false},
      {"last_seen_at beyond the time range",
       [&] {
         // Still a well-formed time, changed only in the year, so the refusal comes from the range
         // and not from the syntax, which the case before covers.
         return ParseSourceJson(Replace(valid, "2026-12-18T10:00:00Z", "2356-12-18T10:00:00Z"))
             .error();
       },
       false},
      {"observation_version negative",
       [] { return ParseSourceJson(R"({"id":"a","observation_version":-1})").error(); }, false},
      // ConnectSource echo
      {"echo confirms", [&] { return Connect(valid); }, true},
      {"echo for a foreign origin",
       [&] { return Connect(Replace(valid, "news.example", "evil.example")); }, false},
      {"echo for another instance", [&] { return Connect(Replace(valid, "\"bi\"", "\"other\"")); },
       false},
      {"echo for another grant", [&] { return Connect(Replace(valid, "\"g\"", "\"h\"")); }, false},
      {"echo revoked", [&] { return Connect(Replace(valid, "connected", "revoked")); }, false},
      {"echo without state",
       [&] { return Connect(Replace(valid, "\"state\":\"connected\",", "")); }, false},
      {"echo empty", [] { return Connect(""); }, false},
      // revocation
      {"revoke at revision 1",
       [] {
         v1::RevokeSourceRequest r;
         r.set_id("a");
         r.set_expected_revision(1);
         return CheckRevokeSourceRequest(r);
       },
       true},
      {"revoke at revision 0",
       [] {
         // The expected revision is left unset, which reads as 0 in proto3. The id is the same as
         // in the case above, so the revision alone decides the refusal.
         v1::RevokeSourceRequest r;
         r.set_id("a");
         return CheckRevokeSourceRequest(r);
       },
       false},
      // plans
      {"nothing planned", [] { return Plan(""); }, true},
      {"one trigger", [] { return Plan(R"({"triggers":[{"kind":"manual"}]})"); }, true},
      {"two triggers", [] { return Plan(R"({"triggers":[{},{}]})"); }, false},
      {"no triggers", [] { return Plan(R"({"title":"x"})"); }, false},
      {"triggers not an array", [] { return Plan(R"({"triggers":{}})"); }, false},
      {"trigger not an object", [] { return Plan(R"({"triggers":["manual"]})"); }, false},
      {"definition not an object", [] { return Plan(R"([{"triggers":[{}]}])"); }, false},
      // commands
      {"command at the cap", [] { return Prepare(CommandOfSize(kMaxCommandBytes)); }, true},
      {"command one byte over", [] { return Prepare(CommandOfSize(kMaxCommandBytes + 1)); }, false},
      {"command for another origin",
       [] { return Prepare(R"({"op":"observe","origin":"https://evil.example"})"); }, false},
      {"command without origin", [] { return Prepare(R"({"op":"observe"})"); }, false},
      {"operation outside the desktop's",
       [] { return Prepare(R"({"op":"navigate","origin":"https://news.example"})"); }, false},
      {"typing", [] { return Prepare(R"({"op":"type","origin":"https://news.example"})"); }, true},
      {"command not JSON", [] { return Prepare("op=observe"); }, false},
  };
  // EXPECT rather than ASSERT keeps the loop going after a mismatch, so one run reports each
  // failing case by name along with its error text.
  for (const auto& c : cases) {
    core::Error err = c.check();
    EXPECT_EQ(err.ok(), c.ok) << c.name << ": " << err.text();
  }
}

TEST(BrowserDocuments, SourcesRoundTripWithTheDesktopsMarks) {
  // The second source gives only id and replaced_by: the members it lacks are no error and come
  // out below as "", 0 or null.
  auto list = ParseSourcesJson(std::string("[") + kSource + R"(,{"id":"b","replaced_by":"a"}])");
  ASSERT_TRUE(list.ok()) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].revision, 3);
  EXPECT_EQ((*list)[0].last_seen_at, "2026-12-18T10:00:00Z");
  EXPECT_FALSE((*list)[1].last_seen_at.has_value());

  // Both sources become local; the first, marked with observation version 2, comes out
  // research_ready, and the second, marked with 1, does not.
  MarkLiveSession((*list)[0], 2);
  MarkLiveSession((*list)[1], 1);
  // Comparing the whole text fixes the order of the keys as well as the values. A missing
  // last_seen_at is written as null, while replaced_by appears only for the source that has one.
  EXPECT_EQ(EncodeSourcesJson(*list),
            R"([{"id":"5a3f0d7e-3a4b-4d3c-9d51-0c0b6a1f2e11","origin":"https://news.example",)"
            R"("browser_name":"Chrome","device_id":"d","browser_instance_id":"bi","grant_id":"g",)"
            R"("revision":3,"state":"connected","last_seen_at":"2026-12-18T10:00:00Z",)"
            R"("local":true,"observation_version":2,"research_ready":true},)"
            R"({"id":"b","origin":"","browser_name":"","device_id":"","browser_instance_id":"",)"
            R"("grant_id":"","revision":0,"state":"","last_seen_at":null,"local":true,)"
            R"("observation_version":1,"research_ready":false,"replaced_by":"a"}])");
}

TEST(BrowserDocuments, ListWithFlags) {
  v1::ListSourcesResponse resp;
  resp.set_research_workflows(true);
  EXPECT_TRUE(core::Is(ReadSourceList(resp).error(), ErrSourceDocument));  // "" is not a list
  resp.set_sources_json("[]");
  auto list = ReadSourceList(resp);
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->sources.empty());
  EXPECT_TRUE(list->research_workflows);
  EXPECT_FALSE(list->public_hn_workflows);

  EXPECT_EQ(BrowserNameOrDefault(""), "Chrome");
  EXPECT_EQ(BrowserNameOrDefault(" Microsoft Edge "), "Microsoft Edge");
}

TEST(BrowserDocuments, ReadinessAsksOnlyForKnownSourcesItDoesNotHold) {
  v1::CurrentSourcesResponse resp;
  (*resp.mutable_current())["a"] = "a";
  (*resp.mutable_current())["b"] = "b2";  // replaced: the successor stands for it
  (*resp.mutable_current())["c"] = "b2";
  auto held = [](const std::string& id) { return id == "a"; };

  // Source a maps to itself and is held. Both b and c map to b2, which is not held, so b2 has to
  // be reopened, and it is listed once although two ids lead to it.
  Readiness r = CheckReadiness({"a", "b", "c"}, resp, held);
  EXPECT_FALSE(r.ready);
  EXPECT_EQ(r.reopen, std::vector<std::string>{"b2"});
  EXPECT_TRUE(r.unknown.empty());

  // The id "missing" has no entry in the map, so there is no successor to reopen: it goes to
  // unknown, and that alone makes the result not ready, since a is held.
  r = CheckReadiness({"a", "missing"}, resp, held);
  EXPECT_FALSE(r.ready);
  EXPECT_TRUE(r.reopen.empty());
  EXPECT_EQ(r.unknown, std::vector<std::string>{"missing"});

  r = CheckReadiness({"a", "b"}, resp, [](const std::string&) { return true; });
  EXPECT_TRUE(r.ready);
  EXPECT_TRUE(CheckReadiness({}, resp, held).ready);
}

TEST(BrowserDocuments, PlanOutcomes) {
  v1::PlanResearchResponse resp;
  // A response without a definition is a valid outcome, not an error: the plan comes back as not
  // planned and the message becomes the reason.
  resp.set_message("The site has no search box.");
  auto none = CheckPlan(resp);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->planned);
  EXPECT_EQ(none->reason, "The site has no search box.");

  resp.set_definition_json(R"({"name":"w","triggers":[{"type":"manual"}]})");
  auto planned = CheckPlan(resp);
  ASSERT_TRUE(planned.ok());
  EXPECT_TRUE(planned->planned);
  EXPECT_EQ(planned->definition["name"], "w");
  EXPECT_TRUE(core::Is(Plan(R"({"triggers":[{},{}]})"), ErrWorkflowDefinition));
}

TEST(BrowserCommands, PreparedForTheExtensionOrDenied) {
  CommandTarget target{"https://news.example", "g", 1, "2026-12-18T10:00:30Z"};
  // At observation version 1 a text extract still runs. The grant and the answer time are appended
  // after the command's own members, which keep their order.
  auto run = PrepareCommand(
      R"({"op":"observe","origin":"https://news.example","extract":{"mode":"text"}})", target);
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_EQ(run->kind, PreparedCommand::Kind::kRun);
  EXPECT_EQ(run->json,
            R"({"op":"observe","origin":"https://news.example","extract":{"mode":"text"},)"
            R"("grant_id":"g","answer_by":"2026-12-18T10:00:30Z"})");

  const char* snapshot =
      R"({"op":"observe","origin":"https://news.example","extract":{"mode":"snapshot"}})";
  // A denial is a successful result with its own kind and a ready answer in json, so callers have
  // to look at kind before they pass json on as a command.
  auto denied = PrepareCommand(snapshot, target);
  ASSERT_TRUE(denied.ok());
  EXPECT_EQ(denied->kind, PreparedCommand::Kind::kDeny);
  EXPECT_EQ(denied->json, R"({"state":"action_denied"})");

  target.observation_version = 2;
  auto allowed = PrepareCommand(snapshot, target);
  ASSERT_TRUE(allowed.ok());
  EXPECT_EQ(allowed->kind, PreparedCommand::Kind::kRun);

  EXPECT_TRUE(core::Is(Prepare(CommandOfSize(kMaxCommandBytes + 1)), ErrCommandRefused));
}

TEST(BrowserCommands, HandOutAndCompletion) {
  v1::NextCommandResponse none;
  auto pending = PendingCommandId(none);
  ASSERT_TRUE(pending.ok());
  EXPECT_FALSE(pending->has_value());

  v1::NextCommandResponse cmd;
  cmd.set_command_id("c1");
  // An id alone is refused; the hand-out is accepted below once the fence and the command text are
  // there too.
  EXPECT_TRUE(core::Is(PendingCommandId(cmd).error(), ErrCommandHandOut));
  cmd.set_fence("f-1");
  cmd.set_command_json(R"({"op":"observe"})");
  ASSERT_EQ(PendingCommandId(cmd).value(), "c1");

  v1::NextCommandRequest fetch;
  fetch.set_source_id("s");
  fetch.set_device_id("d");
  fetch.set_browser_instance_id("bi");
  fetch.set_grant_id("g");
  // The identity comes from the request that fetched the command, the id and fence from the
  // hand-out, and the result from the caller. All the values differ, so a swapped pair of fields
  // would show.
  v1::CompleteCommandRequest done = NewCompleteCommandRequest(fetch, cmd, R"({"ok":true})");
  EXPECT_EQ(done.source_id(), "s");
  EXPECT_EQ(done.command_id(), "c1");
  EXPECT_EQ(done.fence(), "f-1");
  EXPECT_EQ(done.device_id(), "d");
  EXPECT_EQ(done.browser_instance_id(), "bi");
  EXPECT_EQ(done.grant_id(), "g");
  EXPECT_EQ(done.result_json(), R"({"ok":true})");
}

}  // namespace
}  // namespace tessaron::browserapi
