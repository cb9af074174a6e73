#include "tools/localengine/driver.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "backend/platform/discovery/discovery.h"
#include "backend/platform/modelcall/engine.h"
#include "backend/platform/modelcall/exchange.h"
#include "core/files.h"
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/analysis/analysis.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "frontend/desktop/localengine/discovery/discovery.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localengine/records/sanitize.h"
#include "frontend/desktop/localengine/synthesis/synthesis.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::tools::localengine {

namespace le = tessaron::localengine;

namespace {

constexpr std::string_view kUsage =
    "usage: tessaron-engine sanitize FILE\n"
    "       tessaron-engine url ADDRESS...\n"
    "       tessaron-engine sheets ROOT...\n"
    "       tessaron-engine transcripts ROOT...\n"
    "       tessaron-engine repos [--home DIR] [--github-base URL] ROOT...\n"
    "       tessaron-engine harness [--signals FILE] [--user-email A] [--user-name N] [ROOT...]\n"
    "       tessaron-engine proposals [--signals FILE] [--user-email A] [--user-name N] ROOT...\n"
    "       tessaron-engine discover [--home DIR] [--signals FILE] [--pain TEXT]\n"
    "                                [--gateway URL | --provider P --base-url URL |\n"
    "                                 --model-answer FILE] [--print-dossier] [ROOT...]\n"
    "       tessaron-engine events [--signals FILE] ROOT...\n"
    "       tessaron-engine tasks [--signals FILE] [--user-email A] ROOT...\n"
    "       tessaron-engine cadence RRULE...\n"
    "FILE holds one BrowserSignals JSON document (\"-\" reads standard input).\n";

// Reads at most one byte past the limit, so an oversized input is refused without being held.
bool ReadAll(std::istream& in, std::string* text) {
  text->clear();
  char buf[65536];
  while (text->size() <= le::kMaxRecordJsonBytes && in.read(buf, sizeof buf).gcount() > 0) {
    text->append(buf, static_cast<size_t>(in.gcount()));
  }
  return !in.bad();
}

// The options shared by the commands that run the analysis stages.
struct RunArgs {
  std::string signalsFile, userEmail, userName;
  std::vector<std::string> roots;
};

bool ParseRunArgs(const std::vector<std::string>& args, RunArgs* out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--signals" || a == "--user-email" || a == "--user-name") && i + 1 < args.size()) {
      (a == "--signals"      ? out->signalsFile
       : a == "--user-email" ? out->userEmail
                             : out->userName) = args[++i];
    } else if (a.starts_with("--")) {
      return false;
    } else {
      out->roots.push_back(a);
    }
  }
  return true;
}

// The signals of --signals, sanitised as a run would; none without the option.
bool ReadSignalsOption(const std::string& file, std::istream& in, le::BrowserSignals* out,
                       std::ostream& err) {
  *out = {};
  if (file.empty()) return true;
  std::ifstream f;
  std::istream* src = &in;
  if (file != "-") {
    f.open(file, std::ios::binary);
    if (!f) {
      err << core::Format("tessaron-engine: cannot open %q\n", file);
      return false;
    }
    src = &f;
  }
  std::string text;
  if (!ReadAll(*src, &text)) {
    err << core::Format("tessaron-engine: %s: read failed\n", file);
    return false;
  }
  auto read = le::ReadBrowserSignals(text);
  if (!read.ok()) {
    err << core::Format("tessaron-engine: %s: %v\n", file, read.error());
    return false;
  }
  *out = le::sanitizeSignals(*read);
  return true;
}

// One meeting counts once however often it is delivered: same provider, title and opening of
// the transcript.
std::string MeetingKey(const le::MeetingSignal& m) {
  std::string_view transcript = core::TrimSpace(m.Transcript);
  return std::string(core::TrimSpace(m.Provider)) + "\x1f" + std::string(core::TrimSpace(m.Title)) +
         "\x1f" + std::string(transcript.substr(0, core::PrefixBytes(transcript, 80)));
}

