// tessaron-toolradar: the tool radar from the command line, for checks by hand and scripts.
//
//   mine SIGNALS.json [SCAN.json]
//       Mines a batch of harvested signals (the local engine's JSON) and an optional folder scan
//       (local file access's JSON) and prints the evidence per tool with the candidates a fresh
//       radar makes of it.
//   deny TEXT
//       Prints whether the hard denylist holds TEXT as a name and as a domain, with the category.
//   domain URL
//       Prints the host, the bare domain and the tool a URL or host resolves to.
//   apps
//       Lists this computer's installed programs and running processes and the tools they match.
//
// Every answer is one JSON object on standard output. Exit status: 0 done, 1 the operation failed
// (its error on standard error), 2 bad usage.
#include <cstdio>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/files.h"
#include "core/json.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/toolradar/internal.h"
#include "frontend/desktop/toolradar/toolradar.h"

namespace {

namespace core = tessaron::core;
namespace tr = tessaron::toolradar;

constexpr char kUsage[] =
    "usage: tessaron-toolradar mine SIGNALS.json [SCAN.json]\n"
    "       tessaron-toolradar deny TEXT\n"
    "       tessaron-toolradar domain URL\n"
    "       tessaron-toolradar apps\n";

// A signals file or a scan is a harvest's worth of text; far larger is not one.
constexpr size_t kMaxInputBytes = 256 << 20;

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Fail(const core::Error& err) {
  std::fprintf(stderr, "tessaron-toolradar: %s\n", err.text().c_str());
  return 1;
}

int Print(const core::Json& value) {
  std::string text = core::WriteJsonOrNull(value);
  text.push_back('\n');
  std::fputs(text.c_str(), stdout);
  return 0;
}

core::Json orNull(const std::optional<std::string>& s) { return s ? core::Json(*s) : core::Json(); }

core::Json toolOf(const std::optional<tr::ToolDefinition>& d) {
  return d ? core::Json(d->ToolID) : core::Json();
}

int Mine(const std::string& signalsPath, const std::string& scanPath) {
  auto text = core::ReadFile(signalsPath, kMaxInputBytes);
  if (!text.ok()) return Fail(text.error());
  auto signals = tessaron::localengine::ReadBrowserSignals(*text);
  if (!signals.ok()) return Fail(signals.error());
  tessaron::localfs::ScanResult scan;
  if (!scanPath.empty()) {
    auto scanText = core::ReadFile(scanPath, kMaxInputBytes);
    if (!scanText.ok()) return Fail(scanText.error());
    auto j = core::ParseJson(*scanText);
    if (!j.ok()) return Fail(j.error());
    if (core::Error err = tessaron::localfs::FromJson(*j, &scan)) return Fail(err);
  }
  core::Json evidence = core::Json::object();
  for (const auto& [id, e] : tr::MineCrossSourceSignals(*signals, scan, {})) {
    core::Json j = core::Json::object();
    j["meeting_mentions"] = e.MeetingMentions;
    j["email_mentions"] = e.EmailMentions;
    j["sender_domain_hits"] = e.SenderDomainHits;
    j["chat_mentions"] = e.ChatMentions;
    j["file_pattern_hits"] = e.FilePatternHits;
    j["matched_sender_domains"] = e.MatchedSenderDoms;
    evidence[id] = std::move(j);
  }
  auto radar = tr::New(nullptr, nullptr, false, nullptr, 0);
  if (!radar.ok()) return Fail(radar.error());
  if (core::Error err = (*radar)->IngestCrossSourceSignals(*signals, scan, {})) return Fail(err);
  core::Json candidates = core::Json::array();
  for (const auto& c : (*radar)->Candidates(true)) candidates.push_back(tr::ToJson(c));
  return Print(
      core::Json{{"evidence", std::move(evidence)}, {"candidates", std::move(candidates)}});
}

int Deny(std::string_view text) {
  tr::Denial d = tr::IsHardDenied(text);
  tr::Denial dom = tr::IsHardDeniedDomain(text);
  return Print(core::Json{{"text", text},
                          {"denied", d.denied},
                          {"category", d.category},
                          {"domain_denied", dom.denied},
                          {"domain_category", dom.category}});
}

int Domain(std::string_view url) {
  std::string host = tr::extractNormalizedHost(url);
  auto tool = tr::MatchDomain(host);
  auto bare = tr::ExtractBareDomain(url);
  if (!tool && bare) tool = tr::MatchDomain(*bare);
  return Print(core::Json{{"url", url},
                          {"host", host},
                          {"registrable_domain", orNull(tr::stripHostToETLDPlusOne(host))},
                          {"bare_domain", orNull(bare)},
                          {"tool_id", toolOf(tool)}});
}

int Apps() {
  auto snap = tr::platformAppEnumerator()->Enumerate(core::Context::Background());
  if (!snap.ok()) return Fail(snap.error());
  core::Json matched = core::Json::array();
  for (const auto* list : {&snap->InstalledApps, &snap->RunningProcesses}) {
    for (const auto& name : *list) {
      if (auto d = tr::MatchAppName(name)) {
        matched.push_back(core::Json{{"name", name}, {"tool_id", d->ToolID}});
      }
    }
  }
  return Print(core::Json{{"installed_apps", snap->InstalledApps},
                          {"running_processes", snap->RunningProcesses},
                          {"matched", std::move(matched)}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string_view cmd = argv[1];
  if (cmd == "mine" && (argc == 3 || argc == 4)) return Mine(argv[2], argc == 4 ? argv[3] : "");
  if (cmd == "deny" && argc == 3) return Deny(argv[2]);
  if (cmd == "domain" && argc == 3) return Domain(argv[2]);
  if (cmd == "apps" && argc == 2) return Apps();
  return Usage();
}
