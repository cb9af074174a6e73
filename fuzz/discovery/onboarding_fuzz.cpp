// Random activity streams through the onboarding run: it never crashes, returns at most top_k
// tasks, each "ACTIVE" with a finite score that reaches the minimum, best first, and gives the
// same answer twice for the same input.
//
// The bytes are read as a small policy header and then events of six bytes each, drawn from a
// few people, ids, words and files, so that the engine's links, merges, preparations and
// orphan inputs actually meet; now and then a time jumps by centuries.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/platform/discovery/discovery.h"
#include "core/format.h"
#include "core/json.h"
#include "core/time.h"

namespace {

namespace d = tessaron::discovery;
namespace core = tessaron::core;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

const char* const kUser = "me@corp.example";
const char* const kPeople[] = {"ann@client.example", "bob@client.example", "cy@other.example",
                               "dee@corp.example",   "eve@gmail.com",      "noreply@bot.example"};
const char* const kWords[] = {"budget", "report",   "invoice", "review",
                              "plan",   "steering", "figures", "launch"};
const char* const kKinds[] = {"email_in",     "email_out",       "chat_in",       "chat_out",
                              "meeting",      "calendar",        "file_read",     "file_save",
                              "chrome_visit", "chrome_download", "browser_write", "git_push",
                              "other"};

d::RawEvent Event(Reader& r, int64_t index, core::Time& clock) {
  const uint8_t kind = r.Next(), gap = r.Next(), who = r.Next(), what = r.Next(), flags = r.Next(),
                extra = r.Next();
  if (gap == 0xff) {
    // A jump far into the past or the future: the engine's clock is the events'.
    clock = core::FromUnixSeconds((extra & 1) ? -7'000'000'000 : 7'000'000'000);
  } else {
    clock += std::chrono::minutes(gap < 200 ? gap : (gap - 199) * 1440);
  }
  d::RawEvent e;
  e.Kind = kKinds[kind % 13];
  e.ID = (flags & 0x80) ? std::string() : core::Format("e%d", (flags & 0x40) ? index % 7 : index);
  e.Timestamp = clock;
  std::string person = kPeople[who % 6];
  std::string other = kPeople[(who / 6) % 6];
  std::string id = core::Format("ABC-%d", 100 + what % 5);
  std::string subject = std::string(kWords[what % 8]) + " " + kWords[(what / 8) % 8] + " " +
                        kWords[(extra / 8) % 8] + " " + kWords[extra % 8] + " " +
                        kWords[(who / 36) % 8];
  if (flags & 1) subject += " " + id;
  bool out = e.Kind == "email_out" || e.Kind == "chat_out";
  e.Sender = out ? kUser : person;
  e.Recipients = out ? std::vector<std::string>{person} : std::vector<std::string>{kUser};
  if (flags & 2) e.Recipients.push_back(other);
  e.Subject = subject;
  e.Snippet = kWords[extra % 8];
  if (flags & 4) e.ThreadID = core::Format("t%d", what % 3);
  if (flags & 8) e.Attachments = {core::Format("%s-%d.pdf", kWords[what % 8], extra % 3)};
  e.Path = core::Format("/docs/%s%s.xlsx", kWords[what % 8], (flags & 1) ? " ABC-101" : "");
  e.Filename = core::Format("%s_%d.pdf", kWords[extra % 8], what % 4);
  e.URL = (flags & 16) ? "https://tracker.example/browse/" + id + "/submit"
                       : "https://wiki.corp.example/" + std::string(kWords[extra % 8]);
  e.TrustedClick = flags & 32;
  e.Title = subject;
  e.Repo = "corp/app";
  e.Branch = "feature/" + id;
  if (e.Kind == "calendar" || e.Kind == "meeting") {
    e.Attendees = {kUser, person, other};
    e.Organizer = other;
    if (flags & 16) {
      e.SeriesID = core::Format("s%d", what % 2);
      e.RRule = (flags & 32) ? "FREQ=WEEKLY" : "FREQ=DAILY";
    }
    e.EndTime = (extra & 2) ? core::Time{} : clock + std::chrono::minutes(extra % 90);
  }
  if (e.Kind == "browser_write") e.ExtractedFacts = {d::Fact{"id", id}};
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  d::Policy p = d::DefaultPolicy();
  const uint8_t knobs = r.Next(), topK = r.Next(), recent = r.Next();
  p.Onboard.EnableOrphanInput = knobs & 1;
  p.Onboard.AllowRRuleSingle = knobs & 2;
  if (knobs & 4) p.Onboard.MinOnboardScore = 0.05;  // let weak clusters through as well
  if (knobs & 8) p.Onboard.MinEpisodes = 1;
  p.Onboard.TopK = topK % 24;  // 0 and 21 to 23 are out of range: the default applies
  p.Onboard.MaxRecentEvents = recent % 8 == 0 ? 0 : recent;
  const int64_t wantTop = d::Validate(p) ? d::DefaultPolicy().Onboard.TopK : p.Onboard.TopK;
  const double minScore =
      d::Validate(p) ? d::DefaultPolicy().Onboard.MinOnboardScore : p.Onboard.MinOnboardScore;

  std::vector<d::RawEvent> events;
  core::Time clock = core::FromUnixSeconds(1'700'000'000);
  for (int64_t i = 0; r.n >= 6 && i < 400; ++i) events.push_back(Event(r, i, clock));

  std::vector<d::DiscoveredTask> tasks = d::RunOnboarding(events, kUser, p);
  Check(static_cast<int64_t>(tasks.size()) <= wantTop);
  for (size_t i = 0; i < tasks.size(); ++i) {
    Check(tasks[i].State == "ACTIVE");
    Check(std::isfinite(tasks[i].OnboardScore) && tasks[i].OnboardScore >= minScore);
    Check(tasks[i].EpisodeCount >= 1);
    if (i > 0) Check(tasks[i].OnboardScore <= tasks[i - 1].OnboardScore + 1e-12);
  }
  auto first = core::WriteJson(d::ToJson(tasks));
  Check(first.ok());
  auto second = core::WriteJson(d::ToJson(d::RunOnboarding(events, kUser, p)));
  Check(second.ok() && second.value() == first.value());
  return 0;
}
