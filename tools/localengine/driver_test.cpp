/*
 * Runs the driver's commands in process by calling Main with string streams in place of the
 * console, then checks the exit code and the exact or partial text of both outputs. Tests that
 * need files build a small folder under /tmp, hand it over as a root and remove it in their last
 * step. Each run replaces the captured texts, so checks on one run's text have to come before the
 * next run. The model step is answered by fake servers in the process or by a file of prepared
 * text.
 */
#include "tools/localengine/driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localengine/records/sanitize.h"
#include "frontend/desktop/localengine/synthesis/test_support.h"
#include "testing/fake_inference/fake_inference.h"

namespace tessaron::tools::localengine {
namespace {

// A model answer that grounds in a folder holding only vendor_orders.csv.
constexpr char kGroundedTitle[] = "Chase late vendor orders";
// Both proposals name vendor_orders.csv, the file the dossier test writes into its root, because
// an answer has to refer to something the scan found. Renaming the file in that test means
// renaming it here. The first title must stay equal to kGroundedTitle, which is searched for in
// the brief.
constexpr char kGroundedAnswer[] = R"({"profile":{"role_label":"Procurement coordinator",
  "summary":"Tracks vendor orders."},"proposals":[
  {"kind":"recurring_task","title":"Chase late vendor orders","primary_file":"vendor_orders.csv",
   "summary":"Follow up on late orders in vendor_orders.csv."},
  {"kind":"live_dashboard","title":"Vendor order status","primary_file":"vendor_orders.csv",
   "summary":"Watch order status in vendor_orders.csv."}]})";

// Input stands in for standard input, which the tests select by giving "-" as the file name. Out
// and err are overwritten, not appended to, and both must point to a string.
int RunDriver(const std::vector<std::string>& args, const std::string& input, std::string* out,
              std::string* err) {
  std::istringstream in(input);
  std::ostringstream o, e;
  int code = Main(args, in, o, e);
  *out = o.str();
  *err = e.str();
  return code;
}

// The padded text comes back trimmed, and the chat whose text assigns a password disappears as a
// whole record instead of being masked.
TEST(EngineDriver, SanitizesSignals) {
  std::string out, err;
  ASSERT_EQ(RunDriver({"sanitize", "-"},
                      R"({"chats":[{"provider":"slack","channel":"#ops","sender":"Bo",)"
                      R"("text":" ship it ","sent_at":"2026-01-01T00:00:00Z"},)"
                      R"({"text":"password=hunter2","sent_at":"2026-01-01T00:00:00Z"}]})",
                      &out, &err),
            0)
      << err;
  // Comparing the whole line pins the field order and the closing newline as well as the missing
  // second chat.
  EXPECT_EQ(out, R"({"chats":[{"provider":"slack","channel":"#ops","sender":"Bo","text":"ship it",)"
                 R"("sent_at":"2026-01-01T00:00:00Z"}]})"
                 "\n");
  // A time that cannot be read refuses the document with 1, and the complaint has to name the
  // field at fault.
  EXPECT_EQ(RunDriver({"sanitize", "-"}, R"({"chats":[{"sent_at":"yesterday"}]})", &out, &err), 1);
  EXPECT_NE(err.find("sent_at"), std::string::npos) << err;
  // A file that cannot be opened also gives 1, not 2: the command line itself was well formed.
  EXPECT_EQ(RunDriver({"sanitize", "/nonexistent/signals.json"}, "", &out, &err), 1);
}

