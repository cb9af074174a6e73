// A synthetic activity history for the package's tests and benchmarks: working days of mail,
// chat, meetings, calendar entries, visits, downloads, saved files and pushes, with a handful of
// recurring tasks woven into everyday noise. Deterministic for a seed; event ids are unique.
//
// Not part of the package's surface: only tests, benchmarks and fuzz targets include it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "backend/platform/discovery/events.h"
#include "core/format.h"
#include "core/time.h"

namespace tessaron::discovery::synthetic {

inline constexpr const char* kUser = "me@corp.example";

struct Options {
  int64_t days = 365;         // length of the history
  int64_t eventsPerDay = 70;  // on average, over all days
  uint64_t seed = 1;
  core::Time start = core::FromUnixSeconds(1'704'067'200);  // 2024-01-01T00:00:00Z
};

class Generator {
 public:
  explicit Generator(Options o) : o_(o), rng_(o.seed) {}

  std::vector<RawEvent> Run() {
    const int64_t total = o_.days * o_.eventsPerDay;
    out_.reserve(static_cast<size_t>(total) + 64);
    for (int64_t day = 0; day < o_.days && static_cast<int64_t>(out_.size()) < total; ++day) {
      const bool workday = (day + 1) % 7 < 5;  // 2024-01-01 was a Monday
      const int64_t budget = std::min<int64_t>(
          total - static_cast<int64_t>(out_.size()),
          workday ? o_.eventsPerDay * 7 / 5 : std::max<int64_t>(1, o_.eventsPerDay / 10));
      size_t before = out_.size();
      if (workday) Recurring(day);
      while (static_cast<int64_t>(out_.size() - before) < budget) Noise(day);
    }
    if (static_cast<int64_t>(out_.size()) > total) out_.resize(static_cast<size_t>(total));
    return std::move(out_);
  }

 private:
  core::Time At(int64_t day, double hour) {
    return o_.start + std::chrono::nanoseconds(static_cast<int64_t>((day * 24 + hour) * 3.6e12));
  }
  double Uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }
  int64_t Pick(int64_t n) { return std::uniform_int_distribution<int64_t>(0, n - 1)(rng_); }
  std::string Person(int64_t i) {
    static const char* const kDomains[] = {"acme.example",     "globex.example", "initech.example",
                                           "umbrella.example", "hooli.example",  "corp.example",
                                           "corp.example",     "gmail.com"};
    return core::Format("p%d@%s", i, kDomains[i % 8]);
  }
  // A common work word now and then, else one of 20,736 made-up words of four syllables, so
  // that unrelated messages share about as few words as real ones do.
  std::string Word() {
    if (Pick(10) >= 3) {
      static const char* const kSyl[] = {"ba", "do", "ki", "lu", "mo", "na",
                                         "pi", "ru", "ta", "vo", "zu", "go"};
      int64_t w = Pick(12 * 12 * 12 * 12);
      std::string s;
      for (int i = 0; i < 4; ++i, w /= 12) s += kSyl[w % 12];
      return s;
    }
    static const char* const kWords[] = {
        "budget",  "forecast", "roadmap",   "contract", "invoice", "renewal",
        "hiring",  "launch",   "pricing",   "vendor",   "audit",   "security",
        "design",  "release",  "migration", "training", "offsite", "customer",
        "partner", "metrics",  "quality",   "support",  "backlog", "planning"};
    return kWords[Pick(24)];
  }
  std::string Sentence(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) s += (i ? " " : "") + Word();
    return s;
  }
  RawEvent& Add(std::string kind, core::Time t) {
    RawEvent e;
    e.ID = core::Format("e%d", next_++);
    e.Kind = std::move(kind);
    e.Timestamp = t;
    out_.push_back(std::move(e));
    return out_.back();
  }