// The sanitised scan of the roots and the signals of --signals, as the discovery stage of a
// run receives them.
bool ReadDiscoveryInputs(const RunArgs& run, std::istream& in, localfs::ScanResult* scan,
                         le::BrowserSignals* signals, std::ostream& err) {
  if (!ReadSignalsOption(run.signalsFile, in, signals, err)) return false;
  localfs::Service svc;
  localfs::ScanResult raw;
  if (core::Error e = svc.ScanRoots(core::Context(), run.roots, {}, &raw)) {
    err << core::Format("tessaron-engine: %v\n", e);
    return false;
  }
  *scan = le::sanitizeScanForEngine(raw);
  return true;
}

}  // namespace

namespace {

// Sanitises each record as it is read and writes the kept ones at once, in the document's
// form (each list named when it holds a record), so neither the document's parsed form nor
// its records are ever held together: a file at the reader's limit stays within a few times
// its size.
class SanitizeAndWrite : public le::BrowserSignalsSink {
 public:
  explicit SanitizeAndWrite(std::string* out) : out_(out) {}

  void Meeting(le::MeetingSignal&& m) override { Put("meetings", le::sanitizeMeeting(m)); }
  void Email(le::EmailSignal&& e) override { Put("emails", le::sanitizeEmail(e)); }
  void Chat(le::ChatSignal&& c) override { Put("chats", le::sanitizeChat(c)); }
  void CalendarEvent(le::CalendarSignal&& e) override {
    Put("calendar_events", le::sanitizeCalendarEvent(e));
  }
  void BrowserVisit(le::BrowserVisitSignal&& v) override {
    Put("chrome_visits", le::sanitizeBrowserVisit(v));
  }
  void BrowserDownload(le::BrowserDownloadSignal&& d) override {
    Put("chrome_downloads", le::sanitizeBrowserDownload(d));
  }
  void ConnectedTools(std::vector<std::string>&& tools) override {
    tools_ = le::sanitizeConnectedTools(tools);
  }
  void UserPainGoal(std::string&& goal) override { goal_ = le::sanitizeUserPainGoal(goal); }

  // The fields after the lists, and the end of the document.
  void Finish() {
    CloseList();
    le::BrowserSignals tail;
    tail.ConnectedTools = std::move(tools_);
    tail.UserPainGoal = std::move(goal_);
    const core::Json rest = le::ToJson(tail);
    for (auto it = rest.begin(); it != rest.end(); ++it) {
      Key(it.key());
      *out_ += core::WriteJsonOrNull(it.value());
    }
    *out_ += out_->empty() ? "{}" : "}";
  }

 private:
  template <typename T>
  void Put(std::string_view list, const std::optional<T>& kept) {
    if (!kept) return;
    if (list != open_) {
      CloseList();
      Key(list);
      *out_ += '[';
      open_ = list;
    } else {
      *out_ += ',';
    }
    *out_ += core::WriteJsonOrNull(le::ToJson(*kept));
  }
  void CloseList() {
    if (open_.empty()) return;
    *out_ += ']';
    open_ = {};
  }
  void Key(std::string_view key) {
    *out_ += out_->empty() ? '{' : ',';
    core::AppendJsonString(out_, key);
    *out_ += ':';
  }

  std::string* out_;
  std::string_view open_;
  std::vector<std::string> tools_;
  std::string goal_;
};

}  // namespace

int Sanitize(std::istream& in, std::string_view name, std::ostream& out, std::ostream& err) {
  std::string text;
  if (!ReadAll(in, &text)) {
    err << core::Format("tessaron-engine: %s: read failed\n", name);
    return 1;
  }
  std::string written;
  SanitizeAndWrite sink(&written);
  if (core::Error e = le::ReadBrowserSignalsInto(text, sink)) {
    err << core::Format("tessaron-engine: %s: %v\n", name, e);
    return 1;
  }
  sink.Finish();
  out << written << "\n";
  return 0;
}