// Sanitised record by record, the output is the whole document's sanitised form: the same
// records kept, in the record's field order, a list left out when nothing of it is kept.
TEST(EngineDriver, SanitizesARecordAtATimeAsTheWholeDocument) {
  // The quotes are part of the value, so it can be spliced between the raw literals below as a
  // complete JSON string.
  const std::string t = R"("2026-01-01T00:00:00Z")";
  // Kept and dropped records are mixed on purpose. The chats have one of each, the emails add a
  // null element, and the only download is a key file name, so its list should vanish altogether.
  const std::string doc =
      R"({"user_pain_goal":"  less copying of /home/ana/q3.xlsx  ","connected_tools":[" Jira ",""],)"
      R"("chrome_downloads":[{"filename":"id_rsa","downloaded_at":)" +
      t + R"(}],"chats":[{"text":" ship it ","sender":"Bo","sent_at":)" + t +
      R"(},{"text":"password=hunter2","sent_at":)" + t +
      R"(}],"emails":[{"subject":"Delivery Notification: Delivery has failed",)"
      R"("sender":"Internet Mail Delivery <postmaster@mail.example.com>","received_at":)" +
      t +
      R"(},{"subject":"Q3 numbers","sender":"Ann Lee","snippet":"Totals attached",)"
      R"("received_at":)" +
      t +
      R"(},null],"meetings":[{"title":"Vendor sync",)"
      R"("transcript":"Ann: shipped","recorded_at":)" +
      t + R"(}],"calendar_events":[{"title":"","start_at":)" + t + R"(,"end_at":)" + t +
      R"(}],"chrome_visits":[{"url":"https://example.com/a?access_token=x","visited_at":)" + t +
      "}]}";
  // The expected text is computed by the engine's own functions over the whole document at once,
  // and the command must match it byte for byte. A changed sanitising rule therefore moves both
  // sides together.
  auto read = tessaron::localengine::ReadBrowserSignals(doc);
  ASSERT_TRUE(read.ok()) << read.error().text();
  const std::string want = core::WriteJsonOrNull(tessaron::localengine::ToJson(
                               tessaron::localengine::sanitizeSignals(*read))) +
                           "\n";
  std::string out, err;
  ASSERT_EQ(RunDriver({"sanitize", "-"}, doc, &out, &err), 0) << err;
  EXPECT_EQ(out, want);
  // These two checks do not rest on the computed text. If the engine stopped dropping the bounce
  // mail or the key file, the comparison above would still pass and only these would fail.
  EXPECT_EQ(out.find("postmaster"), std::string::npos) << out;
  EXPECT_EQ(out.find("chrome_downloads"), std::string::npos) << out;
  // An empty document is valid and gives an empty object, with no empty lists in it.
  EXPECT_EQ(RunDriver({"sanitize", "-"}, "{}", &out, &err), 0) << err;
  EXPECT_EQ(out, "{}\n");
  // A fault after kept records writes nothing.
  EXPECT_EQ(
      RunDriver({"sanitize", "-"},
                R"({"chats":[{"text":"ok","sent_at":)" + t + R"(},{"sent_at":7}]})", &out, &err),
      1);
  // RunDriver replaces the text on each run, so an empty string here is this run's output. The
  // first chat was fit to keep, so nothing may be written before the last record has been read.
  EXPECT_EQ(out, "");
}

TEST(EngineDriver, UrlsAndUsage) {
  std::string out, err;
  ASSERT_EQ(RunDriver({"url", "https://a:b@acme.example/x?access_token=1&q=2#f",
                       "secure.chase.com/x", "ftp://x"},
                      "", &out, &err),
            0);
  // The first address loses its user info, token parameter and fragment but keeps q=2. The other
  // two both have an empty sanitised form with different verdicts, so an empty form alone does not
  // mean denied. A denied address leaves the exit code at 0.
  EXPECT_EQ(out,
            "https://acme.example/x?q=2\tallowed\n"
            "\tdenied\n"
            "\tallowed\n");
  // A missing command and a command without its operands are both usage errors.
  EXPECT_EQ(RunDriver({}, "", &out, &err), 2);
  EXPECT_EQ(RunDriver({"url"}, "", &out, &err), 2);
  EXPECT_NE(err.find("usage:"), std::string::npos);
}