  void Recurring(int64_t day) {
    const int64_t weekday = (day + 1) % 7;
    const int64_t week = day / 7;
    // A weekly status report, asked for on Monday morning and sent back within the hour.
    if (weekday == 1) {
      std::string thread = core::Format("status-%d", week);
      RawEvent& in = Add("email_in", At(day, 9.0));
      in.Sender = "boss@corp.example";
      in.Recipients = {kUser};
      in.Subject = "Weekly status report please";
      in.ThreadID = thread;
      Add("chrome_visit", At(day, 9.2)).URL = "https://dash.corp.example/team/metrics";
      RawEvent& dl = Add("chrome_download", At(day, 9.3));
      dl.Filename = core::Format("status-export-%d.xlsx", week);
      dl.SourceURL = "https://dash.corp.example/export";
      Add("file_save", At(day, 9.6)).Path = "/home/me/reports/weekly-status.xlsx";
      RawEvent& out = Add("email_out", At(day, 9.7));
      out.Sender = kUser;
      out.Recipients = {"boss@corp.example"};
      out.Subject = "Re: Weekly status report please";
      out.ThreadID = thread;
      out.Attachments = {"weekly-status.xlsx"};
    }
    // Invoices from clients, checked in the CRM and answered with the filed copy.
    if (Pick(5) < 3) {
      const int64_t client = Pick(5);
      std::string id = core::Format("INV-%d", 10000 + next_);
      std::string thread = "inv-" + id;
      double h = Uniform(10, 15);
      RawEvent& in = Add("email_in", At(day, h));
      in.Sender = Person(client * 8);
      in.Recipients = {kUser};
      in.Subject = "Invoice " + id + " for approval";
      in.Snippet = "Please approve the attached invoice";
      in.ThreadID = thread;
      in.Attachments = {id + ".pdf"};
      Add("chrome_visit", At(day, h + 0.3)).URL = "https://crm.example/invoices/" + id;
      Add("file_save", At(day, h + 0.5)).Path = "/home/me/invoices/" + id + ".pdf";
      RawEvent& out = Add("email_out", At(day, h + 0.6));
      out.Sender = kUser;
      out.Recipients = {in.Sender};
      out.Subject = "Re: Invoice " + id + " for approval";
      out.ThreadID = thread;
      out.Attachments = {id + "-approved.pdf"};
    }
    // Preparation for the weekly steering committee on Thursday.
    if (weekday == 4) {
      RawEvent& out = Add("email_out", At(day, 12.5));
      out.Sender = kUser;
      out.Recipients = {"cfo@corp.example", "coo@corp.example"};
      out.Subject = "Steering committee pack";
      out.Attachments = {"steering-pack.pptx"};
      RawEvent& cal = Add("calendar", At(day, 14));
      cal.EndTime = At(day, 15);
      cal.Title = "Steering committee";
      cal.SeriesID = "steering";
      cal.RRule = "FREQ=WEEKLY;BYDAY=TH";
      cal.Organizer = "cfo@corp.example";
      cal.Attendees = {kUser, "cfo@corp.example", "coo@corp.example"};
    }
    // Feature work pushed most days after a look at the build.
    if (Pick(3) < 2) {
      std::string ticket = core::Format("ABC-%d", 1000 + Pick(400));
      double h = Uniform(11, 17);
      Add("chrome_visit", At(day, h)).URL = "https://ci.corp.example/builds/" + ticket;
      RawEvent& push = Add("git_push", At(day, h + 0.1));
      push.Repo = "corp/app";
      push.Branch = "feature/" + ticket;
      push.Subject = "Work on " + ticket;
    }
    // A client call now and then, followed up with the notes.
    if (Pick(4) == 0) {
      const int64_t client = Pick(5);
      std::vector<std::string> people = {Person(client * 8), Person(client * 8 + 1)};
      RawEvent& cal = Add("calendar", At(day, 15.5));
      cal.EndTime = At(day, 16);
      cal.Title = "Call with " + std::string(people[0]);
      cal.Organizer = kUser;
      cal.Attendees = {kUser, people[0], people[1]};
      RawEvent& out = Add("email_out", At(day, 16.4));
      out.Sender = kUser;
      out.Recipients = people;
      out.Subject = "Notes from our call " + Sentence(3);
      out.Snippet = Sentence(8);
    }
  }

