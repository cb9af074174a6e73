// tessaron-onboarding: onboarding ingest by hand.
//
//   tessaron-onboarding rows --kind K --provider P [--title T] [--origin URL] ROWS.json
//   tessaron-onboarding upload BATCH.json --base URL --token-file F
//   tessaron-onboarding sync ORIGIN [--fireflies URL] [--gmail URL] [--slack URL] [--upload URL]
//                            [--token-file F]
//   tessaron-onboarding pull fireflies|gmail|graph|slack|env [--base URL]
//
// pull runs one service API pull with the credentials of the environment (FIREFLIES_API_KEY,
// GMAIL_ACCESS_TOKEN_A and _B, M365_ACCESS_TOKEN or OUTLOOK_ACCESS_TOKEN, SLACK_BOT_TOKEN) and
// prints what it gave as JSON; --base stands for the service's public address. "env" is the
// collection a discovery run makes, with nothing held yet.
//
// rows reads one page's rows as the browser extension answers an observe command (the answer
// object, or just its list of rows) and prints the meetings, e-mails and chat messages a site
// sync would keep of them, as JSON. The title stands for the page's when the answer has none.
//
// upload offers one batch file to the backend at URL, as a finished site sync does, and prints
// the upload mode ("backend", "queued_local" or "local_only"). The bearer token is read from F,
// never taken as an argument, where every user of the machine could read it.
//
// sync runs one site sync of ORIGIN to its end in the program's own App, started without a
// display (its browser connector, local search and local engine as the program has them), with
// the given addresses in place of the services' public ones, uploading to URL when given (with
// F's token as the sign-in), and prints every status record as a JSON line. The batch file is
// copied into the current folder, since the program deletes its own copy as it stops. It exits
// 0 when the last record is "ready".
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/browserconnector/worksites.h"
#include "frontend/desktop/localenv/localenv.h"
#include "frontend/desktop/onboarding/batch.h"
#include "frontend/desktop/onboarding/env_signals.h"
#include "frontend/desktop/onboarding/extract.h"
#include "frontend/desktop/onboarding/pull_fireflies.h"
#include "frontend/desktop/onboarding/pull_gmail.h"
#include "frontend/desktop/onboarding/pull_graph.h"
#include "frontend/desktop/onboarding/pull_slack.h"
#include "frontend/desktop/onboarding/rows.h"
#include "frontend/desktop/onboarding/worker.h"
#include "tools/onboarding/appsync.h"

namespace core = tessaron::core;
namespace ob = tessaron::onboarding;

