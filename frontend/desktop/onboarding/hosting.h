// The onboarding screens' three calls that are not about syncing a site: the company's hosting
// choice kept in the user's "workspace" configuration document, one free-text question about the
// product answered by the organisation's private inference gateway, and one structural telemetry
// event recorded in the chat dojo.
//
//   OnboardingDeps deps = ...;                              // App fills every seam
//   auto saved = SaveOnboardingHosting(ctx, deps, *decodeOnboardingHostingRequest(args));
//   auto answer = AskOnboardingQuestion(ctx, deps, question);  // never a model's tool call
//   core::Error err = RecordOnboardingTelemetry(deps, eventJSON);
//
// Nothing here changes anything on the user's machine: the question is one chat request without
// tools whose answer comes back as cleaned text, and the hosting choice is written only to the
// backend. Backend and model failures never become errors; the only errors are those of the
// caller's own input, with the texts the page shows.
//
// Thread-safety: no state and no lock of its own; the three operations may overlap on any number
// of threads. The seams' owners take their own locks for their short reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/modelcall/exchange.h"
#include "backend/services/notifications/api/notifications_client.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::onboarding {

// ---- What the calls reach of the application ----

// The seams App fills; each empty function or flag means that source is absent.
struct OnboardingDeps {
  // The local mock pilot applies (switch and build channel); never in a production build.
  bool mockMode = false;
  // The sign-in manager's SignedIn; empty without a sign-in manager. The hosting choice is kept
  // unless a manager says signed out; a question needs a manager that says signed in.
  std::function<bool()> signedIn;
  // The backend connection's notifications client, sharing the connection's ownership; empty
  // or null: no backend client or no notifications service.
  std::function<std::shared_ptr<notifications::v1::NotificationsServiceClient>()>
      notificationsClient;
  // The application's inference exchange; empty when no private inference is configured.
  modelcall::InferenceExchange exchange;
  // The chat engine's signed call (PilotChat::callSignedInferenceChat, unstreamed), which adds
  // each route's model and data policy; empty: no signed call.
  std::function<core::Result<pilotchat::SignedChatAnswer>(
      const core::Context& ctx, std::string_view organizationID, const core::Json& body)>
      callSignedInferenceChat;
  // PilotChat::resolveSignedInIdentity; empty: no identity, so no question reaches a model.
  std::function<pilotchat::SignedInIdentity(const core::Context& ctx)> signedInIdentity;
  // The build-time test switch is "1": questions then stay off a non-loopback inference origin.
  bool testBuild = false;
  std::string inferenceOrigin;
  // App's ensureChatDojo; empty: telemetry is checked but recorded nowhere.
  std::function<chatdojo::Recorder&()> chatDojo;
  // The save time's clock; null: the system clock.
  core::Clock* clock = nullptr;
  // Everything a question waits for, across both roads to the gateway; zero or less: 10 s.
  std::chrono::milliseconds questionLimit{10'000};
};

// ---- The hosting choice ----

struct OnboardingHostingRequest {
  std::string hostingChoice;  // "tessaron_aws", "local_only" or "byoc_aws"; blank: tessaron_aws
  std::string cloudInterest;  // blank, "gcp" or "azure"
  std::string companyName;    // only for the hand-off note
};

struct OnboardingHostingResponse {
  std::string hostingChoice;
  std::string cloudInterest;       // trimmed; left out of the JSON when blank
  bool persisted = false;          // the backend configuration was updated
  int64_t revision = 0;            // the configuration's new revision; left out when 0
  std::string byocQuickCreateURL;  // "byoc_aws" only
  std::string itHandoffNote;       // "byoc_aws" only
  bool hipaaBAAAvailable = false;  // always false
};

// The page's argument: an object whose "hosting_choice", "cloud_interest" and "company_name" are
// texts (missing or null: blank); other keys are ignored, a value of another kind is an error.
core::Result<OnboardingHostingRequest> decodeOnboardingHostingRequest(const core::Json& value);
// {"hosting_choice", "cloud_interest"?, "persisted", "revision"?, "byoc_quick_create_url"?,
// "it_handoff_note"?, "hipaa_baa_available"}.
core::Json ToJson(const OnboardingHostingResponse& r);

// Validates the choice and the interest (the two errors below, the value quoted as received),
// then keeps {"hosting_choice", "updated_at", "hipaa_baa_available", "cloud_interest"?} under
// "onboarding_hosting" in the "workspace" document, written with the revision read, every other
// key kept. Not kept in mock mode, without a notifications client, or when a sign-in manager says
// signed out; a failed read or write only leaves "persisted" false.
//   "invalid hosting_choice %q: must be tessaron_aws, local_only, or byoc_aws"
//   "invalid cloud_interest %q: must be empty, gcp, or azure"
core::Result<OnboardingHostingResponse> SaveOnboardingHosting(const core::Context& ctx,
                                                              const OnboardingDeps& deps,
                                                              const OnboardingHostingRequest& req);

// The quick-create page of the AWS CloudFormation console for the product's published stack
// template, stack name "tessaron-workspace". Both hosts are build settings.
std::string byocQuickCreateURL();
// "Tessaron BYOC AWS handoff:" or "Tessaron BYOC AWS handoff (<company>):", the company name on
// one line of at most 80 characters, then the fixed paragraph for the IT team.
std::string buildBYOCITHandoffNote(std::string_view companyName);

// ---- Questions ----

inline constexpr size_t kMaxOnboardingQuestionBytes = 600;
inline constexpr size_t kMaxOnboardingAnswerRunes = 2000;
inline constexpr size_t kMaxOnboardingConnectedTools = 12;
// A gateway reply longer than this is not read: a 350-token answer is a few kilobytes.
inline constexpr size_t kMaxOnboardingReplyBytes = size_t{1} << 20;
inline constexpr std::string_view kDefaultOnboardingModel =
    "us.anthropic.claude-haiku-4-5-20251001-v1:0";

struct OnboardingQuestionRequest {
  std::string question;
  std::string step;
  std::string companyName;
  std::string role;
  std::string hostingChoice;
  std::vector<std::string> connectedTools;
};

struct OnboardingQuestionResponse {
  std::string answer;  // "" in the fallback
  bool grounded = true;
  std::string source;  // "bedrock", "inference" or "local_fallback"
};

// The page's argument: "question", "step", "company_name", "role", "hosting_choice" (texts) and
// "connected_tools" (a list of texts); missing or null: empty; other keys ignored; a value of
// another kind is an error.
core::Result<OnboardingQuestionRequest> decodeOnboardingQuestionRequest(const core::Json& value);
// {"answer", "grounded", "source"}.
core::Json ToJson(const OnboardingQuestionResponse& r);

// The local fallback every failure past the input checks gives.
OnboardingQuestionResponse onboardingQuestionFallback();

// The only errors are of the question itself, checked in this order:
//   "onboarding question exceeds 600 bytes", "onboarding question must be valid UTF-8",
//   "onboarding question is required".
// Then, within questionLimit from ctx: unless in mock mode, without an exchange, a signed-in
// manager or an organisation (or a test build on a non-loopback origin), one request with
// TESSARON_ONBOARDING_MODEL (default kDefaultOnboardingModel) through the exchange; a failure
// other than the limit or a 401 or 403 goes on to the signed routes. Any other failure: the
// fallback.
core::Result<OnboardingQuestionResponse> AskOnboardingQuestion(
    const core::Context& ctx, const OnboardingDeps& deps, const OnboardingQuestionRequest& req);

// NUL, CR, LF and tab as spaces, other C0 controls and DEL dropped, invalid bytes as U+FFFD,
// runs of white space as one space, trimmed, then the first n code points (n <= 0: no cut).
std::string sanitizeOnboardingSingleLine(std::string_view text, int n);
// "employee" for "employee" in any case and surrounding space, else "admin".
std::string normalizeOnboardingQARole(std::string_view role);
// Each name on one line of at most 32 code points, blanks and names already taken (ignoring
// case) skipped, at most 12, each in its own case.
std::vector<std::string> sanitizeOnboardingConnectedTools(const std::vector<std::string>& tools);
// The guide's system prompt for the cleaned caller context (tools already sanitised; a blank
// step leaves out the step line).
std::string buildOnboardingQuestionSystemPrompt(std::string_view companyName, std::string_view role,
                                                std::string_view hostingChoice,
                                                const std::vector<std::string>& connectedTools,
                                                std::string_view step);

struct OnboardingInferenceAnswer {
  std::string answer;  // cleaned, never blank when ok
  std::string model;   // the reply's model, else the model sent
  bool ok = false;
};
// A chat-completions reply: accepted when it decodes, has a choice whose first "refusal" is
// blank and whose "content" is not blank once cleaned. Bounded by kMaxOnboardingReplyBytes.
OnboardingInferenceAnswer parseOnboardingInferenceResponse(std::string_view body,
                                                           std::string_view modelSent);
// Trimmed; with raw tool-call markup, only what comes before it; at most 2,000 code points.
std::string sanitizeOnboardingAnswer(std::string_view text);
// "bedrock" for an Anthropic, Claude, Bedrock, "us." or Amazon Nova model, else "inference".
std::string onboardingInferenceSource(std::string_view model);

// ---- Telemetry ----

inline constexpr size_t kMaxOnboardingTelemetryBytes = 4096;

// One event as the page sends it: at most 4,096 bytes of UTF-8 without NUL, exactly one object
// of the record's nine keys and nothing after it, values checked and normalised by
// chatdojo::ValidateOnboardingTelemetry (whose errors come back unchanged).
//   "onboarding telemetry exceeds 4096 bytes", "onboarding telemetry must be valid UTF-8 JSON",
//   "onboarding telemetry must be a JSON object", "invalid onboarding telemetry JSON: <why>",
//   "unexpected trailing tokens in onboarding telemetry JSON"
core::Result<chatdojo::OnboardingTelemetry> decodeOnboardingTelemetry(std::string_view text);

// The decoded event recorded through the chat dojo's recorder; nothing is recorded on an error.
core::Error RecordOnboardingTelemetry(const OnboardingDeps& deps, std::string_view text);

}  // namespace tessaron::onboarding
