/*
 * Exercises the onboarding calls through their public functions, with loopback servers standing
 * behind the seams of OnboardingDeps. The hosting tests save against a scripted gRPC service that
 * records each request, while the question tests send chat requests to a fake gateway that hands
 * out queued answers. Each test scripts its replies first, makes the call, then reads the recorded
 * requests, so it checks both the result and what was sent. Table tests that alter the deps
 * restore them after each case. The request decoders, text cleaners, reply parser and telemetry
 * decoder are also called directly, without a server.
 */
#include "frontend/desktop/onboarding/hosting.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/test_support.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_inference/fake_inference.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::onboarding {
namespace {

using notifications::v1::GetUserConfigRequest;
using notifications::v1::GetUserConfigResponse;
using notifications::v1::PatchUserConfigRequest;
using notifications::v1::PatchUserConfigResponse;
using tessaron::testing::GatewayAnswer;
using tessaron::testing::ScopedEnv;

// ---- The hosting choice against a notifications service on a loopback gRPC server ----

class ScriptedConfigs final : public notifications::v1::NotificationsService::Service {
 public:
  // Returns all of `current` whatever domain was asked for, so a case can put a "comms" document
  // beside the "workspace" one and the caller has to pick the right entry itself.
  grpc::Status GetUserConfig(grpc::ServerContext*, const GetUserConfigRequest* req,
                             GetUserConfigResponse* resp) override {
    std::lock_guard<std::mutex> lock(mu);
    // Recorded ahead of the scripted status, so a read that fails still counts in calls().
    gets.push_back(*req);
    if (!getStatus.ok()) return getStatus;
    *resp = current;
    return grpc::Status::OK;
  }
  // Echoes the document back with the expected revision plus one: 7 gives 8, and 0 gives 1. It
  // neither compares the revision with `current` nor stores the document there, so the next read
  // sees the same scripted state and tests check the expected revision in the recorded request.
  grpc::Status PatchUserConfig(grpc::ServerContext*, const PatchUserConfigRequest* req,
                               PatchUserConfigResponse* resp) override {
    std::lock_guard<std::mutex> lock(mu);
    patches.push_back(*req);
    if (!patchStatus.ok()) return patchStatus;
    auto* c = resp->mutable_config();
    c->set_domain(req->domain());
    c->set_revision(req->expected_revision() + 1);
    c->set_doc_json(req->doc_json());
    return grpc::Status::OK;
  }