TEST(EngineDriver, SheetsTranscriptsAndRepos) {
  // mkdtemp writes the generated name over the X characters, so this must be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/engine-driver-XXXXXX";
  // Resolving symbolic links matters where /tmp is itself a link: the root then has the same
  // spelling as a resolved path.
  std::filesystem::path root = std::filesystem::canonical(::mkdtemp(tmpl));
  // The write returns an error value that is false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(core::WriteFileAtomic(root / "vendor_orders.csv",
                                     "PO,Vendor,Status\nPO-1001,Acme Corp,late\n", 0644));
  std::filesystem::create_directories(root / "calls");
  ASSERT_FALSE(
      core::WriteFileAtomic(root / "calls" / "sync.vtt", "<v Ann>We ship Friday</v>", 0644));
  // A HEAD file and an empty refs/heads folder are enough for the repository to be found. It has
  // no commits, and its active branch can only come from the text of HEAD.
  std::filesystem::create_directories(root / "app" / ".git" / "refs" / "heads");
  ASSERT_FALSE(core::WriteFileAtomic(root / "app" / ".git" / "HEAD", "ref: refs/heads/main\n"));

  std::string out, err;
  ASSERT_EQ(RunDriver({"sheets", root.string()}, "", &out, &err), 0) << err;
  EXPECT_NE(out.find(R"("ids":["PO-1001"],"entities":["Acme Corp"])"), std::string::npos) << out;
  // Rows are counted from 1 with the header included, so the first data row, the one marked late,
  // is row 2.
  EXPECT_NE(out.find(R"("row_index":2)"), std::string::npos) << out;

  ASSERT_EQ(RunDriver({"transcripts", root.string()}, "", &out, &err), 0) << err;
  // The speaker in the voice tag becomes a prefix: "<v Ann>We ship Friday</v>" turns into "Ann: We
  // ship Friday".
  EXPECT_NE(out.find(R"("transcript":"Ann: We ship Friday")"), std::string::npos) << out;

  // The home given here does not exist, which keeps the result independent of the home folder of
  // whoever runs the test. It also shows that a missing home is no error, while a missing root is
  // one below.
  ASSERT_EQ(RunDriver({"repos", "--home", (root / "none").string(), root.string()}, "", &out, &err),
            0)
      << err;
  EXPECT_NE(out.find(R"("name":"app")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("active_branch":"main")"), std::string::npos) << out;
  EXPECT_EQ(RunDriver({"repos", "--bogus"}, "", &out, &err), 2);
  EXPECT_EQ(RunDriver({"transcripts", (root / "missing").string()}, "", &out, &err), 1);
  std::filesystem::remove_all(root);
}