int Urls(const std::vector<std::string>& addresses, std::ostream& out) {
  for (const auto& a : addresses) {
    std::string clean = le::sanitizeSignalURL(a);
    bool denied =
        le::IsDeniedDiscoveryUrl(a) || (!clean.empty() && le::IsDeniedDiscoveryUrl(clean));
    out << clean << "\t" << (denied ? "denied" : "allowed") << "\n";
  }
  return 0;
}

int Sheets(const std::vector<std::string>& roots, std::ostream& out, std::ostream& err) {
  localfs::Service svc;
  localfs::ScanResult scan;
  if (core::Error e = svc.ScanRoots(core::Context(), roots, {}, &scan)) {
    err << core::Format("tessaron-engine: %v\n", e);
    return 1;
  }
  localfs::ScanResult clean = le::sanitizeScanForEngine(scan);
  for (const auto& sheet : le::peekTopSpreadsheets(core::Context(), clean)) {
    core::Json exceptions = core::Json::array();
    for (const auto& ex : sheet->Exceptions) {
      exceptions.push_back({{"sheet", ex.Sheet},
                            {"row_index", ex.RowIndex},
                            {"id", ex.ID},
                            {"entity", ex.Entity},
                            {"status", ex.Status},
                            {"amount", ex.Amount},
                            {"summary", ex.Summary}});
    }
    core::Json line = {{"path", sheet->FilePath},
                       {"suggested", sheet->Candidate != nullptr},
                       {"ids", sheet->IDs},
                       {"entities", sheet->Entities},
                       {"exceptions", exceptions}};
    out << core::WriteJsonOrNull(line) << "\n";
  }
  return 0;
}

int Transcripts(const std::vector<std::string>& roots, std::ostream& out, std::ostream& err) {
  localfs::ScanResult scan;
  for (const auto& r : roots) {
    auto root = localfs::CanonicalRoot(r);
    if (!root.ok()) {
      err << core::Format("tessaron-engine: %v\n", root.error());
      return 1;
    }
    scan.Roots.push_back(*root);
  }
  core::Json meetings = core::Json::array();
  for (const auto& m : le::peekLocalMeetingTranscripts(core::Context(), scan)) {
    meetings.push_back(le::ToJson(m));
  }
  out << core::WriteJsonOrNull(meetings) << "\n";
  return 0;
}

int Repos(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string home, base;
  bool haveBase = false;
  std::vector<std::string> roots;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--home" || args[i] == "--github-base") && i + 1 < args.size()) {
      (args[i] == "--home" ? home : base) = args[i + 1];
      haveBase = haveBase || args[i] == "--github-base";
      ++i;
    } else if (args[i].starts_with("--")) {
      err << kUsage;
      return 2;
    } else {
      roots.push_back(args[i]);
    }
  }
  std::vector<le::LocalRepoInfo> repos = le::DiscoverLocalRepos(roots, home);
  // Without a base address nothing is sent, so a token in the environment stays unused.
  if (haveBase && !core::GetEnv("GITHUB_TOKEN").empty()) {
    le::EnrichReposWithGitHubIssues(core::Context(), &repos, base, "", nullptr);
  }
  core::Json list = core::Json::array();
  for (const auto& r : repos) list.push_back(le::ToJson(r));
  out << core::WriteJsonOrNull(list) << "\n";
  return 0;
}