  void Noise(int64_t day) {
    double h = Uniform(7.5, 19);
    switch (Pick(10)) {
      case 0: {
        RawEvent& e = Add("email_in", At(day, h));
        e.Sender = Pick(3) == 0 ? "newsletter@news.example" : Person(Pick(40));
        e.Recipients = {kUser};
        e.Subject = Sentence(4);
        e.Snippet = Sentence(10);
        break;
      }
      case 1: {
        RawEvent& e = Add("chat_in", At(day, h));
        e.Sender = Person(Pick(40));
        e.Recipients = {kUser};
        e.Subject = Sentence(3);
        e.Channel = "general";
        break;
      }
      case 2: {
        RawEvent& e = Add("chat_out", At(day, h));
        e.Sender = kUser;
        e.Recipients = {Person(Pick(40))};
        e.Subject = Sentence(2);
        break;
      }
      case 3: {
        RawEvent& e = Add("email_out", At(day, h));
        e.Sender = kUser;
        e.Recipients = {Person(Pick(40))};
        e.Subject = Sentence(5);
        e.Snippet = Sentence(12);
        break;
      }
      case 4:
      case 5:
      case 6:
        Add("chrome_visit", At(day, h)).URL =
            core::Format("https://wiki.corp.example/%s/page-%d", Word(), Pick(50));
        break;
      case 7:
        Add("file_read", At(day, h)).Path =
            core::Format("/home/me/docs/%s-%d.docx", Word(), Pick(30));
        break;
      case 8: {
        RawEvent& e = Add("chrome_download", At(day, h));
        e.Filename = core::Format("%s-%d.pdf", Word(), Pick(100));
        e.SourceURL = "https://files.example/d/" + Word();
        break;
      }
      default: {
        RawEvent& e = Add("meeting", At(day, h));
        e.Title = Sentence(3);
        e.Organizer = Person(Pick(40));
        e.Attendees = {kUser, Person(Pick(40))};
        break;
      }
    }
  }

  Options o_;
  std::mt19937_64 rng_;
  std::vector<RawEvent> out_;
  int64_t next_ = 1;
};

inline std::vector<RawEvent> Generate(Options o) { return Generator(o).Run(); }

// An endless stream in time order for a long-running engine, one event at a time, whose live
// set stays level: every event lands in the working sets and leaves them again, inputs carry
// fresh ids that nothing answers, most outputs are short chats, about one event in a hundred is
// a one-off message on topics drawn from a large vocabulary (its candidate cluster is pruned
// after five to six weeks), and three tasks recur weekly, so what the clusters keep grows
// slowly.
class Stream {
 public:
  Stream(int64_t eventsPerDay, uint64_t seed, core::Time start = Options{}.start)
      : perDay_(eventsPerDay), rng_(seed), start_(start) {}

  RawEvent Next() {
    while (next_ >= day_.size()) FillDay();
    return std::move(day_[next_++]);
  }

 private:
  int64_t Pick(int64_t n) { return std::uniform_int_distribution<int64_t>(0, n - 1)(rng_); }
  core::Time At(double hour) {
    return start_ + std::chrono::nanoseconds(static_cast<int64_t>((day * 24 + hour) * 3.6e12));
  }
  std::string Person(int64_t i) { return core::Format("p%d@d%d.example", i, i % 20); }
  // One of 20,736 made-up words of four syllables.
  std::string Word() {
    static const char* const kSyl[] = {"ba", "do", "ki", "lu", "mo", "na",
                                       "pi", "ru", "ta", "vo", "zu", "go"};
    int64_t w = Pick(12 * 12 * 12 * 12);
    std::string s;
    for (int i = 0; i < 4; ++i, w /= 12) s += kSyl[w % 12];
    return s;
  }
  std::string Words(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + Word();
    return s;
  }
  RawEvent& Add(std::string kind, double hour) {
    RawEvent e;
    e.ID = core::Format("s%d", ++id_);
    e.Kind = std::move(kind);
    e.Timestamp = At(hour);
    day_.push_back(std::move(e));
    return day_.back();
  }