// The email and the workbook share the identifier PO-1001, which is what joins them into a thread
// match.
TEST(EngineDriver, Harness) {
  char tmpl[] = "/tmp/engine-driver-XXXXXX";
  std::filesystem::path root = std::filesystem::canonical(::mkdtemp(tmpl));
  ASSERT_FALSE(core::WriteFileAtomic(root / "vendor_orders.csv",
                                     "PO,Vendor,Status\nPO-1001,Acme Corp,late\n", 0644));
  std::filesystem::create_directories(root / "app" / ".git" / "refs" / "heads");
  ASSERT_FALSE(core::WriteFileAtomic(root / "app" / ".git" / "HEAD", "ref: refs/heads/main\n"));

  std::string out, err;
  ASSERT_EQ(RunDriver({"harness", "--signals", "-", "--user-email", "me@corp.io", root.string()},
                      R"({"emails":[{"provider":"gmail","subject":"Where is PO-1001?",)"
                      R"("sender":"Bo <bo@acme.io>","snippet":"can you check",)"
                      R"("received_at":"2026-01-01T00:00:00Z","is_unreplied":true}]})",
                      &out, &err),
            0)
      << err;
  EXPECT_NE(out.find(R"("internal_domain":"corp.io","external_domains":["acme.io"])"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("matched_rule":"direct_request_or_eta")"), std::string::npos) << out;
  // The order number in the subject matches row 2 of the workbook. The score is compared exactly,
  // so any change to the scoring of such a match shows up here.
  EXPECT_NE(out.find(R"("row":2,"score":84,"urgent":true,"matched_ids":["PO-1001"])"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("name":"app")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("role_label":)"), std::string::npos) << out;

  EXPECT_EQ(RunDriver({"harness", "--signals", "-"}, "{", &out, &err), 1);
  EXPECT_EQ(RunDriver({"harness", "--bogus"}, "", &out, &err), 2);
  // Harness accepts neither signals nor roots. With nothing to judge by, the job profile falls
  // back to the general archetype.
  ASSERT_EQ(RunDriver({"harness"}, "", &out, &err), 0) << err;
  EXPECT_NE(out.find(R"("role_archetype":"operations_general")"), std::string::npos) << out;
  std::filesystem::remove_all(root);
}

// One source of each kind feeds the rules: a workbook, an unreplied email and a transcript. Each
// must lead to a proposal with an expected title.
TEST(EngineDriver, Proposals) {
  char tmpl[] = "/tmp/engine-driver-XXXXXX";
  std::filesystem::path root = std::filesystem::canonical(::mkdtemp(tmpl));
  ASSERT_FALSE(core::WriteFileAtomic(root / "vendor_orders.csv",
                                     "PO,Vendor,Status\nPO-1001,Acme Corp,late\n", 0644));
  // The file name supplies the meeting title looked for at the end: weekly-sync.vtt becomes
  // "Weekly Sync Vtt", the extension counting as a word.
  std::filesystem::create_directories(root / "calls");
  ASSERT_FALSE(core::WriteFileAtomic(root / "calls" / "weekly-sync.vtt",
                                     "<v Ann>We ship the Acme order Friday</v>", 0644));

  std::string out, err;
  ASSERT_EQ(RunDriver({"proposals", "--signals", "-", "--user-email", "me@corp.io", root.string()},
                      R"({"emails":[{"provider":"gmail","subject":"Where is PO-1001?",)"
                      R"("sender":"Bo <bo@acme.io>","snippet":"can you check",)"
                      R"("received_at":"2026-01-01T00:00:00Z","is_unreplied":true}]})",
                      &out, &err),
            0)
      << err;
  auto list = core::ParseJson(out);
  ASSERT_TRUE(list.ok()) << out;
  ASSERT_TRUE(list->is_array());
  std::vector<std::string> titles;
  for (const auto& p : *list) {
    titles.push_back(p["title"].get<std::string>());
    EXPECT_EQ(p["spec"]["schema_version"], 1);
  }
  // Proposals are looked up by title, not by position, so a change in their ranking does not break
  // the test.
  auto has = [&](const std::string& t) {
    return std::find(titles.begin(), titles.end(), t) != titles.end();
  };
  EXPECT_TRUE(has("Keep Vendor Orders live on every save")) << out;
  EXPECT_TRUE(has("Follow up on PO-1001 (Acme Corp — late)")) << out;
  EXPECT_TRUE(has("Draft reply: Where is PO-1001?")) << out;
  // The local transcript joined the meetings.
  EXPECT_TRUE(has("Track follow-ups from Weekly Sync Vtt")) << out;

  // Unlike harness, this command needs at least one root.
  EXPECT_EQ(RunDriver({"proposals"}, "", &out, &err), 2);
  EXPECT_EQ(RunDriver({"proposals", "--signals", "-", root.string()}, "[", &out, &err), 1);
  EXPECT_EQ(RunDriver({"proposals", (root / "missing").string()}, "", &out, &err), 1);
  std::filesystem::remove_all(root);
}

TEST(EngineDriver, DiscoverReportsEachStageThenTheBrief) {
  char tmpl[] = "/tmp/engine-driver-XXXXXX";
  std::filesystem::path root = std::filesystem::canonical(::mkdtemp(tmpl));
  ASSERT_FALSE(core::WriteFileAtomic(root / "vendor_orders.csv",
                                     "PO,Vendor,Status\nPO-1001,Acme Corp,late\n", 0644));
  std::string out, err;
  // With a root given and no --home, only that root is scanned, so the brief can be checked
  // against this folder alone.
  ASSERT_EQ(RunDriver({"discover", "--pain", "chase late orders", root.string()}, "", &out, &err),
            0)
      << err;
  std::vector<core::Json> lines;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) {
    auto j = core::ParseJson(line);
    ASSERT_TRUE(j.ok()) << line;
    lines.push_back(*j);
  }
  // Five stages and the brief make at least six lines. Stopping here on fewer also keeps the calls
  // to front and back below from reading an empty vector.
  ASSERT_GE(lines.size(), 6u) << out;
  std::vector<std::string> stages;
  // The last line is left out because it is the brief, not a progress report. Repeated reports of
  // a stage fold into one: files, files, schemas becomes files, schemas. A stage returned to later
  // would be listed again and fail the comparison.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    std::string stage = lines[i]["stage"];
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
  }
  EXPECT_EQ(stages,
            (std::vector<std::string>{"files", "schemas", "messages", "synthesizing", "ready"}));
  const core::Json& brief = lines.back();
  // The shared run_id ties the brief to the progress reports printed before it.
  EXPECT_EQ(brief["run_id"], lines.front()["run_id"]);
  EXPECT_EQ(brief["scan"]["roots"], core::Json::array({root.string()}));
  EXPECT_FALSE(brief["proposals"].empty()) << out;

  EXPECT_EQ(RunDriver({"discover", "--bogus"}, "", &out, &err), 2);
  EXPECT_EQ(RunDriver({"discover", (root / "missing").string()}, "", &out, &err), 1);
  std::filesystem::remove_all(root);
}

// The two model roads of a development run: each gets the run's one synthesis request, and an
// answer that does not ground leaves the rule-based brief.
TEST(EngineDriver, DiscoverTakesTheGatewayOrADirectProvider) {
  char tmpl[] = "/tmp/engine-driver-XXXXXX";
  std::filesystem::path root = std::filesystem::canonical(::mkdtemp(tmpl));
  ASSERT_FALSE(core::WriteFileAtomic(root / "vendor_orders.csv",
                                     "PO,Vendor,Status\nPO-1001,Acme Corp,late\n", 0644));
  std::string out, err;

  // The fake gateway listens on loopback, the one place where --gateway may use plain http.
  tessaron::testing::FakeInference gateway;
  ASSERT_FALSE(gateway.Start());
  // The answer is queued before the run starts. It is well formed but proposes nothing, and the
  // run must still exit with 0.
  gateway.Push(tessaron::testing::GatewayAnswer::Json(
      R"({"choices":[{"message":{"content":"{\"proposals\":[]}"}}]})"));
  std::string origin = "http://127.0.0.1:" + std::to_string(gateway.port());
  ASSERT_EQ(RunDriver({"discover", "--gateway", origin, root.string()}, "", &out, &err), 0) << err;
  auto posts = gateway.requests();
  // Exactly one request is expected: an answer without proposals is not asked for again.
  ASSERT_EQ(posts.size(), 1u);
  auto body = core::ParseJson(posts[0].body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["max_tokens"], 12288);
  EXPECT_EQ((*body)["response_format"]["type"], "json_object");

  tessaron::localengine::testsupport::FakeProvider provider;
  // Here the reply itself is valid but its content is not JSON, a different way of failing to
  // ground than the empty list above.
  provider.Push(200, R"({"choices":[{"message":{"content":"not json"}}]})");
  // The root stays last, because the insertion below relies on that position.
  const std::vector<std::string> direct = {"discover",   "--provider",   "openai",
                                           "--base-url", provider.url(), root.string()};
  // The key comes from the provider's variable, never from the command line.
  ::unsetenv("OPENAI_API_KEY");
  EXPECT_EQ(RunDriver(direct, "", &out, &err), 2);
  EXPECT_EQ(err, "tessaron-engine: set OPENAI_API_KEY to the openai API key\n");
  std::vector<std::string> flagged = direct;
  // Inserting before the last element puts the flag and its value ahead of the root. The variable
  // is still unset here, yet the complaint must be about the flag.
  flagged.insert(flagged.end() - 1, {"--api-key", "sk-dev"});
  EXPECT_EQ(RunDriver(flagged, "", &out, &err), 2);
  EXPECT_NE(err.find("never taken on the command line"), std::string::npos) << err;
  ::setenv("OPENAI_API_KEY", "sk-dev", 1);
  ASSERT_EQ(RunDriver(direct, "", &out, &err), 0) << err;
  ::unsetenv("OPENAI_API_KEY");
  auto reqs = provider.requests();
  // A single request over all three runs shows that the two refused ones never reached the
  // provider.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].get_header_value("Authorization"), "Bearer sk-dev");
  // Cuts out the last line, the brief. The search starts at size - 2 to skip the closing newline:
  // in "a\nbc\n", of size 5, it finds the newline at 1 and takes the text from 2. A line that does
  // not parse becomes a null value, whose proposals are empty, so the check fails.
  EXPECT_FALSE(core::ParseJson(out.substr(out.rfind('\n', out.size() - 2) + 1))
                   .value_or(core::Json())["proposals"]
                   .empty());

  // A provider without a base address is a usage error, while plain http to a host beyond loopback
  // is well-formed input that is refused, hence 1.
  EXPECT_EQ(RunDriver({"discover", "--provider", "openai", root.string()}, "", &out, &err), 2);
  EXPECT_EQ(
      RunDriver({"discover", "--gateway", "http://example.com", root.string()}, "", &out, &err), 1);
  std::filesystem::remove_all(root);
}

