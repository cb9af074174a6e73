// The meeting recorder's own API (Fireflies GraphQL): the user's recent transcripts as meeting
// signals whose text is the recorder's summary, with short quotes of work talk for a few of
// them. Best-effort: without a key it asks nothing, and a failed quote request leaves its
// meeting as it was.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/localengine/localengine.h"

namespace tessaron::onboarding {

// The service's public addresses, used when the settings name none.
inline constexpr std::string_view kFirefliesAPIURL = "https://api.fireflies.ai/graphql";
// The recorder's web app: each meeting's origin when the caller has none.
inline constexpr std::string_view kFirefliesWebOrigin = "https://app.fireflies.ai";

// Everything one pull does, the list and every quote request, ends within this.
inline constexpr std::chrono::milliseconds kFirefliesPullTimeout{20000};
// The most of one answer that is read; a longer one is cut there (and then seldom decodes).
inline constexpr size_t kFirefliesAnswerLimit = 4 << 20;
inline constexpr int kFirefliesQuoteMeetings = 6;
inline constexpr int kFirefliesQuoteLines = 6;

inline constexpr std::string_view kFirefliesTranscriptsQuery =
    "query { transcripts(limit: 25) { id title dateString organizer_email participants summary "
    "{ overview action_items short_summary } } }";
inline constexpr std::string_view kFirefliesSentencesQuery =
    "query($id: String!) { transcript(id: $id) { sentences { speaker_name text } } }";

// One transcript of the list answer, as the API gives it.
struct FirefliesTranscript {
  std::string id;
  std::string title;
  std::string dateString;
  std::string organizerEmail;
  std::vector<std::string> participants;
  std::string overview;
  core::Json actionItems;  // a string, a list, or anything else (which gives no items)
  std::string shortSummary;
};

struct SpokenSentence {
  std::string speaker;
  std::string text;
};

// A kept transcript while the quotes are chosen.
struct BuiltEntry {
  std::string id;
  bool involvesUser = false;
  localengine::MeetingSignal meeting;
};

// The user's transcripts, at most 25, as meetings in the order the API lists them. The origin
// becomes each meeting's origin URL (kFirefliesWebOrigin when blank). No key: none and no
// error. A failed list request is the error ("fireflies api http 401" for a refused key); a
// test build without an address override asks nothing.
core::Result<std::vector<localengine::MeetingSignal>> fetchFirefliesAPIMeetings(
    const core::Context& ctx, std::string_view origin);
// The same with the user's e-mail address, whose meetings get their quotes first: the mock
// sign-in's address when the local mock pilot runs, which only the application knows.
core::Result<std::vector<localengine::MeetingSignal>> fetchFirefliesAPIMeetings(
    const core::Context& ctx, std::string_view origin, std::string_view userEmail);
// The same as a build whose test switch is on (testBuild) or off, whatever this one's.
core::Result<std::vector<localengine::MeetingSignal>> fetchFirefliesAPIMeetings(
    const core::Context& ctx, std::string_view origin, std::string_view userEmail, bool testBuild);

// Up to n quote lines ("speaker: text"): sentences of 28 bytes or more once cleaned, each text
// once whatever its case, those with work words first, then the others, each in spoken order.
std::vector<std::string> selectHighSignalSpokenSentences(
    const std::vector<SpokenSentence>& sentences, int n);

// Up to 8 action items from the answer's "action_items" (a string or a list of strings): lines
// without speaker headers and markdown markers, of 6 code points or more, each once whatever
// its case.
std::vector<std::string> parseFirefliesActionItems(const core::Json& value);

// The list answer's transcripts; an error for a body that does not decode.
core::Result<std::vector<FirefliesTranscript>> decodeFirefliesTranscripts(std::string_view body);
// The sentences answer's sentences; an error for a body that does not decode.
core::Result<std::vector<SpokenSentence>> decodeFirefliesSentences(std::string_view body);

// The usable transcripts as meetings, before any quote is added; now is the pull's time.
std::vector<BuiltEntry> buildFirefliesEntries(const std::vector<FirefliesTranscript>& transcripts,
                                              std::string_view origin, std::string_view userEmail,
                                              core::Time now);

// "dateString": RFC 3339 (with or without a fraction) or a bare calendar date at midnight UTC;
// now for a blank or unreadable one.
core::Time parseFirefliesDate(std::string_view text, core::Time now);

}  // namespace tessaron::onboarding