  // Guards the fields below, which the server's handler threads and the test thread both use. It
  // is not recursive and both handlers take it, so a test must release it before it saves or calls
  // a fixture helper that locks it.
  std::mutex mu;
  GetUserConfigResponse current;
  grpc::Status getStatus = grpc::Status::OK;
  grpc::Status patchStatus = grpc::Status::OK;
  std::vector<GetUserConfigRequest> gets;
  std::vector<PatchUserConfigRequest> patches;
};

// Appends one document and takes no lock: the caller holds the service's mutex, or adds the
// document before the first call is made.
void addDoc(GetUserConfigResponse* r, const char* domain, int64_t revision, const char* tz,
            const char* json) {
  auto* d = r->add_configs();
  d->set_domain(domain);
  d->set_revision(revision);
  d->set_timezone(tz);
  d->set_doc_json(json);
}

// Gives each test its own service, server, client and deps. The deps start in the state where a
// save succeeds: signed in, a live client and a fixed clock. A test then changes only the seam it
// is about.
class Hosting : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before the start, because a gRPC server takes its services while it is being
    // built.
    backend_.AddService(&service_);
    // Start returns an error value that is true on failure, hence the FALSE. A failure here ends
    // the set-up, and the test body is not run.
    ASSERT_FALSE(backend_.Start());
    client_ = notifications::v1::NewNotificationsServiceClient(backend_.Dial());
    deps_.signedIn = [] { return true; };
    deps_.notificationsClient = [this] { return client_; };
    deps_.clock = &clock_;
  }

  core::Result<OnboardingHostingResponse> save(const OnboardingHostingRequest& req) {
    return SaveOnboardingHosting(core::Context::Background(), deps_, req);
  }
  // The document of the one patch sent.
  core::Json patchedDoc() {
    // Returns null unless exactly one patch was recorded, and null again when its text does not
    // parse. The caller's is_object check therefore fails in both cases before any key is looked
    // up.
    std::lock_guard<std::mutex> lock(service_.mu);
    if (service_.patches.size() != 1) return nullptr;
    auto doc = core::ParseJson(service_.patches[0].doc_json());
    return doc.ok() ? *doc : core::Json();
  }
  // Reads and writes are added together, so a full save counts 2 and a save that never reaches the
  // backend counts 0.
  size_t calls() {
    std::lock_guard<std::mutex> lock(service_.mu);
    return service_.gets.size() + service_.patches.size();
  }

  // Declared before the server that holds its address. Members are destroyed in reverse order, so
  // the service outlives the server and the client.
  ScriptedConfigs service_;
  tessaron::testing::FakeBackend backend_;
  std::shared_ptr<notifications::v1::NotificationsServiceClient> client_;
  // Stands still at 1,700,000,000 seconds after the epoch, which is 2023-11-14T22:13:20Z, the
  // "updated_at" text the tests expect.
  core::ManualClock clock_{core::Time(std::chrono::seconds(1'700'000'000))};
  OnboardingDeps deps_;
};

// Surrounding white space is accepted and trimmed, but letter case counts: "  local_only " passes
// while "TESSARON_AWS" is refused. The error quotes the value as it came, so " aws\n" keeps its
// leading space and shows its line feed as an escape.
TEST_F(Hosting, TheChoiceAndInterestAreCheckedExactlyAndKeptTrimmed) {
  struct Case {
    const char* choice;
    const char* interest;
    const char* wantChoice;
    const char* wantInterest;
    const char* wantError;
  };
  const Case cases[] = {
      {"", "", "tessaron_aws", "", nullptr},
      {"  local_only ", " gcp ", "local_only", "gcp", nullptr},
      {"byoc_aws", "azure", "byoc_aws", "azure", nullptr},
      {"TESSARON_AWS", "", nullptr, nullptr,
       "invalid hosting_choice \"TESSARON_AWS\": must be tessaron_aws, local_only, or byoc_aws"},
      {" aws\n", "", nullptr, nullptr,
       "invalid hosting_choice \" aws\\n\": must be tessaron_aws, local_only, or byoc_aws"},
      {"tessaron_aws", " GCP", nullptr, nullptr,
       "invalid cloud_interest \" GCP\": must be empty, gcp, or azure"},
      {"local_only", "aws", nullptr, nullptr,
       "invalid cloud_interest \"aws\": must be empty, gcp, or azure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::Quote(c.choice) + " " + core::Quote(c.interest));
    {
      // The records are cleared for each case because patchedDoc() needs exactly one patch. The
      // inner block releases the lock before the save, whose handlers need it.
      std::lock_guard<std::mutex> lock(service_.mu);
      service_.gets.clear();
      service_.patches.clear();
    }
    auto got = save({c.choice, c.interest, ""});
    if (c.wantError) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.wantError);
      // A refused value is caught before the backend is touched, so there is not even a read.
      EXPECT_EQ(calls(), 0u);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->hostingChoice, c.wantChoice);
    EXPECT_EQ(got->cloudInterest, c.wantInterest);
    EXPECT_TRUE(got->persisted);
    // Keys in sorted order, the interest only when given.
    core::Json entry = core::Json::object();
    // Tests the first character, so an empty expected interest leaves the key out rather than
    // storing it blank.
    if (*c.wantInterest) entry["cloud_interest"] = c.wantInterest;
    entry["hipaa_baa_available"] = false;
    entry["hosting_choice"] = c.wantChoice;
    entry["updated_at"] = "2023-11-14T22:13:20Z";
    core::Json doc = patchedDoc();
    ASSERT_TRUE(doc.is_object());
    // The entry is compared whole, so an unexpected extra key fails the case as well as a wrong
    // value.
    EXPECT_EQ(doc["onboarding_hosting"], entry);
  }
}

// Covers the read, change and write of the document. An existing workspace document passes on its
// revision 7 and its trimmed time zone. When only "comms" exists, the patch expects revision 0 and
// sends no time zone, although the "comms" document carries both.
TEST_F(Hosting, TheWorkspaceDocumentIsPatchedWithItsRevisionAndKeepsItsOtherKeys) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> docs;  // domain, doc_json
    int64_t wantExpected;
    const char* wantTimezone;
    core::Json wantOthers;  // the document without "onboarding_hosting"
  };
  const Case cases[] = {
      {"other keys kept, old entry replaced",
       {{"comms", R"({"default_signoff":"Best"})"},
        {"workspace", R"({"theme":"dark","onboarding_hosting":{"old":1},"n":[1,2]})"}},
       7,
       "Europe/Paris",
       {{"theme", "dark"}, {"n", {1, 2}}}},
      {"a document that is not an object is replaced",
       {{"workspace", "[1,2,3]"}},
       7,
       "Europe/Paris",
       core::Json::object()},
      {"a blank document", {{"workspace", "   "}}, 7, "Europe/Paris", core::Json::object()},
      {"no workspace document", {{"comms", "{}"}}, 0, "", core::Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(service_.mu);
      service_.gets.clear();
      service_.patches.clear();
      service_.current.clear_configs();
      for (const auto& [domain, json] : c.docs) {
        // Every document gets the same revision and a time zone padded with spaces, so the last
        // case would show it if the values were taken from the wrong domain.
        addDoc(&service_.current, domain, 7, " Europe/Paris ", json);
      }
    }
    // Called outside the lock above: the handlers wait for the same mutex, so the save could not
    // complete while the test held it.
    auto got = save({"local_only", "gcp", ""});
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got->persisted);
    EXPECT_EQ(got->revision, c.wantExpected + 1);

    std::lock_guard<std::mutex> lock(service_.mu);
    ASSERT_EQ(service_.gets.size(), 1u);
    EXPECT_EQ(service_.gets[0].domain(), "workspace");
    ASSERT_EQ(service_.patches.size(), 1u);
    // A reference into the recorded vector, valid because the lock is held to the end of the case
    // and nothing is appended meanwhile.
    const PatchUserConfigRequest& p = service_.patches[0];
    EXPECT_EQ(p.domain(), "workspace");
    EXPECT_EQ(p.expected_revision(), c.wantExpected);
    EXPECT_EQ(p.timezone(), c.wantTimezone);
    EXPECT_EQ(p.actor(), "user");
    EXPECT_EQ(p.summary(), "Set onboarding hosting preference to local_only (cloud interest: gcp)");
    auto doc = core::ParseJson(p.doc_json());
    ASSERT_TRUE(doc.ok() && doc->is_object());
    ASSERT_TRUE(doc->contains("onboarding_hosting"));
    EXPECT_EQ((*doc)["onboarding_hosting"]["hosting_choice"], "local_only");
    // Removed once checked, so that the comparison below covers the remaining keys alone and shows
    // that none was lost or added.
    doc->erase("onboarding_hosting");
    EXPECT_EQ(*doc, c.wantOthers);
  }
}