// The dossier the model step sends, printed on its way; a file answering in the model's place
// runs the whole road on a real folder, its answer grounded or refused as a model's would be.
TEST(EngineDriver, DiscoverPrintsTheDossierAndTakesAModelAnswerFile) {
  char tmpl[] = "/tmp/engine-driver-XXXXXX";
  std::filesystem::path root = std::filesystem::canonical(::mkdtemp(tmpl));
  ASSERT_FALSE(core::WriteFileAtomic(root / "vendor_orders.csv",
                                     "PO,Vendor,Status\nPO-1001,Acme Corp,late\n", 0644));
  // The answer lies beside the root, not inside it, so the scan cannot pick it up as evidence. It
  // therefore needs its own removal at the end.
  const std::filesystem::path answer = root.parent_path() / (root.filename().string() + ".json");
  ASSERT_FALSE(core::WriteFileAtomic(answer, kGroundedAnswer, 0600));
  // Lines that do not parse are skipped, so the tests below must check that what they look for is
  // there.
  auto lines = [](const std::string& text) {
    std::vector<core::Json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      auto j = core::ParseJson(line);
      if (j.ok()) out.push_back(*j);
    }
    return out;
  };
  std::string out, err;

  ASSERT_EQ(
      RunDriver({"discover", "--print-dossier", "--model-answer", answer.string(), root.string()},
                "", &out, &err),
      0)
      << err;
  std::vector<core::Json> printed = lines(out);
  ASSERT_GE(printed.size(), 2u) << out;
  auto dossier = std::find_if(printed.begin(), printed.end(),
                              [](const core::Json& j) { return j.contains("dossier"); });
  // This has to stop the test, since the next line dereferences the iterator.
  ASSERT_NE(dossier, printed.end()) << out;
  EXPECT_NE((*dossier)["dossier"].dump().find("vendor_orders.csv"), std::string::npos) << out;
  const core::Json brief = printed.back();
  // The title exists only in the answer file, so finding it shows that the answer was accepted as
  // grounded.
  EXPECT_NE(brief.dump().find(kGroundedTitle), std::string::npos) << brief.dump(2);

  // Without a road the dossier still prints, and the brief is the rules'.
  ASSERT_EQ(RunDriver({"discover", "--print-dossier", root.string()}, "", &out, &err), 0) << err;
  printed = lines(out);
  EXPECT_TRUE(std::any_of(printed.begin(), printed.end(),
                          [](const core::Json& j) { return j.contains("dossier"); }));
  // The same folder without the answer file lacks the title, which rules out that the rules
  // produced it in the first run.
  EXPECT_EQ(printed.back().dump().find(kGroundedTitle), std::string::npos);

  EXPECT_EQ(RunDriver({"discover", "--model-answer", (root / "none.json").string(), root.string()},
                      "", &out, &err),
            1);
  // The answer file is readable and the address is on loopback, so only the combination of two
  // roads can be the reason for the refusal.
  EXPECT_EQ(RunDriver({"discover", "--model-answer", answer.string(), "--gateway",
                       "http://127.0.0.1:1", root.string()},
                      "", &out, &err),
            2);
  std::filesystem::remove(answer);
  std::filesystem::remove_all(root);
}