  void FillDay() {
    day_.clear();
    next_ = 0;
    const int64_t weekday = (day + 1) % 7;
    // The recurring work: a weekly release push, a weekly report with its export and a
    // weekly preparation.
    if (weekday == 3) {
      RawEvent& push = Add("git_push", 17);
      push.Repo = "corp/app";
      push.Branch = core::Format("feature/ABC-%d", 1000 + day % 300);
    }
    if (weekday == 1) {
      Add("chrome_download", 9.3).Filename = "status-export.xlsx";
      RawEvent& out = Add("email_out", 9.5);
      out.Sender = kUser;
      out.Recipients = {"boss@corp.example"};
      out.Subject = "Weekly status";
      out.Attachments = {"weekly-status.xlsx"};
    }
    if (weekday == 4) {
      RawEvent& out = Add("email_out", 12.5);
      out.Sender = kUser;
      out.Recipients = {"cfo@corp.example", "coo@corp.example"};
      out.Subject = "Steering committee pack";
      out.Attachments = {"steering-pack.pptx"};
      RawEvent& cal = Add("calendar", 14);
      cal.EndTime = At(15);
      cal.Title = "Steering committee";
      cal.SeriesID = "steering";
      cal.RRule = "FREQ=WEEKLY";
      cal.Attendees = {kUser, "cfo@corp.example", "coo@corp.example"};
    }
    const int64_t n = std::max<int64_t>(1, perDay_ - static_cast<int64_t>(day_.size()));
    for (int64_t i = 0; i < n; ++i) {
      double h = 7 + 12.0 * static_cast<double>(i) / static_cast<double>(n);
      int64_t r = Pick(100);
      if (r < 35) {
        Add("chrome_visit", h).URL =
            core::Format("https://wiki.corp.example/space-%d/page-%d", Pick(40), Pick(500));
      } else if (r < 50) {
        Add("file_read", h).Path = core::Format("/home/me/docs/doc-%d.docx", Pick(300));
      } else if (r < 65) {
        // Requests with fresh ids come from people the user never writes to, so no reply links
        // to them and their ids stay out of the user's own messages.
        RawEvent& e = Add("email_in", h);
        bool request = Pick(3) == 0;
        e.Sender = Person(request ? 200 + Pick(200) : Pick(200));
        e.Recipients = {kUser};
        e.Subject = Words(5);
        if (request) e.Subject += core::Format(" REQ-%d", 100000 + id_);
        e.Snippet = Words(8);
      } else if (r < 75) {
        RawEvent& e = Add("chat_in", h);
        e.Sender = Person(Pick(200));
        e.Recipients = {kUser};
        e.Subject = Words(3);
      } else if (r < 92) {
        RawEvent& e = Add("chat_out", h);
        e.Sender = kUser;
        e.Recipients = {Person(Pick(200))};
        e.Subject = Words(2);
      } else if (r < 93) {
        RawEvent& e = Add("email_out", h);
        e.Sender = kUser;
        e.Recipients = {Person(Pick(200))};
        e.Subject = Words(4);
        e.Snippet = Words(4);
      } else if (r < 95) {
        // Meetings with colleagues whom the stream's messages do not go to, so that they are
        // remembered for follow-ups that never come.
        RawEvent& e = Add("calendar", h);
        e.EndTime = At(h + 0.5);
        e.Title = Words(3);
        e.Attendees = {kUser, core::Format("c%d@corp.example", Pick(30)),
                       core::Format("c%d@corp.example", Pick(30))};
      } else {
        RawEvent& e = Add("meeting", h);
        e.Title = Words(3);
        e.Organizer = Person(Pick(200));
        e.Attendees = {kUser, e.Organizer};
      }
    }
    std::stable_sort(day_.begin(), day_.end(), [](const RawEvent& a, const RawEvent& b) {
      return a.Timestamp < b.Timestamp;
    });
    ++day;
  }

  int64_t perDay_;
  std::mt19937_64 rng_;
  core::Time start_;
  std::vector<RawEvent> day_;
  size_t next_ = 0;
  int64_t id_ = 0;

 public:
  int64_t day = 0;  // days generated so far
};

}  // namespace tessaron::discovery::synthetic