int Harness(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
            std::ostream& err) {
  RunArgs run;
  if (!ParseRunArgs(args, &run)) {
    err << kUsage;
    return 2;
  }
  const std::vector<std::string>& roots = run.roots;
  const std::string& userEmail = run.userEmail;
  const std::string& userName = run.userName;
  le::BrowserSignals signals;
  if (!ReadSignalsOption(run.signalsFile, in, &signals, err)) return 1;

  localfs::ScanResult clean;
  le::SheetList sheetList;
  std::vector<le::LocalRepoInfo> repos;
  if (!roots.empty()) {
    localfs::Service svc;
    localfs::ScanResult scan;
    if (core::Error e = svc.ScanRoots(core::Context(), roots, {}, &scan)) {
      err << core::Format("tessaron-engine: %v\n", e);
      return 1;
    }
    clean = le::sanitizeScanForEngine(scan);
    sheetList = le::peekTopSpreadsheets(core::Context(), clean);
    // The first root stands in for the home folder, so nothing outside the roots is walked.
    repos = le::DiscoverLocalRepos(roots, roots.front());
  }
  std::vector<const le::SheetIntel*> sheets;
  for (const auto& s : sheetList) sheets.push_back(s.get());

  auto h = le::BuildCompanyAndUserHarness(sheets, repos, userEmail, clean, signals, userName,
                                          core::Time{});
  core::Json extracted = core::Json::array();
  for (const auto& s : le::ExtractBehavioralSignals(sheets, repos, signals)) {
    extracted.push_back(le::ToJson(s));
  }
  core::Json threads = core::Json::array();
  for (const auto& m : le::correlateThreads(sheets, signals)) {
    threads.push_back({{"kind", m.Kind},
                       {"sheet", m.MatchedSheet ? m.MatchedSheet->FilePath : ""},
                       {"row", m.MatchedRow ? core::Json(m.MatchedRow->RowIndex) : core::Json()},
                       {"score", m.Score},
                       {"urgent", m.Urgent},
                       {"matched_ids", m.MatchedIDs},
                       {"matched_entity", m.MatchedEntity},
                       {"matched_topics", m.MatchedTopics},
                       {"provider", m.ProviderLabel},
                       {"title", m.DisplayTitle},
                       {"location", m.DisplayLoc},
                       {"snippet", m.DisplaySnippet}});
  }
  le::JobProfile profile =
      le::inferJobProfile(sheets, &h.company, &h.user, h.company.GeneratedAt, clean, signals);
  core::Json result = {{"company", le::ToJson(h.company)},
                       {"user", le::ToJson(h.user)},
                       {"signals", extracted},
                       {"threads", threads},
                       {"profile", le::ToJson(profile)}};
  out << core::WriteJsonOrNull(result) << "\n";
  return 0;
}

int Proposals(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err) {
  RunArgs run;
  if (!ParseRunArgs(args, &run) || run.roots.empty()) {
    err << kUsage;
    return 2;
  }
  le::BrowserSignals signals;
  if (!ReadSignalsOption(run.signalsFile, in, &signals, err)) return 1;

  core::Context ctx;
  localfs::Service svc;
  localfs::ScanResult scan;
  if (core::Error e = svc.ScanRoots(ctx, run.roots, {}, &scan)) {
    err << core::Format("tessaron-engine: %v\n", e);
    return 1;
  }
  localfs::ScanResult clean = le::sanitizeScanForEngine(scan);
  le::SheetList sheetList = le::peekTopSpreadsheets(ctx, clean);
  std::vector<const le::SheetIntel*> sheets;
  for (const auto& s : sheetList) sheets.push_back(s.get());

  std::set<std::string> meetingKeys;
  for (const auto& m : signals.Meetings) meetingKeys.insert(MeetingKey(m));
  for (auto& m : le::peekLocalMeetingTranscripts(ctx, clean)) {
    if (meetingKeys.insert(MeetingKey(m)).second) signals.Meetings.push_back(std::move(m));
  }

  // The first root stands in for the home folder, so nothing outside the roots is walked.
  std::vector<le::LocalRepoInfo> repos = le::DiscoverLocalRepos(clean.Roots, run.roots.front());
  auto h = le::BuildCompanyAndUserHarness(sheets, repos, run.userEmail, clean, signals,
                                          run.userName, core::Time{});
  std::vector<le::ExtractedSignal> behavioural =
      le::ExtractBehavioralSignals(sheets, repos, signals);
  std::vector<le::ThreadMatch> matches = le::correlateThreads(sheets, signals);

  core::Json list = core::Json::array();
  for (const auto& p :
       le::synthesizeProposals(sheets, matches, &h.company, &h.user, clean, signals, behavioural)) {
    list.push_back(le::ToJson(p));
  }
  out << core::WriteJsonOrNull(list) << "\n";
  return 0;
}