// Four weeks of a weekly meeting, each prepared by a pack mailed two hours before it.
std::string WeeklyPrepSignals() {
  namespace le = tessaron::localengine;
  le::BrowserSignals s;
  // This day is a Monday, in agreement with BYDAY=MO below. The meetings fall on 4, 11, 18 and 25
  // March at 14:00 UTC and the packs at 12:00 on the same days.
  core::Time first = *core::ParseRFC3339("2024-03-04T14:00:00Z");
  for (int week = 0; week < 4; ++week) {
    core::Time meeting = first + std::chrono::hours(24 * 7 * week);
    le::EmailSignal pack;
    pack.Provider = "gmail";
    // The same address is given as --user-email in the tasks run, which makes these mails the
    // user's own work.
    pack.Sender = "me@acme.example";
    pack.Recipients = {"ann@client.example", "bob@client.example"};
    pack.Subject = "Steering pack for this week";
    pack.Snippet = "Attached the steering pack.";
    pack.IsSent = true;
    pack.ReceivedAt = meeting - std::chrono::hours(2);
    s.Emails.push_back(pack);
    le::CalendarSignal cal;
    // All four meetings carry one series id, marking them as occurrences of a single series.
    cal.SeriesID = "steer-42";
    cal.RRule = "RRULE:FREQ=WEEKLY;BYDAY=MO";
    cal.Title = "Steering committee";
    cal.Attendees = {"me@acme.example", "ann@client.example", "bob@client.example"};
    cal.StartAt = meeting;
    cal.EndAt = meeting + std::chrono::hours(1);
    s.CalendarEvents.push_back(cal);
  }
  // The signals are returned as JSON text, so they enter the driver through its normal reader.
  return core::WriteJsonOrNull(le::ToJson(s));
}