namespace {

constexpr size_t kMaxBatchBytes = 256u << 20;
constexpr size_t kMaxTokenBytes = 64u << 10;
// A page's answer is at most what the broker lets through from the extension.
constexpr size_t kMaxRowsBytes = 16u << 20;

int usage() {
  std::fputs(
      "usage: tessaron-onboarding rows --kind K --provider P [--title T] [--origin URL] "
      "ROWS.json\n"
      "       tessaron-onboarding upload BATCH.json --base URL --token-file F\n"
      "       tessaron-onboarding sync ORIGIN [--fireflies URL] [--gmail URL] [--slack URL]\n"
      "                                [--upload URL] [--token-file F]\n"
      "       tessaron-onboarding pull fireflies|gmail|graph|slack|env [--base URL]\n",
      stderr);
  return 2;
}

int rows(const std::vector<std::string>& args) {
  std::string rowsPath, kind, provider, title, origin;
  bool titleGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--kind" && i + 1 < args.size()) {
      kind = args[++i];
    } else if (args[i] == "--provider" && i + 1 < args.size()) {
      provider = args[++i];
    } else if (args[i] == "--title" && i + 1 < args.size()) {
      title = args[++i];
      titleGiven = true;
    } else if (args[i] == "--origin" && i + 1 < args.size()) {
      origin = args[++i];
    } else if (!args[i].empty() && args[i][0] != '-' && rowsPath.empty()) {
      rowsPath = args[i];
    } else {
      return usage();
    }
  }
  if (rowsPath.empty() || kind.empty() || provider.empty()) return usage();

  auto text = core::ReadFileBounded(rowsPath, kMaxRowsBytes);
  if (!text.ok()) {
    std::fprintf(stderr, "tessaron-onboarding: %s\n", text.error().text().c_str());
    return 1;
  }
  // A bare list of rows is read as the answer holding it.
  std::string body = *text;
  std::string_view lead = core::TrimSpace(body);
  if (!lead.empty() && lead.front() == '[') body = "{\"rows\":" + body + "}";
  auto answer = ob::decodeObserveResponse(body);
  if (!answer.ok()) {
    std::fprintf(stderr, "tessaron-onboarding: %s: %s\n", rowsPath.c_str(),
                 answer.error().text().c_str());
    return 1;
  }
  std::string host, label = provider;
  if (!origin.empty()) {
    tessaron::browserconnector::WorkSite site =
        tessaron::browserconnector::classifyWorkSiteOrigin(origin);
    if (!site.ok) {
      std::fprintf(stderr, "tessaron-onboarding: %s is not a work site's https origin\n",
                   origin.c_str());
      return 1;
    }
    origin = site.Origin;
    host = site.Host;
    if (!site.DisplayName.empty()) label = site.DisplayName;
  }
  std::string pageTitle = answer->title.empty() || titleGiven ? title : answer->title;
  ob::StructuredSiteRows got = ob::parseStructuredSiteRows(
      origin, host, kind, provider, label, "", pageTitle, answer->rows, core::SystemClock().Now());
  core::Json out = core::Json::object();
  out["ok"] = got.ok;
  auto list = [](const auto& items) {
    core::Json a = core::Json::array();
    for (const auto& item : items) a.push_back(tessaron::localengine::ToJson(item));
    return a;
  };
  out["meetings"] = list(got.signals.meetings);
  out["emails"] = list(got.signals.emails);
  out["chats"] = list(got.signals.chats);
  std::printf("%s\n", core::WriteJsonOrNull(out, {.escape_html = false, .indent = 2}).c_str());
  return 0;
}

core::Result<std::string> readToken(const std::string& file) {
  auto token = core::ReadFileBounded(file, kMaxTokenBytes);
  if (!token.ok()) return token.error();
  return std::string(core::Trim(*token, " \t\r\n"));
}

int upload(const std::vector<std::string>& args) {
  std::string batchPath, base, tokenFile;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--base" && i + 1 < args.size()) {
      base = args[++i];
    } else if (args[i] == "--token-file" && i + 1 < args.size()) {
      tokenFile = args[++i];
    } else if (!args[i].empty() && args[i][0] != '-' && batchPath.empty()) {
      batchPath = args[i];
    } else {
      return usage();
    }
  }
  if (batchPath.empty() || base.empty() || tokenFile.empty()) return usage();

  auto text = core::ReadFileBounded(batchPath, kMaxBatchBytes);
  if (!text.ok()) {
    std::fprintf(stderr, "tessaron-onboarding: %s\n", text.error().text().c_str());
    return 1;
  }
  auto batch = ob::decodeSiteSyncBatch(*text);
  if (!batch.ok()) {
    std::fprintf(stderr, "tessaron-onboarding: %s: %s\n", batchPath.c_str(),
                 batch.error().text().c_str());
    return 1;
  }
  auto token = readToken(tokenFile);
  if (!token.ok()) {
    std::fprintf(stderr, "tessaron-onboarding: %s\n", token.error().text().c_str());
    return 1;
  }
  std::string bearer = *token;

  ob::Settings s;
  s.httpBase = base;
  s.token = [bearer](const core::Context&) -> core::Result<std::string> { return bearer; };
  ob::setSettings(s);
  tessaron::browserconnector::SiteSyncStatus record;
  ob::UploadResult got = ob::uploadSiteSyncBatch(core::Context::Background(), ob::BatchDeps{},
                                                 batch->Origin, &record, "", *batch);
  std::printf("%s\n", got.mode.c_str());
  return 0;
}