// The signed synthesis call as the program makes it, through its own exchange to the gateway
// at url (http only on a loopback host). The bearer and organisation come from
// TESSARON_INFERENCE_TOKEN and TESSARON_ORGANIZATION_ID ("local" and "org_local" when unset): a
// development
// gateway checks neither.
core::Result<le::ModelCallFunc> GatewaySynthesisCall(const std::string& url,
                                                     std::unique_ptr<pilotchat::PilotChat>* chat) {
  modelcall::InferenceConfig probe;
  probe.URL = url;
  probe.Token = "probe";
  probe.Model = "probe";
  auto checked = modelcall::newInferenceClient(probe);
  if (!checked.ok()) return core::Errorf("gateway: %w", checked.error());
  std::string token = core::GetEnv("TESSARON_INFERENCE_TOKEN");
  if (token.empty()) token = "local";
  std::string org = core::GetEnv("TESSARON_ORGANIZATION_ID");
  if (org.empty()) org = "org_local";
  pilotchat::PilotChatDeps d;
  d.exchange = [url, token](const core::Context& ctx,
                            std::string_view body) -> modelcall::ExchangeResult {
    modelcall::InferenceConfig c;
    c.URL = url;
    c.Token = token;
    c.Model = "tessaron-engine";
    c.OrganizationID = modelcall::InferenceOrganization(ctx);
    auto engine = modelcall::newInferenceClient(c);
    if (!engine.ok()) return {"", 0, engine.error()};
    return (*engine)->httpExchange(ctx, body);
  };
  d.signedIn = [] { return true; };
  d.privateInferenceReady = [] { return true; };
  d.inferenceOrigin = url;
  d.readIdentity = [org] { return pilotchat::IdentityFields{1, {org, "", ""}}; };
  *chat = std::make_unique<pilotchat::PilotChat>(std::move(d));
  pilotchat::SynthesisCall call =
      pilotchat::makeLocalEngineCloudSynthCall(chat->get(), std::nullopt, org);
  return le::ModelCallFunc(
      [call = std::move(call)](const core::Context& ctx, std::string_view system,
                               std::string_view user) -> core::Result<le::ModelReply> {
        auto answer = call(ctx, system, user);
        if (!answer.ok()) return answer.error();
        return le::ModelReply{std::move(answer->content), std::move(answer->model)};
      });
}

// The variable that holds a direct provider's key; never a flag, since the command line of a
// process is visible to every local user.
const char* ProviderKeyVariable(std::string_view provider) {
  if (provider == "gemini") return "GEMINI_API_KEY";
  if (provider == "openai") return "OPENAI_API_KEY";
  if (provider == "anthropic") return "ANTHROPIC_API_KEY";
  if (provider == "openrouter") return "OPENROUTER_API_KEY";
  return nullptr;
}

// The most of a model answer file that is read, as much as a provider's answer may be.
constexpr size_t kMaxModelAnswerBytes = 1 << 20;