TEST(EngineDriver, EventsTasksAndCadence) {
  char tmpl[] = "/tmp/engine-driver-XXXXXX";
  std::filesystem::path root = std::filesystem::canonical(::mkdtemp(tmpl));
  // The content is no workbook at all, yet the file must still yield a file_save event: its being
  // there is enough.
  ASSERT_FALSE(core::WriteFileAtomic(root / "Steering_Pack.xlsx", "not really a workbook", 0644));
  std::string signals = WeeklyPrepSignals();

  std::string out, err;
  ASSERT_EQ(RunDriver({"events", "--signals", "-", root.string()}, signals, &out, &err), 0) << err;
  auto events = core::ParseJson(out);
  ASSERT_TRUE(events.ok() && events->is_array()) << out;
  // Four mails and four meetings make eight events, and the file adds one.
  ASSERT_EQ(events->size(), 8u + 1u) << out;
  // Time order puts the first mail, at 12:00, before the first meeting, at 14:00.
  EXPECT_EQ((*events)[0]["kind"], "email_out");
  EXPECT_EQ((*events)[1]["kind"], "calendar");
  EXPECT_EQ((*events)[1]["series_id"], "steer-42");
  bool file = false;
  for (const auto& e : *events) file = file || e["kind"] == "file_save";
  EXPECT_TRUE(file) << out;

  ASSERT_EQ(RunDriver({"tasks", "--signals", "-", "--user-email", "me@acme.example", root.string()},
                      signals, &out, &err),
            0)
      << err;
  auto result = core::ParseJson(out);
  ASSERT_TRUE(result.ok()) << out;
  ASSERT_FALSE((*result)["tasks"].empty()) << out;
  // The pack sent two hours ahead of each meeting is recognised as preparation for it. Tasks come
  // best first, so this one must also rank at the top.
  EXPECT_EQ((*result)["tasks"][0]["calendar_link"], "prep") << out;
  ASSERT_FALSE((*result)["proposals"].empty()) << out;
  EXPECT_EQ((*result)["proposals"][0]["kind"], "recurring_task");
  EXPECT_EQ((*result)["proposals"][0]["cadence"], "weekly");

  ASSERT_EQ(RunDriver({"cadence", "FREQ=WEEKLY;INTERVAL=3;BYDAY=TU", "WEEKLY", "FREQ=DAILY"}, "",
                      &out, &err),
            0);
  // Each rule keeps its own line, so output and arguments stay in step. "WEEKLY" lacks the FREQ=
  // part and states no cadence, which gives the empty middle line without changing the exit code.
  EXPECT_EQ(out, "every 3 weeks (Tue)\n\ndaily\n");

  EXPECT_EQ(RunDriver({"events"}, "", &out, &err), 2);
  // The --user-email flag belongs to tasks, and events refuses it as a usage error.
  EXPECT_EQ(RunDriver({"events", "--user-email", "a", root.string()}, "", &out, &err), 2);
  EXPECT_EQ(RunDriver({"tasks", "--signals", "-", root.string()}, "{", &out, &err), 1);
  EXPECT_EQ(RunDriver({"cadence"}, "", &out, &err), 2);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tessaron::tools::localengine
