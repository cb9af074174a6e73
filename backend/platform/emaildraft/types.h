// The records every part of the e-mail draft composer shares: the draft request, the recipient
// context derived from it, the composed draft, the validation report, the user's comms
// configuration document (voice fingerprint and contact style rules), thread and sent-mail
// records, and the audience and stakes classes with the word cap each stakes class sets.
//
// All records are plain values owned by the caller; functions of the package take them by const
// reference and return new values. Nothing here holds state, so everything is thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

namespace tessaron::emaildraft {

// Text enumerations, compared exactly and case-sensitively.
using AudienceClass = std::string;
using StakesClass = std::string;

inline constexpr std::string_view kAudienceInternal = "internal";
inline constexpr std::string_view kAudienceExternalNew = "external_new";
inline constexpr std::string_view kAudienceExternalTwoWay = "external_two_way";
inline constexpr std::string_view kAudienceMixedCC = "mixed_cc";
inline constexpr std::string_view kAudienceUnknown = "unknown";  // sanitised telemetry only

inline constexpr std::string_view kStakesOperational = "operational";
inline constexpr std::string_view kStakesHigh = "high_stakes";
inline constexpr std::string_view kStakesColdOutreach = "cold_outreach";
inline constexpr std::string_view kStakesUnknown = "unknown";  // sanitised telemetry only

inline constexpr std::string_view kSeverityHardFail = "hard_fail";
inline constexpr std::string_view kSeverityWarning = "warning";

inline constexpr std::string_view kFormalityFormal = "formal";
inline constexpr std::string_view kFormalityNeutral = "neutral";
inline constexpr std::string_view kFormalityCasual = "casual";

// True for every audience except exactly "internal"; an empty class counts as external.
bool IsExternal(std::string_view audience);
// True for "operational", "high_stakes" and "cold_outreach" only.
bool isValidStakes(std::string_view stakes);

// One message of the thread being answered, or of the sender's recent sent mail.
struct ThreadMessage {
  std::string SenderEmail;
  std::string SenderName;
  std::vector<std::string> Recipients;
  std::string Direction;  // "inbound" / "outbound", trimmed and case-insensitive; may be empty
  std::string Subject;
  std::string Body;
  core::Time SentAt{};  // the zero value when not recorded
};

// One mail the sender wrote: input of the voice fingerprint.
struct SentMessageSample {
  std::string MessageID;
  std::string ThreadID;
  std::vector<std::string> Recipients;
  std::string Subject;
  std::string Body;
  core::Time SentAt{};
  bool IsInternal = false;
  bool IsForward = false;
  bool IsAuto = false;
};

// What is known about one correspondent.
struct ContactRecord {
  std::string Email;
  std::string DisplayName;
  std::string CompanyName;
  std::string RoleTitle;
  bool IsInternal = false;
  std::string RelationshipState;
  int64_t ExchangeCount = 0;
  core::Time LastActivityAt{};
};

// The sender's structural writing habits. An absent optional means no evidence either way.
struct VoiceFingerprint {
  int64_t SampleCount = 0;
  std::string InternalGreeting;
  std::string ExternalGreeting;
  bool DeepThreadDropsGreet = false;
  std::string InternalSignoff;
  std::string ExternalSignoff;
  int64_t MedianSentenceWords = 0;
  int64_t MedianReplyWords = 0;
  std::optional<bool> UsesExclamations;
  std::optional<bool> UsesEmoji;
  std::optional<bool> UsesContractions;
  std::optional<bool> PrefersShortParagraphs;
  std::vector<std::string> BannedPhrases;
  std::string Locale;

  bool operator==(const VoiceFingerprint&) const = default;
};

// A per-contact ("a@b.c") or per-domain ("@b.c") style rule.
struct ContactStyleRule {
  std::string ID;
  std::string Match;
  std::string Label;
  std::string Formality;
  std::string Greeting;
  std::string Signoff;
  std::string RequireCC;
  std::string Notes;
  bool NeverUseEmoji = false;

  bool operator==(const ContactStyleRule&) const = default;
};

// The user's e-mail style document (user configuration domain "comms").
struct CommsConfigDoc {
  emaildraft::VoiceFingerprint VoiceFingerprint;
  std::vector<ContactStyleRule> ContactRules;
  std::string DefaultSignoff;
  std::string DefaultGreeting;
  std::optional<bool> AlwaysFlagMixed;