int Discover(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err) {
  std::string home, signalsFile, pain, gateway, provider, baseURL, answerFile;
  bool haveHome = false, printDossier = false;
  std::vector<std::string> roots;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--home" || a == "--signals" || a == "--pain") && i + 1 < args.size()) {
      (a == "--home" ? home : a == "--signals" ? signalsFile : pain) = args[++i];
      haveHome = haveHome || a == "--home";
    } else if ((a == "--gateway" || a == "--provider" || a == "--base-url" ||
                a == "--model-answer") &&
               i + 1 < args.size()) {
      (a == "--gateway"    ? gateway
       : a == "--provider" ? provider
       : a == "--base-url" ? baseURL
                           : answerFile) = args[++i];
    } else if (a == "--print-dossier") {
      printDossier = true;
    } else if (a == "--api-key") {
      err << "tessaron-engine: a key is never taken on the command line, where every user of "
             "this computer can read it; set the provider's variable instead\n";
      return 2;
    } else if (a.starts_with("--")) {
      err << kUsage;
      return 2;
    } else {
      roots.push_back(a);
    }
  }
  // One model road at most: the signed gateway, a direct provider named whole, or a file that
  // stands in for the model's answer.
  const bool direct = !provider.empty() || !baseURL.empty();
  const int roads = int(!gateway.empty()) + int(direct) + int(!answerFile.empty());
  const char* keyVariable = ProviderKeyVariable(provider);
  if (roads > 1 || (direct && (baseURL.empty() || keyVariable == nullptr))) {
    err << kUsage;
    return 2;
  }
  std::string apiKey;
  if (direct) {
    apiKey = std::string(core::TrimSpace(core::GetEnv(keyVariable)));
    if (apiKey.empty()) {
      err << core::Format("tessaron-engine: set %s to the %s API key\n", keyVariable, provider);
      return 2;
    }
  }
  le::BrowserSignals signals;
  if (!ReadSignalsOption(signalsFile, in, &signals, err)) return 1;
  signals.UserPainGoal = pain.empty() ? signals.UserPainGoal : pain;

  // The roots are granted, as the program's folder choice would; the default work folders of
  // the home come first, as a discovery run from the interface takes them.
  auto svc = std::make_shared<localfs::Service>();
  std::vector<std::string> runRoots;
  if (haveHome || roots.empty()) runRoots = localfs::DiscoverUserWorkRoots(home);
  for (const auto& r : roots) {
    auto granted = svc->AddRoot(r);
    if (!granted.ok()) {
      err << core::Format("tessaron-engine: %v\n", granted.error());
      return 1;
    }
    runRoots.push_back(*granted);
  }

  le::AnalyzeOptions options;
  options.HomeDir = home;
  // A development run takes no model settings from the environment: the brief is the rules'.
  options.LLMDisableEnv = true;
  std::mutex outMu;
  auto print = [&](const core::Json& j) {
    std::lock_guard<std::mutex> lock(outMu);
    out << core::WriteJsonOrNull(j) << "\n";
    out.flush();
  };
  std::unique_ptr<pilotchat::PilotChat> chat;
  if (!gateway.empty()) {
    auto call = GatewaySynthesisCall(gateway, &chat);
    if (!call.ok()) {
      err << core::Format("tessaron-engine: %v\n", call.error());
      return 1;
    }
    options.LLMCustomCall = std::move(*call);
  } else if (!answerFile.empty()) {
    auto answer = core::ReadFileBounded(answerFile, kMaxModelAnswerBytes);
    if (!answer.ok()) {
      err << core::Format("tessaron-engine: model answer: %v\n", answer.error());
      return 1;
    }
    options.LLMCustomCall = [text = std::move(*answer)](
                                const core::Context&, std::string_view,
                                std::string_view) -> core::Result<le::ModelReply> {
      return le::ModelReply{text, "model-answer-file"};
    };
  } else if (direct) {
    options.LLMProvider = provider;
    options.LLMBaseURL = baseURL;
    options.LLMAPIKey = apiKey;
  }
  if (printDossier) {
    // The dossier is what the model step sends: it prints on its way to whichever road was
    // chosen, a direct provider's included, or to none (the brief then stays the rules').
    std::optional<le::LLMConfig> config;
    if (direct) config = le::resolveLLMConfig(options);
    le::ModelCallFunc road = std::move(options.LLMCustomCall);
    options.LLMCustomCall = [&print, road = std::move(road), config](
                                const core::Context& ctx, std::string_view system,
                                std::string_view user) -> core::Result<le::ModelReply> {
      size_t gap = user.find("\n\n");
      auto dossier = core::ParseJson(gap == std::string_view::npos ? user : user.substr(gap + 2));
      print(core::Json{{"dossier", dossier.ok() ? *dossier : core::Json(std::string(user))}});
      if (road) return road(ctx, system, user);
      if (!config) return core::Error::New("no model road");
      std::shared_ptr<le::HTTPClient> client = le::NewHTTPClient(std::chrono::seconds(55));
      auto content = le::callLLMProvider(ctx, *client, system, user, *config);
      if (!content.ok()) return content.error();
      return le::ModelReply{std::move(*content), config->Model};
    };
    options.LLMAPIKey.clear();
  }
  auto runner = le::NewRunner(svc);
  runner->StartBackgroundWithOptions(
      core::Context(), runRoots, {}, signals, options,
      [&](const le::EngineProgress& p) { print(le::ToJson(p)); }, nullptr);
  le::WaitAnswer got = runner->Wait(core::Context());
  if (!got.found || runner->Progress().Stage != "ready") {
    err << "tessaron-engine: the discovery run did not reach \"ready\"\n";
    return 1;
  }
  print(le::ToJson(got.brief));
  return 0;
}

