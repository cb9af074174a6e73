// Observed rows of a work-site page turned into the local engine's meeting, e-mail and chat
// signals: structured Gmail cells, or the text lines of a page snapshot read by shape and keyword.
//
// Every text taken from the page passes through synctext::scrubSyncText with its own limit in code
// points; the byte tests below (line lengths, colon positions, key prefixes) count bytes. All
// functions are pure over their arguments and tables built once, and may run on any thread at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "frontend/desktop/localengine/localengine.h"

namespace tessaron::onboarding {

// One row as the browser extension returns it; every field may be empty. Snapshot rows carry
// Text (and Href for a link); Gmail's structured rows carry the cells.
struct ObservedSnapshotRow {
  std::string Text;     // "text"
  std::string Href;     // "href"
  std::string Sender;   // "sender"
  std::string Subject;  // "subject"
  std::string Snippet;  // "snippet"
  std::string Time;     // "time"
  std::string Unread;   // "unread": any non-blank text means unread
};

struct SiteRowSignals {
  std::vector<localengine::MeetingSignal> meetings;
  std::vector<localengine::EmailSignal> emails;
  std::vector<localengine::ChatSignal> chats;
};

struct StructuredSiteRows {
  SiteRowSignals signals;
  bool ok = false;  // the rows were readable, even when every one of them was then dropped
};

// Structured rows of one page: Gmail's cells read directly, every other provider's rows as a
// snapshot. No rows, or Gmail rows whose cells are all blank, give ok false. The host and the
// browser name do not change the result.
StructuredSiteRows parseStructuredSiteRows(std::string_view origin, std::string_view host,
                                           std::string_view kind, std::string_view provider,
                                           std::string_view label, std::string_view browserName,
                                           std::string_view pageTitle,
                                           const std::vector<ObservedSnapshotRow>& rows,
                                           core::Time now);

// A page snapshot's text lines as signals of the kind ("meeting", "email" or "chat", exactly;
// any other kind gives none), duplicates removed by the site-sync keys.
SiteRowSignals parseObservedSnapshotSignals(std::string_view origin, std::string_view host,
                                            std::string_view kind, std::string_view provider,
                                            std::string_view label, std::string_view browserName,
                                            std::string_view pageTitle,
                                            const std::vector<ObservedSnapshotRow>& rows,
                                            core::Time now);

// One cleaned line as a meeting, an e-mail or a chat message; nullopt when refused.
std::optional<localengine::MeetingSignal> parseMeetingRowCandidate(
    std::string_view line, std::string_view href, std::string_view provider, std::string_view label,
    std::string_view origin, std::string_view fallbackTitle, core::Time now);
std::optional<localengine::EmailSignal> parseEmailRowCandidate(
    std::string_view line, std::string_view href, std::string_view provider,
    std::string_view origin, std::string_view defaultSender, std::string_view fallbackSubject,
    core::Time now);
std::optional<localengine::ChatSignal> parseChatRowCandidate(
    std::string_view line, std::string_view provider, std::string_view origin,
    std::string_view defaultChannel, std::string_view defaultSender, core::Time now);

// The text split at the first visual separator that gives more than one piece (a tab, " | ",
// " · ", " — ", " – ", " - ", in that order), pieces trimmed and empty ones dropped; otherwise
// the whole text as the only segment.
std::vector<std::string> splitRowSegments(std::string_view text);
// True for a tab, " | ", " · ", " — " or " - "; the en dash form is not a row delimiter.
bool hasStructuredRowDelimiter(std::string_view text);
// 2 to 54 bytes, and an address (holding "@" and ".") or 1 to 5 words without "?" or "!".
bool looksLikeSenderName(std::string_view text);
// "yesterday", "today", "just now", a short time of day or a short month and day alone.
bool isBareTimestampSegment(std::string_view text);
// "yesterday" as 24 hours before now; else the first month and day at midnight UTC in now's
// year, a year earlier when that lies more than 48 hours ahead; else now. Times of day are not
// read.
core::Time parseTimestampHint(std::string_view text, core::Time now);

bool detectDeadlineCue(std::string_view text);
bool detectUnrepliedCue(std::string_view text);
bool detectChatMentionOrAsk(std::string_view text);

// A sender cell that prints the name twice ("Ana Lopez Ana Lopez", "Ana, Ana") as the name once.
std::string dedupeRepeatedSender(std::string_view text);
// The snippet without the dash, dot or colon a mail list puts before it.
std::string stripLeadingSnippetDash(std::string_view text);

// The de-duplication keys the site sync reuses across pages: fields trimmed, "|" between them,
// the whole lower-cased. The e-mail's second key is empty unless subject and snippet are set.
std::pair<std::string, std::string> siteSyncEmailKeys(const localengine::EmailSignal& email);
std::string siteSyncChatKey(const localengine::ChatSignal& chat);
std::string siteSyncMeetingKey(const localengine::MeetingSignal& meeting);

// Recorder pages that are not meetings, and loading, sign-in and legal screens.
bool isGenericMeetingTitle(std::string_view title);
bool isLoadingSkeletonMeeting(std::string_view title, std::string_view transcript);
// A real title, no loading screen, and a transcript of 120 code points or an action item.
bool isSubstantiveMeeting(const localengine::MeetingSignal& meeting);
// At least two substantive meetings: one alone does not make a top-up unnecessary.
bool hasSubstantiveMeetings(const std::vector<localengine::MeetingSignal>& meetings);

}  // namespace tessaron::onboarding
