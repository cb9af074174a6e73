/*
 * Checks the voice fingerprint code from its smallest parts up to its finished text. Two table
 * tests cover the greeting and sign-off detectors, and direct calls cover the helpers that pick,
 * average, quote and cut values. Whole fingerprints are then measured from samples built in memory
 * by Sample, and the last test compares the rendered prompt block character by character. The
 * tests share no state, so each can run alone.
 */
#include "backend/platform/emaildraft/voice.h"

#include <gtest/gtest.h>

namespace tessaron::emaildraft {
namespace {

using namespace std::chrono_literals;

// The defaults describe an external message with an ordinary subject, so a test spells out only
// the property it varies.
SentMessageSample Sample(std::string body, bool internal = false, std::string subject = "Plan") {
  SentMessageSample s;
  s.Body = std::move(body);
  s.IsInternal = internal;
  s.Subject = std::move(subject);
  return s;
}

// The label keeps the form of the greeting but replaces the name with a placeholder, and strip is
// true only when nothing else stands on that line: "Hey team! Quick one" has a label but must not
// lose its line. "Thanks," has the same shape as "Anna," and still counts as no greeting.
TEST(DetectGreeting, Table) {
  struct Case {
    const char* text;
    const char* label;
    bool strip;
  } cases[] = {
      {"\n  Hi Anna,\nbody", "Hi {first},", true},
      {"Hey team! Quick one", "Hey {first},", false},
      {"Hello there,", "Hello {first},", true},
      {"Dear Dr Smith:\nbody", "Dear {first},", true},
      {"Good afternoon Sam,", "Good morning {first},", true},
      {"Sure — will do", "none", false},
      {"Anna — can you check this?", "{first} —", false},
      {"Anna —", "{first} —", true},
      {"Anna,", "{first},", true},
      {"Thanks,", "none", false},
      {"", "none", false},
  };
  for (const auto& c : cases) {
    GreetingResult g = detectGreeting(c.text);
    EXPECT_EQ(g.label, c.label) << c.text;
    EXPECT_EQ(g.strip, c.strip) << c.text;
  }
}

// The line count tells the caller how much to cut from the end: "Best," plus "JD" takes two lines,
// "Cheers, JD" one. Some forms are normalised, so "Thanks" without a comma gains one and "-- JD"
// becomes a dash joined to the name.
TEST(DetectSignoff, Table) {
  struct Case {
    const char* text;
    const char* signoff;
    int lines;
  } cases[] = {
      {"Body text.\nBest,\nJD", "Best,\nJD", 2},
      {"Body text.\nThanks\nJD", "Thanks,\nJD", 2},
      {"Body text.\nCheers, JD", "Cheers, JD", 1},
      {"Body text.\n-- JD", "—JD", 1},
      {"Body text.\nKind regards.", "Kind regards.", 1},
      {"Body text only", "none", 0},
      {"", "none", 0},
  };
  for (const auto& c : cases) {
    SignoffResult s = detectSignoff(c.text);
    EXPECT_EQ(s.signoff, c.signoff) << c.text;
    EXPECT_EQ(s.lines, c.lines) << c.text;
  }
}

TEST(VoiceHelpers, ModalMedianQuoteTruncate) {
  // With one vote each, a real greeting beats "none"; two lines below, "none" wins because it
  // leads by two votes to one.
  EXPECT_EQ(modalString({"none", "Hi {first},"}), "Hi {first},");
  // A tie between real labels does not go to the first one seen: "Hello" comes second here and
  // wins.
  EXPECT_EQ(modalString({"Hi {first},", "Hello {first},"}), "Hello {first},");
  EXPECT_EQ(modalString({"none", "none", "Hi {first},"}), "none");
  EXPECT_EQ(modalString({"", ""}), "");
  EXPECT_EQ(medianInt({5, 1, 3}), 3);
  // Sorted, the values are 1, 2, 4, 7; an even count takes the mean of the middle two, (2 + 4) / 2
  // = 3.
  EXPECT_EQ(medianInt({4, 1, 2, 7}), 3);
  EXPECT_EQ(medianInt({}), 0);
  EXPECT_EQ(quoteInline("Best,\nBob"), "\"Best,\\nBob\"");
  // The accented letter takes two bytes in UTF-8, so a cut after two bytes would split it and only
  // "a" is kept.
  EXPECT_EQ(truncateUTF8("aé", 2), "a");
  EXPECT_EQ(stripGreetingAndSignoff("Hi Anna,\nThe text.\nBest,\nJD", true, 2), "The text.");
}

TEST(ExtractVoiceFingerprint, SkipsUnusableSamples) {
  std::vector<SentMessageSample> samples = {
      Sample("ok thanks"),
      Sample("Forwarding the deck for your review today.", false, "Fwd: deck"),
      Sample("Forwarding the deck for your review today."),
      Sample("I am out of the office until Monday, back soon.", false, "Away"),
      Sample("> only quoted text here"),
  };
  // This sample has the same body as the one before it but a neutral subject, so the flag alone
  // has to rule it out.
  samples[2].IsForward = true;
  EXPECT_EQ(ExtractVoiceFingerprint(samples), VoiceFingerprint{});
  EXPECT_EQ(ExtractVoiceFingerprint({}), VoiceFingerprint{});
}

TEST(ExtractVoiceFingerprint, HabitThresholds) {
  auto plain = [](int n) {
    std::vector<SentMessageSample> v;
    for (int i = 0; i < n; ++i) v.push_back(Sample("We will send the report tomorrow morning."));
    return v;
  };
  // Three samples without an exclamation mark are enough to say the sender avoids them; two leave
  // the habit unset, which is different from false.
  EXPECT_EQ(ExtractVoiceFingerprint(plain(3)).UsesExclamations, false);
  EXPECT_EQ(ExtractVoiceFingerprint(plain(2)).UsesExclamations, std::nullopt);
  EXPECT_EQ(ExtractVoiceFingerprint(plain(3)).UsesEmoji, false);

  // Builds n samples of which exactly one holds a contraction, so the share is 1/n.
  auto withContraction = [&](int n) {
    auto v = plain(n - 1);
    v.push_back(Sample("We don't need the report until Friday."));
    return v;
  };
  // One in four (25%) counts as a habit. One in five (20%) is too few for true, yet the
  // contraction is there, so the result is unset and not false.
  EXPECT_EQ(ExtractVoiceFingerprint(withContraction(4)).UsesContractions, true);
  EXPECT_EQ(ExtractVoiceFingerprint(withContraction(5)).UsesContractions, std::nullopt);

  VoiceFingerprint fp = ExtractVoiceFingerprint(plain(3));
  EXPECT_EQ(fp.SampleCount, 3);
  EXPECT_EQ(fp.MedianReplyWords, 7);
  EXPECT_EQ(fp.MedianSentenceWords, 7);
  EXPECT_EQ(fp.PrefersShortParagraphs, true);
  // "none" means external mail was measured and had no greeting; the empty string means there was
  // no internal mail to measure.
  EXPECT_EQ(fp.ExternalGreeting, "none");
  EXPECT_EQ(fp.InternalGreeting, "");
}

TEST(ExtractVoiceFingerprint, DeepThreadsDropGreeting) {
  const auto t0 = core::Time(std::chrono::seconds(1'700'000'000));
  SentMessageSample opener = Sample("Hi Anna,\nHere is the plan for next week.\nBest,\nJD");
  opener.ThreadID = "t1";
  opener.SentAt = t0;
  SentMessageSample reply1 = Sample("Makes sense, going ahead with it now.");
  reply1.ThreadID = "t1";
  reply1.SentAt = t0 + 1h;
  // No thread id is set here, so the "Re:" subject is what can mark this sample as a reply.
  SentMessageSample reply2 = Sample("Done, the plan is now live for everyone.", false, "Re: Plan");
  reply2.SentAt = t0 + 2h;
  // Input order does not decide which sample opens the thread.
  VoiceFingerprint fp = ExtractVoiceFingerprint({reply1, reply2, opener});
  EXPECT_TRUE(fp.DeepThreadDropsGreet);
  // Two of the three samples have no greeting, so counting all of them would give "none" by two to
  // one; the result shows that the replies do not outvote the opener.
  EXPECT_EQ(fp.ExternalGreeting, "Hi {first},");

  VoiceFingerprint noOpener = ExtractVoiceFingerprint({reply1, reply2});
  EXPECT_EQ(noOpener.ExternalGreeting, "none");
}

TEST(RenderFingerprintPromptBlock, Table) {
  VoiceFingerprint empty;
  EXPECT_EQ(RenderFingerprintPromptBlock(std::nullopt, "", " ", empty),
            "Voice profile: none extracted yet. Write plain, concise, natural human business "
            "prose matching the thread's register.");
  // With no samples the heading speaks of configured preferences, and the one default, trimmed,
  // fills both audiences.
  EXPECT_EQ(RenderFingerprintPromptBlock(std::nullopt, " Hi {first}, ", "", empty),
            "Voice profile (configured sender preferences):\n"
            "- Greetings: external=\"Hi {first},\"; internal=\"Hi {first},\"");

  VoiceFingerprint fp;
  fp.SampleCount = 12;
  fp.InternalSignoff = "Best,\nJD";
  fp.DeepThreadDropsGreet = true;
  fp.MedianSentenceWords = 11;
  fp.MedianReplyWords = 60;
  fp.PrefersShortParagraphs = false;
  fp.UsesExclamations = false;
  fp.UsesEmoji = true;
  fp.UsesContractions = true;
  fp.Locale = " en-US ";
  fp.BannedPhrases = {" circle back ", "", "synergy"};
  ContactStyleRule rule;
  rule.Match = " @acme.com ";
  rule.Label = "Acme";
  rule.Formality = "formal";
  // The contact rule outranks the measured habit: UsesEmoji is true above, yet the Style line
  // expected below forbids emoji.
  rule.NeverUseEmoji = true;
  // The accented letter takes bytes 140 and 141 of the note, so a cut at 140 would split it; the
  // expected text stops after the 139 plain letters.
  rule.Notes = std::string(139, 'n') + "é and more";
  EXPECT_EQ(RenderFingerprintPromptBlock(rule, "", "", fp),
            "Voice profile (from 12 sender emails; structural habits only):\n"
            "- Greetings: drop greeting on deep reply threads\n"
            "- Sign-offs: internal=\"Best,\\nJD\"\n"
            "- Cadence: ~11w/sentence, ~60w/reply, longer unified paragraphs\n"
            "- Style: NEVER use \"!\"; NEVER use emoji; use contractions; locale=en-US\n"
            "- Avoid phrases: \"circle back\", \"synergy\"\n"
            "- Contact rule [Acme (@acme.com)]: formality=formal; no emoji; notes=\"" +
                std::string(139, 'n') + "\"");
}

}  // namespace
}  // namespace tessaron::emaildraft