// Separates a source that is missing from one that refuses. A sign-in manager that says signed out
// stops the save, while no manager at all lets it through with one read and one write, the 2 calls
// expected. In each case the caller still gets the choice back, with a blank one already turned
// into tessaron_aws.
TEST_F(Hosting, WithoutABackendWriteTheChoiceComesBackUnsaved) {
  addDoc(&service_.current, "workspace", 3, "", "{}");
  struct Case {
    const char* name;
    std::function<void(OnboardingDeps&)> change;
    bool wantPersisted;
    size_t wantCalls;
  };
  const Case cases[] = {
      {"signed out", [](OnboardingDeps& d) { d.signedIn = [] { return false; }; }, false, 0},
      {"mock mode", [](OnboardingDeps& d) { d.mockMode = true; }, false, 0},
      {"no client", [](OnboardingDeps& d) { d.notificationsClient = nullptr; }, false, 0},
      {"no notifications service",
       [](OnboardingDeps& d) {
         // Here the function exists but yields a null client, a different path from the empty
         // function in the case before.
         d.notificationsClient = [] {
           return std::shared_ptr<notifications::v1::NotificationsServiceClient>();
         };
       },
       false, 0},
      // Nothing says signed out without a sign-in manager.
      {"no sign-in manager", [](OnboardingDeps& d) { d.signedIn = nullptr; }, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(service_.mu);
      service_.gets.clear();
      service_.patches.clear();
    }
    OnboardingDeps saved = deps_;
    c.change(deps_);
    auto got = save({"", "azure", ""});
    // Restored before the assertions, since a failing ASSERT leaves the test at once.
    deps_ = saved;
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->hostingChoice, "tessaron_aws");
    EXPECT_EQ(got->cloudInterest, "azure");
    EXPECT_EQ(got->persisted, c.wantPersisted);
    EXPECT_EQ(calls(), c.wantCalls);
  }
}

// Fails the two steps in turn. With the read down, no patch is sent at all; with the read working
// again, the write is refused. Both come back as successful results with "persisted" false, and
// the customer-owned address is still given because it does not depend on the backend.
TEST_F(Hosting, AFailedReadOrWriteIsNoError) {
  {
    std::lock_guard<std::mutex> lock(service_.mu);
    service_.getStatus = grpc::Status(grpc::StatusCode::UNAVAILABLE, "down");
  }
  auto got = save({"byoc_aws", "", "Acme"});
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->persisted);
  EXPECT_FALSE(got->byocQuickCreateURL.empty());
  {
    std::lock_guard<std::mutex> lock(service_.mu);
    EXPECT_TRUE(service_.patches.empty());
    // The read has to succeed again, or the second save would stop there and not reach the
    // scripted write failure.
    service_.getStatus = grpc::Status::OK;
    service_.patchStatus = grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "stale revision");
  }
  got = save({"byoc_aws", "", "Acme"});
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->persisted);
  EXPECT_EQ(got->revision, 0);
  EXPECT_EQ(ToJson(*got).contains("revision"), false);
}

// Percent-encodes colon and slash only and copies everything else, so "a:/b" becomes "a%3A%2Fb".
// That is enough as long as the configured template address holds no other character that needs
// encoding in a query value.
std::string escaped(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == ':') {
      out += "%3A";
    } else if (c == '/') {
      out += "%2F";
    } else {
      out += c;
    }
  }
  return out;
}

// The address is the same whatever the company, while the note's heading depends on the cleaned
// name. A name that cleans to nothing drops the brackets altogether rather than leaving them
// empty.
TEST_F(Hosting, CustomerOwnedAWSGetsTheStackAddressAndTheHandoffNote) {
  // Starts with a space, so that a heading and this paragraph join directly into the expected
  // note.
  const std::string paragraph =
      " Deploy the CloudFormation stack in your customer-owned AWS VPC with a per-tenant AWS KMS "
      "key where Tessaron's cross-account deploy IAM role is explicitly denied kms:Decrypt. "
      "Tessaron never performs automated AWS Organizations:CreateAccount provisioning on your "
      "behalf. Honest Day-1 boundary: an active HIPAA BAA is not included today — HIPAA BAA "
      "signing requires Phase-2 Tier B BYOC deployment, Amazon Chime SDK audio cutover, and a "
      "completed HIPAA Risk Analysis.";
  // The template address is a query value inside the console address, so only that part is
  // encoded.
  const std::string url = std::string(TESSARON_BYOC_CONSOLE_URL_FOR_TEST) +
                          "/cloudformation/home#/stacks/quickcreate?templateURL=" +
                          escaped(std::string(TESSARON_BYOC_TEMPLATE_BASE_URL_FOR_TEST) +
                                  "/byoc/tessaron-byoc-v1.yaml") +
                          "&stackName=tessaron-workspace";
  const std::string eighty(80, 'x');
  struct Case {
    std::string company;
    std::string heading;
  };
  // In the third case the tab becomes a space, the CR, LF and two spaces shrink to one, and the
  // final control character is dropped. In the last, 83 characters are cut to 80.
  const Case cases[] = {
      {"", "Tessaron BYOC AWS handoff:"},
      {" \t\n ", "Tessaron BYOC AWS handoff:"},
      {"Acme\tCorp\r\n  EMEA\x01", "Tessaron BYOC AWS handoff (Acme Corp EMEA):"},
      {eighty + "yyy", "Tessaron BYOC AWS handoff (" + eighty + "):"},
  };
  for (const Case& c : cases) {
    auto got = save({"byoc_aws", "", c.company});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->itHandoffNote, c.heading + paragraph) << core::Quote(c.company);
    EXPECT_EQ(got->byocQuickCreateURL, url);
  }

  // Compared as a whole object, this shows that the interest, address and note keys are left out,
  // not sent blank. The revision is 1 because the scripted service has no workspace document, so
  // the save expects 0 and gets 0 + 1.
  auto managed = save({"tessaron_aws", "", "Acme"});
  ASSERT_TRUE(managed.ok());
  EXPECT_EQ(ToJson(*managed), core::Json({{"hosting_choice", "tessaron_aws"},
                                          {"persisted", true},
                                          {"revision", 1},
                                          {"hipaa_baa_available", false}}));
}