int Events(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) {
  RunArgs run;
  if (!ParseRunArgs(args, &run) || run.roots.empty() || !run.userEmail.empty() ||
      !run.userName.empty()) {
    err << kUsage;
    return 2;
  }
  localfs::ScanResult scan;
  le::BrowserSignals signals;
  if (!ReadDiscoveryInputs(run, in, &scan, &signals, err)) return 1;
  core::Json list = core::Json::array();
  for (const auto& e : le::BuildDiscoveryEvents(scan, signals))
    list.push_back(tessaron::discovery::ToJson(e));
  out << core::WriteJsonOrNull(list) << "\n";
  return 0;
}

int Tasks(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
          std::ostream& err) {
  RunArgs run;
  if (!ParseRunArgs(args, &run) || run.roots.empty() || !run.userName.empty()) {
    err << kUsage;
    return 2;
  }
  localfs::ScanResult scan;
  le::BrowserSignals signals;
  if (!ReadDiscoveryInputs(run, in, &scan, &signals, err)) return 1;
  le::AnalyzeOptions opts;
  opts.UserEmail = run.userEmail;
  std::vector<tessaron::discovery::DiscoveredTask> tasks =
      le::runHybridOnboardingWithOptions(scan, signals, opts);
  core::Json proposals = core::Json::array();
  for (const auto& p : le::ProposalsFromDiscoveredTasks(tasks, {})) {
    proposals.push_back(le::ToJson(p));
  }
  core::Json result = {{"tasks", tessaron::discovery::ToJson(tasks)}, {"proposals", proposals}};
  out << core::WriteJsonOrNull(result) << "\n";
  return 0;
}

int Cadence(const std::vector<std::string>& rules, std::ostream& out) {
  for (const auto& r : rules) out << le::parseRRuleCadence(r) << "\n";
  return 0;
}

int Main(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
         std::ostream& err) {
  if (args.size() >= 1 && args[0] == "discover") {
    return Discover(std::vector<std::string>(args.begin() + 1, args.end()), in, out, err);
  }
  if (args.size() >= 1 && (args[0] == "events" || args[0] == "tasks")) {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    return args[0] == "events" ? Events(rest, in, out, err) : Tasks(rest, in, out, err);
  }
  if (args.size() >= 2 && args[0] == "cadence") {
    return Cadence(std::vector<std::string>(args.begin() + 1, args.end()), out);
  }
  if (args.size() >= 1 && args[0] == "proposals") {
    return Proposals(std::vector<std::string>(args.begin() + 1, args.end()), in, out, err);
  }
  if (args.size() >= 2 && args[0] == "sheets") {
    return Sheets(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  }
  if (args.size() >= 2 && args[0] == "transcripts") {
    return Transcripts(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  }
  if (args.size() >= 1 && args[0] == "harness") {
    return Harness(std::vector<std::string>(args.begin() + 1, args.end()), in, out, err);
  }
  if (args.size() >= 1 && args[0] == "repos") {
    return Repos(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  }
  if (args.size() == 2 && args[0] == "sanitize") {
    if (args[1] == "-") return Sanitize(in, "stdin", out, err);
    std::ifstream f(args[1], std::ios::binary);
    if (!f) {
      err << core::Format("tessaron-engine: cannot open %q\n", args[1]);
      return 1;
    }
    return Sanitize(f, args[1], out, err);
  }
  if (args.size() >= 2 && args[0] == "url") {
    return Urls(std::vector<std::string>(args.begin() + 1, args.end()), out);
  }
  err << kUsage;
  return 2;
}

}  // namespace tessaron::tools::localengine
