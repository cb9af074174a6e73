// tessaron-schedule: the chat schedule of one request, without a backend, for checks by hand.
//
//   tessaron-schedule [--now RFC3339] 'JSON'
//
// Prints one JSON line: the definition, the summary, the next run (RFC 3339 with the zone's
// offset), the next-run label and the first run's key; or {"error": <the refusal>} and exit
// status 1. The present time is the computer's unless --now names one.
#include <absl/time/time.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "backend/grpccall/grpccall.h"
#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/workflows/schedule.h"

using namespace tessaron;

namespace {

int usage() {
  std::fprintf(stderr, "usage: tessaron-schedule [--now RFC3339] JSON\n");
  return 2;
}

int fail(const std::string& text) {
  core::Json j = {{"error", text}};
  std::cout << core::WriteJsonOrNull(j) << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  core::Time now = core::SystemClock().Now();
  std::string request;
  bool haveRequest = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--now") {
      if (i + 1 >= argc) return usage();
      auto t = core::ParseRFC3339(argv[++i]);
      if (!t.ok()) return fail(t.error().text());
      now = *t;
    } else if (!haveRequest) {
      request = a;
      haveRequest = true;
    } else {
      return usage();
    }
  }
  if (!haveRequest) return usage();

  auto r = workflows::DecodeWorkflowsRequest(request);
  if (!r.ok()) return fail(r.error().text());
  auto schedule = workflows::chatScheduleFor(now, *r);
  if (!schedule.ok()) {
    auto status = grpccall::StatusOf(schedule.error());
    return fail(status ? status->error_message() : schedule.error().text());
  }
  auto definition = core::ParseJson(schedule->Definition);
  if (!definition.ok()) return fail(definition.error().text());
  core::Json out = core::Json::object();
  out["definition"] = *definition;
  out["summary"] = schedule->Summary;
  out["next_run"] =
      absl::FormatTime("%Y-%m-%dT%H:%M:%S%Ez", absl::FromChrono(schedule->Next), schedule->Zone);
  out["next_run_label"] = workflows::nextRunLabel(schedule->Next, schedule->Zone);
  out["first_run_key"] = workflows::runNowRequestID(r->RequestID);
  std::cout << core::WriteJsonOrNull(out) << "\n";
  return 0;
}