// A null text counts as missing and an unknown key is ignored, but a number, a flag or a single
// text in place of the list is refused, as is an array in place of the object.
TEST(OnboardingRequests, ThePagesArgumentsAreTypedTexts) {
  auto q = decodeOnboardingQuestionRequest(core::Json::parse(
      R"({"question":"How?","step":null,"connected_tools":["Slack","Gmail"],"extra":{}})"));
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->question, "How?");
  EXPECT_EQ(q->connectedTools, (std::vector<std::string>{"Slack", "Gmail"}));
  EXPECT_FALSE(decodeOnboardingQuestionRequest(core::Json::parse(R"({"question":5})")).ok());
  EXPECT_FALSE(
      decodeOnboardingQuestionRequest(core::Json::parse(R"({"connected_tools":"Slack"})")).ok());
  EXPECT_FALSE(decodeOnboardingQuestionRequest(core::Json::array()).ok());
  auto h = decodeOnboardingHostingRequest(
      core::Json::parse(R"({"hosting_choice":"byoc_aws","company_name":"Acme"})"));
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->hostingChoice, "byoc_aws");
  EXPECT_EQ(h->companyName, "Acme");
  EXPECT_FALSE(
      decodeOnboardingHostingRequest(core::Json::parse(R"({"cloud_interest":true})")).ok());
}

// ---- Questions against a loopback gateway through the program's own exchanges ----

std::string reply(const core::Json& message, std::optional<std::string> model = std::nullopt) {
  // Builds a reply with one choice. Without a model argument the key is absent altogether, which
  // makes the caller fall back to the model it sent.
  core::Json body = {{"choices", core::Json::array({{{"index", 0}, {"message", message}}})}};
  if (model) body["model"] = *model;
  return core::WriteJsonOrNull(body);
}

std::string content(const std::string& text, std::optional<std::string> model = std::nullopt) {
  return reply({{"role", "assistant"}, {"content", text}}, std::move(model));
}

// Sends both roads, the plain exchange and the signed call, to the same fake gateway. Pushed
// answers are used up in order, so the first goes to the exchange and the second, if it is asked
// for at all, to the signed route.
class Questions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gateway_.Start());
    chat_ = std::make_unique<pilotchat::PilotChat>(
        pilotchat::testing::signedInDeps(gateway_.port(), false));
    deps_.exchange = pilotchat::testing::plainExchange(gateway_.port());
    deps_.signedIn = [] { return true; };
    deps_.signedInIdentity = [this](const core::Context& ctx) {
      return chat_->resolveSignedInIdentity(ctx);
    };
    deps_.callSignedInferenceChat = [this](const core::Context& ctx, std::string_view org,
                                           const core::Json& body) {
      return chat_->callSignedInferenceChat(ctx, org, body, false);
    };
  }

  // Expects a result rather than an error. On an error it records the failure and returns an empty
  // response, so the caller's own checks still run instead of reading a value that is not there.
  OnboardingQuestionResponse ask(const OnboardingQuestionRequest& req) {
    auto got = AskOnboardingQuestion(core::Context::Background(), deps_, req);
    EXPECT_TRUE(got.ok()) << got.error().text();
    return got.ok() ? *got : OnboardingQuestionResponse{};
  }
  OnboardingQuestionResponse ask(const std::string& question) {
    OnboardingQuestionRequest req;
    req.question = question;
    return ask(req);
  }

  std::vector<core::Json> posted() const { return pilotchat::testing::postedBodies(gateway_); }
  std::vector<std::string> postedModels() const {
    std::vector<std::string> out;
    // A body without a model shows up as "-", so the list keeps one entry for each request.
    for (const core::Json& b : posted()) out.push_back(b.value("model", "-"));
    return out;
  }

  // These three hold the model variables at no value during the test, so that the settings of the
  // machine running it do not decide which model is asked. A test that needs a model sets its own
  // on top.
  ScopedEnv onboardingModel_{"TESSARON_ONBOARDING_MODEL", nullptr};
  ScopedEnv inferenceModel_{"TESSARON_INFERENCE_MODEL", nullptr};
  ScopedEnv llmModel_{"TESSARON_LLM_MODEL", nullptr};
  tessaron::testing::FakeInference gateway_;
  std::unique_ptr<pilotchat::PilotChat> chat_;
  OnboardingDeps deps_;
};

// Fills only the question, for the tests that expect an error and so cannot go through ask().
OnboardingQuestionRequest questionRequest(const std::string& question) {
  OnboardingQuestionRequest req;
  req.question = question;
  return req;
}

// "grounded" is true here too, so a caller tells the fallback by its source and its blank answer.
void expectFallback(const OnboardingQuestionResponse& r) {
  EXPECT_EQ(r.answer, "");
  EXPECT_TRUE(r.grounded);
  EXPECT_EQ(r.source, "local_fallback");
}