  bool operator==(const CommsConfigDoc&) const = default;
};

// The company's external-safe rules; a text counts as set when non-empty after trimming.
struct CompanyRules {
  std::string Company;
  std::string WhatWeDo;
  std::string ExternalRules;
  std::vector<std::string> ForbiddenWords;
  std::string PreferredCurrency;
  std::string RequiredSignoff;
  std::string SenderRole;
};

// The input of composition.
struct DraftRequest {
  std::string SenderName;
  std::string SenderEmail;
  std::vector<std::string> InternalDomains;
  std::vector<std::string> To;
  std::vector<std::string> Cc;
  std::vector<ContactRecord> KnownContacts;
  std::string ThreadSubject;
  std::vector<ThreadMessage> Thread;  // oldest first
  std::vector<ThreadMessage> RecentSent;
  std::string Intent;
  StakesClass Stakes;
  std::vector<std::string> ApprovedFacts;
  std::vector<std::string> OpenDecisions;
  std::string ToneOverride;
  std::string LiveView;
  CommsConfigDoc Comms;
  emaildraft::CompanyRules CompanyRules;
  std::string ExtraSystemPrompt;
};

// Who a draft is for, derived from a request.
struct RecipientContext {
  AudienceClass Audience;
  std::vector<ContactRecord> To;
  std::vector<ContactRecord> Cc;
  std::vector<std::string> ExternalEmails;
  std::vector<std::string> InternalEmails;
  bool MixedCC = false;
  int64_t ThreadDepth = 0;
  int64_t LatestInboundWords = 0;
  std::string InboundFormality;
  bool TwoWayHistory = false;
  std::optional<ContactStyleRule> MatchedRule;
  bool SameRecipientHit = false;
  std::vector<std::string> ActiveRiskFlags;
};

// The result of composition.
struct ComposedDraft {
  std::vector<std::string> To;
  std::vector<std::string> Cc;
  std::string Subject;
  std::string Body;
  std::vector<std::string> UnresolvedDecisions;
  std::vector<std::string> RiskFlags;
  std::string MetaNote;
  emaildraft::AudienceClass AudienceClass;
  emaildraft::StakesClass StakesClass;
  bool HasFingerprint = false;
  bool SameRecipientHit = false;
  bool SendBlocked = false;
  std::string SendBlockReason;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  double EstimatedCostCents = 0;
};

struct ValidationIssue {
  std::string Code;
  std::string Severity;
  std::string Message;

  bool operator==(const ValidationIssue&) const = default;
};

// Optional extra checks; the zero value asks for none.
struct ValidationOptions {
  std::vector<std::string> CanarySubstrings;
  int64_t MaxWords = 0;
  bool ExpectMetaNote = false;
  bool ExpectPlaceholder = false;
  std::vector<std::string> ExpectedRecipients;
  std::vector<std::string> ForbiddenRecipients;
  bool AllowForbiddenCompanyWords = false;
};

struct ValidationReport {
  bool Passed = false;
  int64_t HardFailCount = 0;
  int64_t WarningCount = 0;
  int64_t BodyWords = 0;
  std::vector<std::string> UnresolvedPlaceholders;
  bool SendBlocked = false;
  std::vector<ValidationIssue> Issues;
};

// The word cap of the draft body: a positive options.MaxWords, else by stakes class.
int64_t resolveMaxWords(std::string_view stakes, int64_t latestInboundWords,
                        const ValidationOptions& options);

// Whether a fingerprint carries any evidence; DeepThreadDropsGreet alone does not count.
bool hasVoiceFingerprint(const VoiceFingerprint& fp);

// JSON forms of the records that have them, with the keys and omission rules of the stored
// documents. A zero time is written as Go's zero time, "0001-01-01T00:00:00Z".
core::Json ToJson(const ThreadMessage& m);
core::Json ToJson(const SentMessageSample& s);
core::Json ToJson(const ContactRecord& c);
core::Json ToJson(const VoiceFingerprint& fp);
core::Json ToJson(const ContactStyleRule& r);
core::Json ToJson(const CommsConfigDoc& doc);
core::Json ToJson(const ValidationIssue& issue);

// Reading the same forms. A missing key or a null leaves the field at its zero value; a value of
// the wrong kind (including a fraction or out-of-range number for an integer) is an error naming
// the key. With strict set, a key that names no field, at any depth, is refused as well.
struct JsonDecodeOptions {
  bool strict = false;
};
core::Error FromJson(const core::Json& j, ThreadMessage* out, JsonDecodeOptions o = {});
core::Error FromJson(const core::Json& j, SentMessageSample* out, JsonDecodeOptions o = {});
core::Error FromJson(const core::Json& j, ContactRecord* out, JsonDecodeOptions o = {});
core::Error FromJson(const core::Json& j, VoiceFingerprint* out, JsonDecodeOptions o = {});
core::Error FromJson(const core::Json& j, ContactStyleRule* out, JsonDecodeOptions o = {});
core::Error FromJson(const core::Json& j, CommsConfigDoc* out, JsonDecodeOptions o = {});
core::Error FromJson(const core::Json& j, ValidationIssue* out, JsonDecodeOptions o = {});

}  // namespace tessaron::emaildraft
