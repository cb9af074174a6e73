// The desktop measures a voice fingerprint over the sent mail it harvests and strips quoted
// history from every thread message it shows the model; these keep both affordable.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "backend/platform/emaildraft/quoted.h"
#include "backend/platform/emaildraft/voice.h"

namespace {

namespace ed = tessaron::emaildraft;

// Level d is prefixed with d '>' marks and a space, and ends with the attribution line that
// introduces the next level. Level 0 has no prefix and reads as unquoted text; at depth 40 the
// deepest lines carry 39 marks.
std::string QuotedHistory(int depth) {
  std::string body;
  for (int d = 0; d < depth; ++d) {
    std::string prefix(static_cast<size_t>(d), '>');
    if (!prefix.empty()) prefix += ' ';
    body += prefix + "Thanks for the update on the rollout, we'll review the numbers today.\n";
    body += prefix + "\n" + prefix + "On Mon, Mar 3, 2025 at 10:00 AM Person " + std::to_string(d) +
            " <p" + std::to_string(d) + "@example.com> wrote:\n";
  }
  return body;
}

// The 20 threads take turns at three ways a history can begin: an attribution line (seven
// threads), a block of mail headers (seven) or a separator line (six).
std::vector<std::string> LongThreads() {
  std::vector<std::string> threads;
  for (int i = 0; i < 20; ++i) {
    std::string reply = "Hi Anna,\n\nAll set on our side. Let me know if the schedule moves.\n\n";
    reply += "Best,\nJD\n\n";
    switch (i % 3) {
      case 0:
        reply += QuotedHistory(40);
        break;
      case 1:
        reply += "From: Anna\nSent: Monday\nTo: JD\nSubject: Re: plan\n" + QuotedHistory(40);
        break;
      default:
        // These plain lines put the separator far into the message instead of near its top.
        for (int k = 0; k < 200; ++k)
          reply += "A long message body line without any quoting " + std::to_string(k) + "\n";
        reply += "-----Original Message-----\n" + QuotedHistory(20);
        break;
    }
    threads.push_back(std::move(reply));
  }
  return threads;
}

void BM_StripQuotedEmailBody(benchmark::State& state) {
  const auto threads = LongThreads();
  int64_t bytes = 0;
  // Summed over the input, so the reported throughput counts the bytes given to the stripper, not
  // those it leaves.
  for (const auto& t : threads) bytes += static_cast<int64_t>(t.size());
  for (auto _ : state) {
    for (const auto& t : threads) benchmark::DoNotOptimize(ed::StripQuotedEmailBody(t));
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_StripQuotedEmailBody);

// Messages come four to a thread, a minute apart, the first with a subject of its own and the rest
// as replies. The greeting goes by i % 5 and the sign-off by (i / 5) % 5, so 25 messages in a row
// cover each pairing once: message 7 gets "Anna —" and "Thanks!", message 18 gets neither.
std::vector<ed::SentMessageSample> SentMail(int n) {
  const char* greetings[] = {"Hi Anna,", "Hey team,", "Anna —", "", "Dear Mr Smith,"};
  const char* signoffs[] = {"Best,\nJD", "Thanks!", "Cheers, JD", "", "Kind regards,\nJohn Doe"};
  std::vector<ed::SentMessageSample> out;
  for (int i = 0; i < n; ++i) {
    ed::SentMessageSample s;
    s.ThreadID = "t" + std::to_string(i / 4);
    s.Subject = i % 4 == 0 ? "Plan for week " + std::to_string(i) : "Re: Plan";
    s.SentAt = tessaron::core::Time(std::chrono::seconds(1'700'000'000 + i * 60));
    s.IsInternal = i % 2 == 0;
    s.Body = std::string(greetings[i % 5]) + "\n\nI've looked at the numbers and we're on track. " +
             "The migration finishes Friday, and I'll send the summary after. Can you confirm " +
             "the review slot?\n\nOne more thing: the dashboard link is https://x.example/!a\n\n" +
             signoffs[(i / 5) % 5] + "\n\nOn Tue Anna <anna@example.com> wrote:\n> earlier text\n";
    out.push_back(std::move(s));
  }
  return out;
}

// Items are messages, so the rate reads as messages per second whatever size Arg sets.
void BM_ExtractVoiceFingerprint(benchmark::State& state) {
  const auto samples = SentMail(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ed::ExtractVoiceFingerprint(samples));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExtractVoiceFingerprint)->Arg(1000);

}  // namespace