// The checks run in the order length, encoding, blank. The length is taken in bytes before
// trimming, so a 600-byte question with one added space is too long, and one with an added invalid
// byte is reported as too long rather than as invalid.
TEST_F(Questions, OnlyTheQuestionItselfGivesErrors) {
  gateway_.SetDefault(GatewayAnswer::Json(content("Fine.")));
  const std::string ok600 = std::string(598, 'a') + "é";  // 600 bytes, 599 characters
  ASSERT_EQ(ok600.size(), 600u);
  EXPECT_EQ(ask(ok600).answer, "Fine.");
  // 601 bytes fail before the content is looked at.
  for (const std::string& q : {ok600 + " ", ok600 + "\xff", std::string(601, ' ')}) {
    auto got = AskOnboardingQuestion(core::Context::Background(), deps_, questionRequest(q));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "onboarding question exceeds 600 bytes");
  }
  struct Case {
    std::string question;
    const char* want;
  };
  // A NUL is valid UTF-8 but is refused with the same text as a broken sequence. Its case gives
  // the length 3 explicitly, since the string would otherwise end at the NUL.
  const Case cases[] = {
      {"why\xc3", "onboarding question must be valid UTF-8"},
      {std::string("a\0b", 3), "onboarding question must be valid UTF-8"},
      {" \n\t ", "onboarding question is required"},
      {"", "onboarding question is required"},
  };
  // Counted here because the accepted question above already sent one; the refused ones must add
  // none.
  const size_t before = posted().size();
  for (const Case& c : cases) {
    auto got =
        AskOnboardingQuestion(core::Context::Background(), deps_, questionRequest(c.question));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.want) << core::Quote(c.question);
  }
  EXPECT_EQ(posted().size(), before);
}