int sync(const std::vector<std::string>& args) {
  std::string origin, base, tokenFile, fireflies, gmail, slack;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--fireflies" && i + 1 < args.size()) {
      fireflies = args[++i];
    } else if (args[i] == "--gmail" && i + 1 < args.size()) {
      gmail = args[++i];
    } else if (args[i] == "--slack" && i + 1 < args.size()) {
      slack = args[++i];
    } else if (args[i] == "--upload" && i + 1 < args.size()) {
      base = args[++i];
    } else if (args[i] == "--token-file" && i + 1 < args.size()) {
      tokenFile = args[++i];
    } else if (!args[i].empty() && args[i][0] != '-' && origin.empty()) {
      origin = args[i];
    } else {
      return usage();
    }
  }
  if (origin.empty()) return usage();

  ob::Settings s;
  s.httpBase = base;
  s.firefliesAPIURL = fireflies;
  s.gmailAPIURL = gmail;
  s.slackAPIURL = slack;
  if (!tokenFile.empty()) {
    auto token = readToken(tokenFile);
    if (!token.ok()) {
      std::fprintf(stderr, "tessaron-onboarding: %s\n", token.error().text().c_str());
      return 1;
    }
    // The token stands for a signed-in session: the upload is sent with it.
    s.token = [bearer = *token](const core::Context&) -> core::Result<std::string> {
      return bearer;
    };
  }
  ob::setSettings(s);
  return ob::driver::RunAppSiteSync(origin, ".", ob::siteSyncLimit() + std::chrono::seconds(10),
                                    std::cout, std::cerr);
}

template <typename T>
core::Json jsonList(const std::vector<T>& items) {
  core::Json a = core::Json::array();
  for (const T& item : items) a.push_back(tessaron::localengine::ToJson(item));
  return a;
}

int pull(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string service = args[0];
  std::string base;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--base" && i + 1 < args.size()) {
      base = args[++i];
    } else {
      return usage();
    }
  }
  // The credentials as the program reads them: the environment, with the local .env file's.
  tessaron::localenv::loadLocalEnv();
  // A pull without its credential asks nothing; say where the credential goes.
  const std::vector<std::pair<std::string, std::vector<const char*>>> credentials = {
      {"fireflies", {"FIREFLIES_API_KEY"}},
      {"gmail", {"GMAIL_ACCESS_TOKEN_A", "GMAIL_ACCESS_TOKEN_B"}},
      {"graph", {"M365_ACCESS_TOKEN", "OUTLOOK_ACCESS_TOKEN"}},
      {"slack", {"SLACK_BOT_TOKEN"}},
  };
  for (const auto& [name, vars] : credentials) {
    if (name != service) continue;
    bool any = false;
    for (const char* v : vars) any = any || !core::TrimSpace(core::GetEnv(v)).empty();
    if (!any) {
      std::string where = vars[0];
      if (vars.size() > 1) where += std::string(" or ") + vars[1];
      std::fprintf(stderr,
                   "tessaron-onboarding: no %s credential: put it in the environment as %s "
                   "(or in the .env file the program reads); nothing was asked\n",
                   name.c_str(), where.c_str());
    }
  }
  ob::Settings s;
  if (service == "fireflies") s.firefliesAPIURL = base;
  if (service == "gmail") s.gmailAPIURL = base;
  if (service == "slack") s.slackAPIURL = base;
  ob::setSettings(s);
  const core::Context ctx = core::Context::Background();
  core::Json out = core::Json::object();
  if (service == "fireflies") {
    auto got = ob::fetchFirefliesAPIMeetings(ctx, ob::kFirefliesWebOrigin);
    if (!got.ok()) {
      std::fprintf(stderr, "tessaron-onboarding: %s\n", got.error().text().c_str());
      return 1;
    }
    out["meetings"] = jsonList(*got);
  } else if (service == "gmail") {
    out["emails"] = jsonList(ob::fetchGmailAPIMessages(ctx));
  } else if (service == "graph") {
    out["emails"] = jsonList(
        base.empty() ? ob::fetchM365APISentMessages(ctx)
                     : ob::fetchM365SentEmailSignals(ctx, {}, base, ob::m365AccessToken(), {}));
  } else if (service == "slack") {
    out["chats"] = jsonList(ob::fetchSlackAPIMessages(ctx));
  } else if (service == "env" && base.empty()) {
    out = tessaron::localengine::ToJson(
        ob::collectEnvAPISignals(ctx, tessaron::localengine::BrowserSignals{}));
  } else {
    return usage();
  }
  std::printf("%s\n", core::WriteJsonOrNull(out, {.escape_html = false, .indent = 2}).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string_view command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "rows") return rows(args);
  if (command == "upload") return upload(args);
  if (command == "sync") return sync(args);
  if (command == "pull") return pull(args);
  return usage();
}