// Unlike a saved choice, a hosting value in a question is not refused: "BYOC_AWS" in capitals is
// not recognised and the prompt says tessaron_aws.
TEST_F(Questions, OneRequestCarriesTheCleanedCallerContextAndTheTrimmedQuestion) {
  gateway_.Push(GatewayAnswer::Json(content("  It stays read-only.  ")));
  OnboardingQuestionRequest req;
  req.question = "  Is my data safe?\n";
  req.step = " connect_email ";
  req.companyName = "Acme\nCorp";
  req.role = " EmPloyee ";
  req.hostingChoice = "BYOC_AWS";
  // Fifteen names go in. The fourth turns into a repeat of the first and the sixth into a blank,
  // which leaves 13, and the limit of 12 then drops "Tool 15".
  for (int i = 1; i <= 15; ++i) req.connectedTools.push_back(core::Format("Tool %d", i));
  req.connectedTools[3] = "tool 1";  // the same name as the first, in another case
  req.connectedTools[5] = " \t ";
  auto got = ask(req);
  EXPECT_EQ(got.answer, "It stays read-only.");
  EXPECT_EQ(got.source, "bedrock");  // no model in the reply: the model sent, a "us." one

  std::vector<core::Json> bodies = posted();
  ASSERT_EQ(bodies.size(), 1u);
  const core::Json& b = bodies[0];
  EXPECT_EQ(b["model"], "us.anthropic.claude-haiku-4-5-20251001-v1:0");
  EXPECT_EQ(b["temperature"], 0.2);
  EXPECT_EQ(b["max_tokens"], 350);
  EXPECT_FALSE(b.contains("tools"));
  ASSERT_EQ(b["messages"].size(), 2u);
  EXPECT_EQ(b["messages"][0]["role"], "system");
  EXPECT_EQ(b["messages"][1], core::Json({{"role", "user"}, {"content", "Is my data safe?"}}));
  const std::string prompt = b["messages"][0]["content"];
  // Equality with the builder shows that the cleaned values were the ones passed in. The lines
  // searched for below fix the wording itself, which this comparison alone would not.
  EXPECT_EQ(prompt, buildOnboardingQuestionSystemPrompt(
                        "Acme Corp", "employee", "tessaron_aws",
                        {"Tool 1", "Tool 2", "Tool 3", "Tool 5", "Tool 7", "Tool 8", "Tool 9",
                         "Tool 10", "Tool 11", "Tool 12", "Tool 13", "Tool 14"},
                        "connect_email"));
  for (const char* line :
       {"- Company: Acme Corp\n", "- Role: employee\n", "- Selected hosting option: tessaron_aws\n",
        "- Connected tools so far: Tool 1, Tool 2, Tool 3, Tool 5, Tool 7, Tool 8, Tool 9, Tool "
        "10, Tool 11, Tool 12, Tool 13, Tool 14\n- Current onboarding step: connect_email\n"}) {
    EXPECT_NE(prompt.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(core::HasPrefix(prompt, "You are Tessaron's calm, strictly read-only onboarding"));
  EXPECT_GT(prompt.size(), 2000u);
  EXPECT_LT(prompt.size(), 3200u);
}

// Any role other than employee, even a blank one, counts as admin. A blank company and an empty
// tool list get set phrases in the prompt, while a blank step removes its line.
TEST(OnboardingQuestionContext, RolesHostingAndToolsAreNormalised) {
  const std::pair<const char*, const char*> roles[] = {
      {"Employee", "employee"}, {" EMPLOYEE\t", "employee"}, {"manager", "admin"}, {"", "admin"}};
  for (const auto& [in, want] : roles) EXPECT_EQ(normalizeOnboardingQARole(in), want) << in;

  std::string prompt = buildOnboardingQuestionSystemPrompt("", "admin", "local_only", {}, "");
  EXPECT_NE(prompt.find("- Company: this workspace\n- Role: admin\n- Selected hosting option: "
                        "local_only\n- Connected tools so far: none connected yet\n\n"),
            std::string::npos);
  EXPECT_EQ(prompt.find("Current onboarding step"), std::string::npos);

  const std::string longName(40, 'n');
  // The first spelling wins: " slack " and "SLACK" equal "Slack" once trimmed and compared without
  // case. The 40-character name is cut to 32.
  EXPECT_EQ(sanitizeOnboardingConnectedTools({"Slack", " slack ", "", longName, "SLACK", "Zoom"}),
            (std::vector<std::string>{"Slack", std::string(32, 'n'), "Zoom"}));
  EXPECT_TRUE(sanitizeOnboardingConnectedTools({}).empty());
}

TEST(OnboardingSingleLine, ControlsBecomeSpacesOrGoAndTheCutCountsCharacters) {
  struct Case {
    std::string in;
    int n;
    std::string want;
  };
  // The literal after \x7f is split because the following "b" is a hex digit and would join the
  // escape. Trimming comes before the cut, so "ab cd" cut to 3 keeps its trailing space, and the
  // cut counts code points, so three "é" are six bytes.
  const Case cases[] = {
      {"  a\tb\r\nc  ", 80, "a b c"},
      {std::string("a\0b", 3), 80, "a b"},
      {"a\x01\x1f\x7f"
       "b",
       80, "ab"},
      {"x\xff"
       "y",
       80, "x\xef\xbf\xbdy"},
      {"a \u00a0\u2003 b", 80, "a b"},
      {"ééééé", 3, "ééé"},
      {"ab cd", 3, "ab "},
      {"abc", 0, "abc"},
      {"", 5, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitizeOnboardingSingleLine(c.in, c.n), c.want) << core::Quote(c.in);
  }
}

// A 401 or 403 ends the question after one request. A server error, a refusal, a blank answer or
// an unreadable reply is tried once more on the signed route.
TEST_F(Questions, A401EndsAtOnceWhileA500OrARefusalTriesTheSignedRoutes) {
  struct Case {
    const char* name;
    GatewayAnswer first;
    bool signedRoute;
  };
  const Case cases[] = {
      {"401", GatewayAnswer::Json(R"({"error":"no"})", 401), false},
      {"403", GatewayAnswer::Json(R"({"error":"no"})", 403), false},
      {"500", GatewayAnswer::Json(R"({"error":"busy"})", 500), true},
      {"refusal", GatewayAnswer::Json(reply({{"content", "x"}, {"refusal", "I can't"}})), true},
      {"empty content", GatewayAnswer::Json(content("   ")), true},
      {"no choices", GatewayAnswer::Json(R"({"choices":[]})"), true},
      {"not JSON", GatewayAnswer::Json("<html>"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = posted().size();
    gateway_.Push(c.first);
    // Pushed only when a second request is expected; left in the queue, it would answer the next
    // case's first request.
    if (c.signedRoute) gateway_.Push(GatewayAnswer::Json(content("From the signed route.")));
    auto got = ask("What is Tessaron?");
    std::vector<std::string> models = postedModels();
    // The gateway keeps its record across cases, so the earlier requests are cut off the front.
    models.erase(models.begin(), models.begin() + static_cast<std::ptrdiff_t>(before));
    if (c.signedRoute) {
      EXPECT_EQ(got.answer, "From the signed route.");
      // The route's model when the reply names none.
      EXPECT_EQ(got.source, "inference");
      EXPECT_EQ(models, (std::vector<std::string>{"us.anthropic.claude-haiku-4-5-20251001-v1:0",
                                                  pilotchat::kPrimaryModel}));
    } else {
      expectFallback(got);
      EXPECT_EQ(models, (std::vector<std::string>{"us.anthropic.claude-haiku-4-5-20251001-v1:0"}));
    }
  }
}

// When the configured model, once trimmed, is already the signed route's primary one, the plain
// exchange is skipped and a single request is sent. The source is "bedrock" because the reply
// names a model containing "claude".
TEST_F(Questions, ThePrimarySignedModelGoesStraightToTheSignedRoutes) {
  ScopedEnv model("TESSARON_ONBOARDING_MODEL", std::string(" ") + pilotchat::kPrimaryModel + " ");
  gateway_.Push(GatewayAnswer::Json(content("Signed.", "served/claude-x")));
  auto got = ask("Hi?");
  EXPECT_EQ(got.answer, "Signed.");
  EXPECT_EQ(got.source, "bedrock");
  EXPECT_EQ(postedModels(), (std::vector<std::string>{pilotchat::kPrimaryModel}));
}

TEST_F(Questions, TheSourceFollowsTheModelThatAnswered) {
  struct Case {
    const char* envModel;
    std::optional<std::string> replyModel;
    const char* want;
  };
  // A model named in the reply outweighs the one sent. A reply model of spaces counts as none, so
  // the default model decides and gives "bedrock".
  const Case cases[] = {
      {nullptr, std::nullopt, "bedrock"},  // the default model sent
      {"gpt-5-mini", std::nullopt, "inference"},
      {"gpt-5-mini", "us.meta.llama4", "bedrock"},
      {nullptr, "  ", "bedrock"},
      {nullptr, "qwen3.8-27b", "inference"},
  };
  for (const Case& c : cases) {
    ScopedEnv model("TESSARON_ONBOARDING_MODEL", c.envModel);
    gateway_.Push(GatewayAnswer::Json(content("Yes.", c.replyModel)));
    EXPECT_EQ(ask("Which model?").source, c.want)
        << (c.envModel ? c.envModel : "-") << " " << c.replyModel.value_or("-");
  }

  // Matching ignores case and outer spaces. Names such as "amazon.nova" are also found after a
  // vendor prefix, while "us." is matched at the start, so "eu.mistral" gives "inference".
  const std::pair<const char*, const char*> models[] = {
      {"us.anthropic.claude-haiku-4-5", "bedrock"},
      {" Claude-Sonnet ", "bedrock"},
      {"BEDROCK/any", "bedrock"},
      {"vendor/amazon.nova-pro", "bedrock"},
      {"US.x", "bedrock"},
      {"deepseek/deepseek-v4.1-flash-1017", "inference"},
      {"eu.mistral", "inference"},
      {"", "inference"},
  };
  for (const auto& [m, want] : models) EXPECT_EQ(onboardingInferenceSource(m), want) << m;
}

TEST_F(Questions, AnswersAreCutAndToolMarkupIsNoAnswer) {
  std::string longAnswer;
  // Each "é" is two bytes, so 2,100 of them are 4,200 bytes. The cut to 2,000 code points leaves
  // 4,000 bytes, which a limit counted in bytes would not.
  for (int i = 0; i < 2100; ++i) longAnswer += "é";
  gateway_.Push(GatewayAnswer::Json(content(longAnswer)));
  auto got = ask("Tell me everything.");
  EXPECT_EQ(core::RuneCount(got.answer), 2000u);
  EXPECT_EQ(got.answer, core::FirstRunes(longAnswer, 2000));

  gateway_.Push(GatewayAnswer::Json(content("Sure, checking. <|tool_call|>{\"name\":\"x\"}")));
  EXPECT_EQ(ask("Check.").answer, "Sure, checking.");

  // An invalid byte ahead of the markup hides nothing.
  EXPECT_EQ(sanitizeOnboardingAnswer("Plain `<|to\xadol_call|>` then <|DSML|invoke name=\"x\">"),
            "Plain `<|to\xef\xbf\xbdol_call|>` then");

  // Markup alone on both roads.
  gateway_.Push(GatewayAnswer::Json(content("<|tool_call|>{\"name\":\"read_file\"}")));
  // The first answer is blank once its markup is removed, so the question goes on to the signed
  // route. That answer is blank too, which leaves the fallback.
  gateway_.Push(GatewayAnswer::Json(content("  <|tool_call|>{}")));
  expectFallback(ask("Run it."));
  // One request for each of the first two questions and two for the last.
  EXPECT_EQ(posted().size(), 4u);
}

TEST_F(Questions, WithoutInferenceNothingIsSent) {
  // A usable answer is ready for any request, so a case that wrongly asked the gateway would
  // return "Never." instead of the fallback.
  gateway_.SetDefault(GatewayAnswer::Json(content("Never.")));
  struct Case {
    const char* name;
    std::function<void(OnboardingDeps&)> change;
  };
  const Case cases[] = {
      {"mock mode", [](OnboardingDeps& d) { d.mockMode = true; }},
      {"no exchange", [](OnboardingDeps& d) { d.exchange = nullptr; }},
      {"signed out", [](OnboardingDeps& d) { d.signedIn = [] { return false; }; }},
      {"no sign-in manager", [](OnboardingDeps& d) { d.signedIn = nullptr; }},
      {"no organisation",
       [](OnboardingDeps& d) {
         d.signedInIdentity = [](const core::Context&) { return pilotchat::SignedInIdentity{}; };
       }},
      {"a test build on a real origin",
       [](OnboardingDeps& d) {
         d.testBuild = true;
         // Only this text is judged. The exchange still points at the loopback gateway, so the
         // fallback comes from the origin check and not from a failed connection.
         d.inferenceOrigin = "https://inference.example.com";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnboardingDeps saved = deps_;
    c.change(deps_);
    expectFallback(ask("Anyone there?"));
    deps_ = saved;
  }
  EXPECT_TRUE(posted().empty());

  // A test build may use a loopback origin.
  deps_.testBuild = true;
  // Nothing is dialled at this port: the origin passes the check as loopback, and the answer comes
  // from the fixture's gateway.
  deps_.inferenceOrigin = "http://127.0.0.1:9";
  EXPECT_EQ(ask("Anyone there?").answer, "Never.");
}

// The gateway would need 2,000 ms and the limit is 300 ms, so returning within 1,500 ms shows that
// the wait was cut short. The single recorded request shows that running out of time does not lead
// on to the signed route.
TEST_F(Questions, TheLimitCoversBothRoads) {
  deps_.questionLimit = std::chrono::milliseconds(300);
  GatewayAnswer slow;
  slow.chunks = {content("Too late.")};
  slow.first_delay = std::chrono::milliseconds(2000);
  gateway_.Push(slow);
  gateway_.Push(GatewayAnswer::Json(content("Never asked.")));
  auto start = std::chrono::steady_clock::now();
  expectFallback(ask("Slow?"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(posted().size(), 1u);
}

TEST(OnboardingAnswerParser, AcceptsOnlyAReadableNonBlankUnrefusedFirstChoice) {
  struct Case {
    std::string body;
    bool ok;
    const char* answer;
    const char* model;
  };
  // Only the first choice supplies the answer, yet the whole reply must have the right shape: a
  // second choice of 5, a numeric model or text after the object refuses it. An empty "refusal"
  // does not count as one, and a missing model gives the one sent.
  const Case cases[] = {
      {R"({"model":" m1 ","choices":[{"message":{"content":" Hi "}}]})", true, "Hi", "m1"},
      {R"({"choices":[{"message":{"content":"Hi","refusal":""}},{"message":{}}]})", true, "Hi",
       "sent"},
      {R"({"choices":[{"message":{"content":"Hi","refusal":" no "}}]})", false, "", ""},
      {R"({"choices":[{"message":{"content":null}}]})", false, "", ""},
      {R"({"choices":[{"message":{"content":["Hi"]}}]})", false, "", ""},
      {R"({"choices":[{"message":{"content":"Hi"}}, 5]})", false, "", ""},
      {R"({"model":5,"choices":[{"message":{"content":"Hi"}}]})", false, "", ""},
      {R"({"choices":{}})", false, "", ""},
      {R"({"choices":[null]})", false, "", ""},
      {R"({"choices":[{"message":{"content":"Hi"}}]} x)", false, "", ""},
      {"[]", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    OnboardingInferenceAnswer got = parseOnboardingInferenceResponse(c.body, "sent");
    EXPECT_EQ(got.ok, c.ok) << c.body;
    if (!c.ok) continue;
    EXPECT_EQ(got.answer, c.answer) << c.body;
    EXPECT_EQ(got.model, c.model) << c.body;
  }
  // The text alone fills the limit of 1 MiB and the JSON around it goes past. The reply is
  // otherwise well formed, so its size is what refuses it.
  std::string huge = content(std::string(kMaxOnboardingReplyBytes, 'a'));
  EXPECT_FALSE(parseOnboardingInferenceResponse(huge, "sent").ok);
}

// ---- Telemetry ----

std::string event(const core::Json& extra = core::Json::object()) {
  // Starts from two keys, a step and an input mode, then lets `extra` add to them or replace them:
  // passing "step" as "lobby" gives an event with an unknown step.
  core::Json e = {{"step", "connect_email"}, {"input_mode", "action"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
  return core::WriteJsonOrNull(e);
}

TEST(OnboardingTelemetryEvents, OneCheckedObjectIsRecorded) {
  chatdojo::Recorder recorder("", chatdojo::DefaultPolicy());
  OnboardingDeps deps;
  // The return type is spelled out because a lambda without it would return a copy, and the test
  // would then look at a recorder that received nothing.
  deps.chatDojo = [&]() -> chatdojo::Recorder& { return recorder; };
  const std::string hash(64, 'a');
  // The values are normalised, not refused: the duration of -5 becomes 0 and the blank interest
  // "none". Keys left out of the event get default texts in the record.
  std::string text = event({{"hosting_choice", "byoc_aws"},
                            {"cloud_interest", ""},
                            {"alerts_opted_in", true},
                            {"duration_ms", -5},
                            {"session_hash", hash}});
  // An Error is true when something failed, so FALSE means recorded. White space around the object
  // is allowed.
  ASSERT_FALSE(RecordOnboardingTelemetry(deps, "  " + text + "\n"));
  ASSERT_FALSE(RecordOnboardingTelemetry(deps, event({{"duration_ms", 5'000'000}})));
  std::vector<chatdojo::StreamEvent> events = recorder.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Kind, "onboarding_telemetry");
  ASSERT_TRUE(events[0].OnboardingTelemetry);
  EXPECT_EQ(*events[0].OnboardingTelemetry,
            (chatdojo::OnboardingTelemetry{"connect_email", "action", "byoc_aws", "none",
                                           "practice_example", "admin", true, 0, hash}));
  ASSERT_TRUE(events[1].OnboardingTelemetry);
  // The duration of 5,000,000 ms is brought down to the upper bound of 3,600,000.
  EXPECT_EQ(events[1].OnboardingTelemetry->DurationMs, 3'600'000);
  EXPECT_EQ(events[1].OnboardingTelemetry->HostingChoice, "unknown");

  // Nothing is recorded for a refused event.
  EXPECT_TRUE(RecordOnboardingTelemetry(deps, event({{"step", "lobby"}})));
  EXPECT_EQ(recorder.Events().size(), 2u);
}

TEST(OnboardingTelemetryEvents, TheDecoderRefusesAllButOneKnownObject) {
  std::string at4096 = event();
  // Padding with spaces brings the text to exactly 4,096 bytes, which is still accepted. The limit
  // is on the raw length, so one more space is refused although the object is unchanged.
  at4096 += std::string(4096 - at4096.size(), ' ');
  ASSERT_EQ(at4096.size(), 4096u);
  EXPECT_TRUE(decodeOnboardingTelemetry(at4096).ok());

  struct Case {
    std::string text;
    std::string want;
  };
  // The third text is 17 bytes long: 15 up to the closing quote of "intro", the NUL and the brace.
  // The explicit length keeps the NUL, which is refused even though it lies outside any quoted
  // value.
  const Case cases[] = {
      {at4096 + " ", "onboarding telemetry exceeds 4096 bytes"},
      {event() + "\xff", "onboarding telemetry must be valid UTF-8 JSON"},
      {std::string("{\"step\":\"intro\"\0}", 17), "onboarding telemetry must be valid UTF-8 JSON"},
      {"   ", "onboarding telemetry must be a JSON object"},
      {"[1]", "onboarding telemetry must be a JSON object"},
      {event() + " " + event(), "unexpected trailing tokens in onboarding telemetry JSON"},
      {event() + " x", "unexpected trailing tokens in onboarding telemetry JSON"},
      {event({{"screen", "x"}}),
       "invalid onboarding telemetry JSON: json: unknown field \"screen\""},
      {event({{"session_hash", std::string(64, 'A')}}),
       "invalid onboarding telemetry session_hash: must be 64 lowercase hex characters"},
      {event({{"step", "Intro"}}), "invalid onboarding telemetry step \"Intro\""},
      {event({{"input_mode", "voice"}}), "invalid onboarding telemetry input_mode \"voice\""},
  };
  for (const Case& c : cases) {
    auto got = decodeOnboardingTelemetry(c.text);
    // The message shows at most 80 bytes, as the longest case runs to 4,097.
    ASSERT_FALSE(got.ok()) << c.text.substr(0, 80);
    EXPECT_EQ(got.error().text(), c.want) << c.text.substr(0, 80);
  }
  // A faulty object is reported as such even with something after it.
  for (const std::string& text : {event({{"duration_ms", "5"}}) + "{}", std::string("{\"step\": }"),
                                  std::string("{\"step\":\"intro\",\"step\":\"complete\"}"),
                                  event({{"alerts_opted_in", 1}})}) {
    // The four faults are a text for the duration, a key without a value, a key given twice and a
    // number for a flag. Only the start of the message is compared, so the decoder's detail after
    // it may vary.
    auto got = decodeOnboardingTelemetry(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_TRUE(core::HasPrefix(got.error().text(), "invalid onboarding telemetry JSON: "))
        << got.error().text();
  }
}

}  // namespace
}  // namespace tessaron::onboarding
