#include "frontend/desktop/pilottools/draft_payload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/fake_backend/fake_backend.h"

namespace tessaron::pilottools {
namespace {

using core::Json;
using emaildraft::LLMCallRequest;
using emaildraft::LLMCallResponse;
using localengine::EmailSignal;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Adjacent literals join into one JSON text. The \n sequences sit in raw strings, so they are JSON
// escapes here and turn into real line breaks once the answer is parsed, which is why the expected
// bodies in the tests are ordinary literals.
constexpr char kDraftAnswer[] =
    R"({"to":["ana@client.io"],"cc":[],"subject":"Re: Delivery dates",)"
    R"("body":"Hello Ana,\n\nThe bottles ship on Tuesday.\n\nBest,\nSam",)"
    R"("unresolved_decisions":[],"risk_flags":[],"meta_note":"Confirms the date only."})";

// The model's side: every caller the factory makes answers from here and counts its calls.
struct Script {
  std::atomic<int> calls{0};
  // Counted separately from the calls: zero here shows that the builder stopped before it even
  // asked for a caller, which is stronger than a caller that was made and left unused.
  std::atomic<int> callersMade{0};
  std::string answer = kDraftAnswer;
  // The organisation given to the factory most recently, kept so a test can check where the
  // builder took it from.
  std::string orgID;
};

// Borrows the script, so the script must outlive every caller and the dependencies that create
// them. The answer is read at the moment of the call, which lets a test replace it between two
// builds with the same dependencies.
class ScriptedCaller : public emaildraft::LLMCaller {
 public:
  explicit ScriptedCaller(Script* s) : s_(s) {}
  core::Result<LLMCallResponse> CallJSON(const core::Context&, const LLMCallRequest&) override {
    ++s_->calls;
    return LLMCallResponse{s_->answer, 900, 120};
  }

 private:
  Script* s_;
};

// Signed in with an inference exchange, so composition is allowed whenever the request asks.
DraftPayloadDeps signedInDeps(Script* script, std::vector<EmailSignal> emails = {}) {
  DraftPayloadDeps d;
  // Captures the mails by value, so every call hands out a fresh copy, as the real seam does, and
  // a later change to the test's own vector has no effect.
  d.signals = [emails] {
    localengine::BrowserSignals s;
    s.Emails = emails;
    return s;
  };
  d.latestBrief = [] { return std::optional<localengine::DiscoveryBrief>(); };
  d.signedInIdentity = [](const core::Context&) {
    return pilotchat::SignedInIdentity{"org-1", "sam@ours.com", "Sam"};
  };
  d.signedIn = [] { return true; };
  d.hasInferenceExchange = [] { return true; };
  d.newDraftCaller = [script](std::string orgID) {
    ++script->callersMade;
    script->orgID = orgID;
    return std::make_unique<ScriptedCaller>(script);
  };
  return d;
}

// Leaves cc, thread subject, source provider and stakes empty. The provider then has to come from
// the mails or the destination, and the stakes class has to be inferred, unless a test sets them
// itself.
DesktopQueueDraftArgs draftArgs(std::string destination, std::string content,
                                std::string intent = "") {
  DesktopQueueDraftArgs a;
  a.title = "Delivery dates";
  a.destination = std::move(destination);
  a.content = std::move(content);
  a.intent = std::move(intent);
  return a;
}

// A function that returns a value cannot use the ASSERT macros, so a parse failure is recorded and
// an empty value is returned; the caller's own checks then run on and fail as well.
Json payloadOf(const DesktopEmailDraftResult& r) {
  auto j = core::ParseJson(r.payload);
  EXPECT_TRUE(j.ok()) << r.payload;
  return j.ok() ? *j : Json();
}

// The text goes to SentBody for a sent mail and to Snippet for a received one, so the other field
// stays empty. A test that needs both on one mail must set the second itself.
EmailSignal mail(std::string sender, std::vector<std::string> to, std::string subject,
                 std::string body, int minute, bool sent = false) {
  EmailSignal e;
  e.Provider = "gmail";
  e.Sender = std::move(sender);
  e.Recipients = std::move(to);
  e.Subject = std::move(subject);
  (sent ? e.SentBody : e.Snippet) = std::move(body);
  // All mails share one fixed base some fifty years after the default time, so their order depends
  // on the minute alone and not on when the test runs.
  e.ReceivedAt = core::Time{} + std::chrono::hours(24 * 365 * 50) + std::chrono::minutes(minute);
  e.IsSent = sent;
  return e;
}

// Every source needed for composing is present, so the absence of a call comes from the request
// itself: a channel destination and a finished text with no intent.
TEST(DraftPayload, ChannelDestinationKeepsTheContentWithoutACall) {
  Script script;
  DraftPayloadDeps deps = signedInDeps(&script);
  auto r = buildDesktopEmailDraftPayload(core::Context::Background(), &deps,
                                         draftArgs("#general", "  Deploy is done.  "));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(script.callersMade, 0);
  EXPECT_FALSE(r->composed);
  // No report, because a channel message is neither composed nor checked as an e-mail. The
  // builder's own trimming still applies to the content.
  EXPECT_FALSE(r->validation.has_value());
  EXPECT_EQ(r->content, "Deploy is done.");
  EXPECT_EQ(r->destination, "#general");
  Json p = payloadOf(*r);
  EXPECT_EQ(p["provider"], "slack");
  EXPECT_EQ(p["content"], "Deploy is done.");
  EXPECT_EQ(p["send_blocked"], false);
}

TEST(DraftPayload, AnIntentComposesOnceAndComesBackValidated) {
  Script script;
  DraftPayloadDeps deps = signedInDeps(&script);
  auto r = buildDesktopEmailDraftPayload(
      core::Context::Background(), &deps,
      draftArgs("Ana <ana@client.io>", "", "confirm Tuesday delivery"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(script.calls, 1);
  // The factory receives the organisation of the signed-in identity; nothing in the arguments
  // names one.
  EXPECT_EQ(script.orgID, "org-1");
  EXPECT_TRUE(r->composed);
  ASSERT_TRUE(r->validation.has_value());
  EXPECT_EQ(r->content, "Hello Ana,\n\nThe bottles ship on Tuesday.\n\nBest,\nSam");
  // The model's subject replaces the requested title, which was "Delivery dates" without the "Re:"
  // prefix.
  EXPECT_EQ(r->title, "Re: Delivery dates");
  Json p = payloadOf(*r);
  EXPECT_EQ(p["destination"], "ana@client.io");
  EXPECT_EQ(p["recipient_name"], "Ana");
  EXPECT_EQ(p["meta_note"], "Confirms the date only.");

  // An empty body from the model falls back to the kept draft.
  script.answer =
      R"({"to":["ana@client.io"],"cc":[],"subject":"x","body":"  ","unresolved_decisions":[],)"
      R"("risk_flags":[],"meta_note":""})";
  // No intent is given this time, so the call depends on the content being recognised as an
  // instruction by its opening "Please draft". The model's body is blank once trimmed and cannot
  // replace that text.
  auto kept =
      buildDesktopEmailDraftPayload(core::Context::Background(), &deps,
                                    draftArgs("ana@client.io", "Please draft a note on the dates"));
  ASSERT_TRUE(kept.ok());
  // One more call than before: the blank answer leads straight to the fallback and is not retried.
  EXPECT_EQ(script.calls, 2);
  EXPECT_FALSE(kept->composed);
  EXPECT_EQ(kept->content, "Please draft a note on the dates");
}

TEST(DraftPayload, FinishedMessagesAndMissingSourcesAreNotComposed) {
  Script script;
  DraftPayloadDeps deps = signedInDeps(&script);
  // Two different reasons not to compose: the first text opens with a greeting, the second holds a
  // blank line, which rules out an instruction even though it starts with "Draft".
  for (const char* content : {"Hi Ana, the bottles ship on Tuesday.",
                              "Draft: the bottles ship on Tuesday.\n\nBest, Sam"}) {
    auto r = buildDesktopEmailDraftPayload(core::Context::Background(), &deps,
                                           draftArgs("ana@client.io", content));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->composed) << content;
    EXPECT_TRUE(r->validation.has_value()) << content;  // an e-mail draft is validated
    EXPECT_EQ(r->content, content);
  }
  EXPECT_EQ(script.callersMade, 0);

  // Mock mode, no organisation, signed out, or no application: never a model call.
  std::vector<std::function<void(DraftPayloadDeps&)>> without = {
      [](DraftPayloadDeps& d) { d.mockMode = true; },
      [](DraftPayloadDeps& d) {
        // An identity with no organisation leaves nothing to make a signed call for, although the
        // user still counts as signed in.
        d.signedInIdentity = [](const core::Context&) { return pilotchat::SignedInIdentity{}; };
      },
      [](DraftPayloadDeps& d) { d.signedIn = [] { return false; }; },
      [](DraftPayloadDeps& d) { d.hasInferenceExchange = nullptr; },
  };
  // Each round starts from complete dependencies and takes away one thing, and the intent would
  // otherwise ask for composition. The reason for skipping the model is therefore that single
  // change.
  for (auto& change : without) {
    DraftPayloadDeps d = signedInDeps(&script);
    change(d);
    auto r = buildDesktopEmailDraftPayload(core::Context::Background(), &d,
                                           draftArgs("ana@client.io", "", "confirm Tuesday"));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->composed);
  }
  auto absent = buildDesktopEmailDraftPayload(core::Context::Background(), nullptr,
                                              draftArgs("ana@client.io", "", "confirm Tuesday"));
  ASSERT_TRUE(absent.ok());
  // With no content and no composition, the intent itself becomes the kept text, so the person
  // still sees what was asked for.
  EXPECT_EQ(absent->content, "confirm Tuesday");
  EXPECT_EQ(script.callersMade, 0);
}

TEST(DraftPayload, TwoAddressesBySemicolonAndThePayloadsFixedKeys) {
  // The destination may hold several recipients. Split at the semicolon, both become To addresses
  // in lower case, and the first one alone serves as the destination and gives the recipient name.
  DesktopQueueDraftArgs a = draftArgs("Ana <ANA@Client.io>; bo@vendor.com", "See you Tuesday.");
  a.cc = {"carl@ours.com"};
  auto r = buildDesktopEmailDraftPayload(core::Context::Background(), nullptr, a);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(r->draft.To, ElementsAre("ana@client.io", "bo@vendor.com"));
  EXPECT_EQ(r->destination, "ana@client.io");
  Json p = payloadOf(*r);
  EXPECT_EQ(p["to"], Json::array({"ana@client.io", "bo@vendor.com"}));
  EXPECT_EQ(p["cc"], Json::array({"carl@ours.com"}));
  EXPECT_EQ(p["destination"], "ana@client.io");
  EXPECT_EQ(p["recipient"], p["destination"]);
  EXPECT_EQ(p["recipient_name"], "Ana");
  EXPECT_EQ(p["local_exec"], true);
  EXPECT_EQ(p["kind"], "inbound_reply");
  // Neither the arguments nor any synced mail names a provider, so the choice falls to the
  // destination, which mentions neither slack nor teams.
  EXPECT_EQ(p["provider"], "email");
  EXPECT_EQ(p["on_approve"], std::string(kDraftApproveText));
  EXPECT_TRUE(p["unresolved_decisions"].is_array());
  std::vector<std::string> keys;
  for (const auto& item : p.items()) keys.push_back(item.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Pins the whole key set: adding or dropping a payload field must be matched here, whether or
  // not the field has a check of its own above.
  EXPECT_EQ(keys.size(), 21u);

  // A blank destination reviews in the Inbox, and the recipient follows it.
  auto inbox = buildDesktopEmailDraftPayload(core::Context::Background(), nullptr,
                                             draftArgs("  ", "Notes for later."));
  ASSERT_TRUE(inbox.ok());
  EXPECT_EQ(inbox->destination, "Inbox review");
  EXPECT_EQ(payloadOf(*inbox)["recipient"], "Inbox review");
}

TEST(DraftPayload, UnknownStakesAreInferredAndTheSameRecipientHitRecomputed) {
  Script script;
  // One earlier mail sent to exactly the draft's only recipient, which is what makes the
  // same-recipient hit true below.
  std::vector<EmailSignal> emails = {
      mail("sam@ours.com", {"ana@client.io"}, "Dates",
           "Hello Ana,\n\nThe shipment leaves on Monday as planned.\n\nBest,\nSam", 1, true)};
  DraftPayloadDeps deps = signedInDeps(&script, emails);
  // Without an exchange nothing can be composed, so the stakes class and the hit checked below are
  // worked out locally.
  deps.hasInferenceExchange = nullptr;
  DesktopQueueDraftArgs a = draftArgs("ana@client.io", "Hi Ana, Tuesday works.");
  // Not one of the three known classes, so it counts as absent and is replaced by an inferred
  // class instead of reaching the payload. Which class is inferred is left open; the test asks
  // only for a known one.
  a.stakes = "urgent";
  auto r = buildDesktopEmailDraftPayload(core::Context::Background(), &deps, a);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(r->draft.StakesClass,
              ::testing::AnyOf("operational", "high_stakes", "cold_outreach"));
  EXPECT_TRUE(r->draft.SameRecipientHit);
  Json p = payloadOf(*r);
  EXPECT_EQ(p["stakes_class"], r->draft.StakesClass);
  EXPECT_EQ(p["same_recipient_hit"], true);

  // A known class survives surrounding spaces and capitals and is then kept as given, with no
  // inference over it.
  a.stakes = " High_Stakes ";
  auto given = buildDesktopEmailDraftPayload(core::Context::Background(), &deps, a);
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->draft.StakesClass, "high_stakes");
}

TEST(DraftPayload, APlaceholderBlocksSendingEvenOffEmail) {
  auto r = buildDesktopEmailDraftPayload(core::Context::Background(), nullptr,
                                         draftArgs("#launch", "We ship on [TBD]."));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->draft.SendBlocked);
  EXPECT_THAT(r->draft.UnresolvedDecisions, ElementsAre("[TBD]"));
  // A channel draft has no validation report, so the reason comes from the placeholders alone and
  // uses the wording for that case.
  EXPECT_EQ(r->draft.SendBlockReason,
            "Unresolved decision placeholder(s) require your input before sending: [TBD]");
  EXPECT_EQ(payloadOf(*r)["send_blocked"], true);
}

TEST(DraftPayload, TheFinalLimitsHold) {
  // The destination holds no "@", so no address can be read from it and the text itself is kept
  // and cut from 300 to 240 bytes.
  DesktopQueueDraftArgs a = draftArgs(std::string(300, 'd'), std::string(20000, 'b'));
  a.title = std::string(150, 'x') + std::string(100, 'y');  // 250 characters
  auto r = buildDesktopEmailDraftPayload(core::Context::Background(), nullptr, a);
  ASSERT_TRUE(r.ok());
  // In plain ASCII the character limit decides: 250 characters are cut to 200, which is already
  // under the 240-byte limit.
  EXPECT_EQ(r->title.size(), 200u);
  EXPECT_EQ(r->content.size(), 15000u);
  EXPECT_EQ(r->destination.size(), 240u);
  // "é" is two bytes: 200 characters are 400 bytes, cut to 240 on a character boundary.
  std::string accents;
  for (int i = 0; i < 210; ++i) accents += "é";
  a.title = accents;
  r = buildDesktopEmailDraftPayload(core::Context::Background(), nullptr, a);
  ASSERT_TRUE(r.ok());
  // The byte limit decides here, leaving 120 whole characters of two bytes each.
  EXPECT_EQ(r->title.size(), 240u);
  // Blank text counts as missing for both the title and the thread subject, so the fixed title is
  // used and the Inbox task still has one.
  a.title = " ";
  a.threadSubject = " ";
  r = buildDesktopEmailDraftPayload(core::Context::Background(), nullptr, a);
  EXPECT_EQ(r->title, "Review draft");
}

TEST(DraftPayload, IdentityFallsBackToTheBriefTheDemoAndTheSentMail) {
  Script script;
  // The received mail comes first and is from client.io. Taking the user's address from its sender
  // would make the wrong domain internal; only a sent mail names the user as its sender.
  std::vector<EmailSignal> emails = {
      mail("Ana <ana@client.io>", {"me@acme.io"}, "x", "in", 1),
      mail("Mae Jones <MAE@acme.io>", {"ana@client.io"}, "x", "out", 2, true)};
  DraftPayloadDeps deps = signedInDeps(&script, emails);
  deps.signedInIdentity = [](const core::Context&) { return pilotchat::SignedInIdentity{}; };
  auto r = buildDesktopEmailDraftPayload(core::Context::Background(), &deps,
                                         draftArgs("bo@acme.io", "Hi Bo, thanks."));
  ASSERT_TRUE(r.ok());
  // The sent mail's sender made acme.io internal, so the recipient is internal.
  EXPECT_EQ(r->draft.AudienceClass, "internal");

  // The same mails are still there, so acme.io would still be found from them. That corp.test
  // counts as internal shows the demo identity supplying the address, with its surrounding spaces
  // removed.
  deps.mockMode = true;
  deps.mockDemoIdentity = [] {
    return pilotchat::SignedInIdentity{"", " demo@corp.test ", "Demo"};
  };
  r = buildDesktopEmailDraftPayload(core::Context::Background(), &deps,
                                    draftArgs("bo@corp.test", "Hi Bo, thanks."));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->draft.AudienceClass, "internal");
}

TEST(DraftPayloadParts, InternalDomainsAndTheVoiceOfWebmailUsers) {
  EXPECT_THAT(resolveDesktopInternalDomains("me@gmail.com", nullptr), IsEmpty());
  EXPECT_THAT(resolveDesktopInternalDomains("Me <me@Acme.io>", nullptr), ElementsAre("acme.io"));
  EXPECT_THAT(resolveDesktopInternalDomains("", nullptr), IsEmpty());
  localengine::DiscoveryBrief brief;
  brief.Company = localengine::CompanyHarness{};
  // Trimming, dropping the "@" and lower-casing give acme.io, the same as the user's own domain,
  // so the list below holds it once.
  brief.Company->InternalDomain = " @ACME.io ";
  EXPECT_THAT(resolveDesktopInternalDomains("me@acme.io", &brief), ElementsAre("acme.io"));
  // No "." in it, so it is dropped; the user's proton.me is a webmail domain and goes too, which
  // leaves the list empty.
  brief.Company->InternalDomain = "localhost";
  EXPECT_THAT(resolveDesktopInternalDomains("me@proton.me", &brief), IsEmpty());
  for (const char* d :
       {"gmail.com", "googlemail.com", "yahoo.com", "aol.com", "hotmail.com", "outlook.com",
        "live.com", "icloud.com", "me.com", "mac.com", "proton.me", " ProtonMail.com "}) {
    EXPECT_TRUE(isConsumerWebmailDomain(d)) << d;
  }
  // The whole domain has to match, not just its beginning.
  EXPECT_FALSE(isConsumerWebmailDomain("gmail.co"));

  // Without a company domain no sample is internal: the greeting is learned for outside mail
  // only.
  std::vector<EmailSignal> sent;
  for (int i = 0; i < 3; ++i) {
    sent.push_back(mail("me@gmail.com", {"pal@gmail.com"}, "Plans",
                        "Hey Pal,\n\nThe plan still stands for Friday.\n\nCheers,\nMe", i, true));
  }
  std::vector<std::string> none = resolveDesktopInternalDomains("me@gmail.com", nullptr);
  auto fp = extractDesktopVoiceFingerprint(sent, {none.begin(), none.end()});
  EXPECT_EQ(fp.SampleCount, 3);
  EXPECT_EQ(fp.InternalGreeting, "");
  EXPECT_NE(fp.ExternalGreeting, "");
  // The same mails with gmail.com treated as internal do teach an internal greeting. This is what
  // leaving webmail domains out prevents: any stranger on the same service would be written to as
  // a colleague.
  auto inside = extractDesktopVoiceFingerprint(sent, {"gmail.com"});
  EXPECT_NE(inside.InternalGreeting, "");
  EXPECT_EQ(extractDesktopVoiceFingerprint({}, {}), emaildraft::VoiceFingerprint{});
}

TEST(DraftPayloadParts, SubjectKeys) {
  struct Case {
    const char* subject;
    const char* key;
  } cases[] = {
      {"RE: Fwd: re: Budget", "budget"},
      {"  FW:fw: Q3 plan ", "q3 plan"},
      {"Re: ", ""},
      {"Regarding budget", "regarding budget"},
  };
  // Prefixes are removed repeatedly, so "RE: Fwd: re: Budget" loses three and becomes "budget".
  // The colon is part of the prefix, which keeps "Regarding budget" whole, and a subject made of
  // nothing but a prefix gives an empty key.
  for (const Case& c : cases) EXPECT_EQ(normalizeEmailSubjectKey(c.subject), c.key) << c.subject;
}

TEST(DraftPayloadParts, TheSignalContext) {
  std::vector<EmailSignal> emails;
  // Nine thread mails out of time order, then mail of other subjects and other people.
  for (int minute : {5, 1, 9, 3, 7, 2, 8, 4, 6}) {
    bool sent = minute % 2 == 0;
    // Even minutes are sent mail and odd ones received, giving four and five. The sent ones have
    // no sender, so the user's address must be filled in for them.
    emails.push_back(sent ? mail("", {"Ana <ana@client.io>"}, "Re: Budget",
                                 "sent " + std::to_string(minute), minute, true)
                          : mail("Ana Lopez <ana@client.io>", {"me@ours.com"}, "Fwd: budget",
                                 "got " + std::to_string(minute), minute));
  }
  // Another subject keeps it out of the thread, but it still counts as an exchange with the
  // contact.
  emails.push_back(mail("ana@client.io", {"me@ours.com"}, "Lunch", "soup", 20));
  // The subject matches, but the sender is not a recipient of the draft, so it joins neither the
  // thread nor the contacts.
  emails.push_back(mail("zed@else.org", {"me@ours.com"}, "Budget", "not in it", 21));
  // Belongs to the thread because Ana is among its recipients, but the second recipient means it
  // was not sent to exactly the To set.
  emails.push_back(mail("me@ours.com", {"ana@client.io", "bo@x.com"}, "Budget", "both", 22, true));
  // Placed in front of the others with a blank provider, so the provider of the conversation
  // cannot simply be that of the first mail.
  EmailSignal noProvider = mail("me@ours.com", {"ana@client.io"}, "Other", "p", 0, true);
  noProvider.Provider = " ";
  emails.insert(emails.begin(), noProvider);

  auto sc =
      buildDesktopSignalEmailContext(emails, "me@ours.com", {"ana@client.io"},
                                     {"ana@client.io", "cc@ours.com"}, {"ours.com"}, "budget");
  // Ten mails match: the nine above and the one at minute 22. The newest eight are kept, minutes 3
  // to 9 and 22, and put oldest first.
  ASSERT_EQ(sc.thread.size(), 8u);
  EXPECT_EQ(sc.thread.front().Body, "got 3");  // minute 1 and the minute-22 mail drop out
  EXPECT_EQ(sc.thread.back().Body, "both");
  EXPECT_EQ(sc.thread[1].SenderEmail, "me@ours.com");  // a sent mail without a sender
  EXPECT_EQ(sc.thread[1].Direction, "outbound");
  EXPECT_EQ(sc.thread[0].SenderName, "Ana Lopez");
  EXPECT_EQ(sc.conversationProvider, "gmail");

  ASSERT_EQ(sc.contacts.size(), 1u);  // cc@ours.com has no mail, so no record
  const auto& ana = sc.contacts[0];
  EXPECT_EQ(ana.Email, "ana@client.io");
  EXPECT_EQ(ana.DisplayName, "Ana Lopez");  // the first mail that named her gave it
  EXPECT_EQ(ana.RelationshipState, "two_way");
  EXPECT_EQ(ana.ExchangeCount, 4 + 1 + 5 + 2);  // sent: 4 thread, 1 other, 1 both; got 5 + lunch
  EXPECT_FALSE(ana.IsInternal);

  // Sent mail to exactly the To recipients, in signal order; the mail to two people is not one.
  ASSERT_EQ(sc.sameRecipientSent.size(), 5u);
  EXPECT_EQ(sc.sameRecipientSent[0].Body, "p");
  EXPECT_EQ(sc.sameRecipientSent[0].SenderName, "");
}

TEST(DraftPayloadParts, ProviderStakesAndReasons) {
  // A provider named in the arguments wins over the conversation's, and containing "teams" is
  // enough.
  EXPECT_EQ(resolveDesktopDraftProvider(" MS Teams ", "gmail", ""), "teams");
  EXPECT_EQ(resolveDesktopDraftProvider("", " Outlook365 ", ""), "outlook");
  // An unknown provider is kept in lower case; the "#" destination is not consulted once a
  // provider is named.
  EXPECT_EQ(resolveDesktopDraftProvider("Zoho", "", "#x"), "zoho");
  EXPECT_EQ(resolveDesktopDraftProvider("", "", " #general"), "slack");
  EXPECT_EQ(resolveDesktopDraftProvider("", "", "team-slack"), "slack");
  EXPECT_EQ(resolveDesktopDraftProvider("", "", "Teams: ops"), "teams");
  EXPECT_EQ(resolveDesktopDraftProvider("", "", "a@b.com"), "email");
  EXPECT_EQ(parseDesktopStakesClass(" Cold_Outreach"), "cold_outreach");
  EXPECT_EQ(parseDesktopStakesClass("urgent"), "");

  emaildraft::ValidationReport v;
  // Only the two hard failures appear in the reasons below; the warning between them does not
  // block sending.
  v.Issues = {{"too_long", "hard_fail", "over 120 words"},
              {"tone", "warning", "w"},
              {"leak", "hard_fail", "internal name"}};
  EXPECT_EQ(formatDesktopSendBlockReason({"[TBD]", "[DATE]"}, v),
            "Validation failed (too_long: over 120 words; leak: internal name) and unresolved "
            "placeholders require input ([TBD], [DATE])");
  EXPECT_EQ(formatDesktopSendBlockReason({}, v),
            "Validation failed: too_long: over 120 words; leak: internal name");
  EXPECT_EQ(formatDesktopSendBlockReason({}, std::nullopt), "");
}

TEST(DraftPayloadParts, MergingTheVoiceFingerprint) {
  emaildraft::CommsConfigDoc doc = defaultDesktopCommsConfig();
  doc.VoiceFingerprint.ExternalGreeting = "Dear";
  // An explicit false is a choice, not a gap, so the learned true must not replace it. The
  // contraction setting has no value in the default document and is filled.
  doc.VoiceFingerprint.UsesEmoji = false;
  emaildraft::VoiceFingerprint fp;
  // A fingerprint with no values leaves the document exactly as it was.
  EXPECT_EQ(mergeDesktopVoiceFingerprint(doc, fp), doc);
  fp.SampleCount = 4;
  fp.DeepThreadDropsGreet = true;
  fp.ExternalGreeting = "Hi";
  fp.InternalSignoff = "Cheers";
  fp.UsesEmoji = true;
  fp.UsesContractions = true;
  fp.BannedPhrases = {"synergy"};
  fp.Locale = "en-GB";
  auto merged = mergeDesktopVoiceFingerprint(doc, fp);
  EXPECT_EQ(merged.VoiceFingerprint.SampleCount, 4);
  EXPECT_TRUE(merged.VoiceFingerprint.DeepThreadDropsGreet);
  EXPECT_EQ(merged.VoiceFingerprint.ExternalGreeting, "Dear");
  EXPECT_EQ(merged.VoiceFingerprint.InternalSignoff, "Cheers");
  EXPECT_EQ(merged.VoiceFingerprint.UsesEmoji, false);
  EXPECT_EQ(merged.VoiceFingerprint.UsesContractions, true);
  EXPECT_THAT(merged.VoiceFingerprint.BannedPhrases, IsEmpty());
  EXPECT_EQ(merged.VoiceFingerprint.Locale, "en-GB");
  // A document with its own samples keeps its deep-thread choice.
  doc.VoiceFingerprint.SampleCount = 9;
  EXPECT_FALSE(mergeDesktopVoiceFingerprint(doc, fp).VoiceFingerprint.DeepThreadDropsGreet);
}

TEST(DraftPayloadParts, AddressParsing) {
  struct Case {
    const char* text;
    const char* address;
    const char* name;
  } cases[] = {
      {"Ana Lopez <ANA@Client.IO>", "ana@client.io", "Ana Lopez"},
      {"\"Lopez, Ana\" <ana@client.io>", "ana@client.io", "Lopez, Ana"},
      {"  ana@client.io  ", "ana@client.io", ""},
      {"'Ana' <ana@client.io>, Bo <bo@x.com>", "ana@client.io", "Ana"},
      {"<Bo@X.com>,", "bo@x.com", ""},
      {"a@b@c.com", "", ""},
      {"Ana <a@b@c.com>", "", ""},
      {"ana@localhost", "", ""},
      {"ana@.com", "", ""},
      {"@client.io", "", ""},
      {"", "", ""},
      {"no address here", "", ""},
  };
  for (const Case& c : cases) {
    DesktopEmailAddress a = parseDesktopEmailAddress(c.text);
    EXPECT_EQ(a.address, c.address) << c.text;
    EXPECT_EQ(a.name, c.name) << c.text;
  }
  // Plainly written headers skip the parser and read exactly as it reads them.
  for (const char* plain :
       {"Ana.Lopez+x@Mail.Client-1.IO", "a_b@c.d", "a-@b.co", "a@b-.co", "a@XN--bcher-kva.example",
        "<A@B.co>", "Person 7 <P7@X.io>", "Person 7<p7@x.io>", "\"Lopez, Ana J.\" <a@b.co>",
        "\"O'Neil - Ops\" <a@b.co>", "Ana <a@localhost>", "Ana  Lopez <a@b.co>", "\"\" <a@b.co>"}) {
    DesktopEmailAddress quick = parseDesktopEmailAddress(plain);
    DesktopEmailAddress full = parseDesktopEmailAddressFully(plain);
    EXPECT_EQ(quick.address, full.address) << plain;
    EXPECT_EQ(quick.name, full.name) << plain;
  }
  // The comparison above would also pass if both routes were wrong in the same way, so one result
  // is pinned to its exact value.
  EXPECT_EQ(parseDesktopEmailAddress("Ana.Lopez+x@Mail.Client-1.IO").address,
            "ana.lopez+x@mail.client-1.io");
  // The explicit length of 21 counts 13 characters, the zero byte and 7 more. Without it the text
  // would end at the zero byte and read as a valid address.
  EXPECT_EQ(parseDesktopEmailAddress(std::string("ana@client.io\0x@y.com", 21)).address, "");
  EXPECT_EQ(desktopEmailDomain("a@B.Com"), "b.com");
  EXPECT_EQ(desktopEmailDomain("a@"), "");
  EXPECT_FALSE(isPlausibleDesktopEmail("a b@c.com"));
  EXPECT_TRUE(isPlausibleDesktopEmail("a@c.com"));
}

TEST(DraftArgs, TheDecoderAndItsRecipientLists) {
  struct Case {
    const char* raw;
    bool ok;
    std::vector<std::string> cc;
  } cases[] = {
      {R"({"cc":"a@x.com; b@y.com"})", true, {"a@x.com", "b@y.com"}},
      {R"({"cc":["a@x.com, b@y.com"]})", true, {"a@x.com", "b@y.com"}},
      {R"({"cc":["a@x.com", null, " ;, ", "c@z.com"]})", true, {"a@x.com", "c@z.com"}},
      {R"({"cc":null})", true, {}},
      {R"({"cc":5})", false, {}},
      {R"({"cc":{"a":"b"}})", false, {}},
      {R"({"cc":[5]})", false, {}},
      {R"({"title":7})", false, {}},
      {R"(["a"])", false, {}},
      {R"({"cc":"a@x.com"} x)", false, {}},
  };
  for (const Case& c : cases) {
    // The whole text must be one JSON object: trailing characters after it are an error, while a
    // null or a piece of bare separators in the list just adds no recipient.
    auto a = decodeDesktopQueueDraftArgs(c.raw);
    EXPECT_EQ(a.ok(), c.ok) << c.raw;
    if (a.ok()) {
      EXPECT_EQ(a->cc, c.cc) << c.raw;
    }
  }
  // "Title" and "title" name the same field, so the later "Plan 2" stays. The null intent reads as
  // empty and the unknown "extra" is skipped.
  auto a = decodeDesktopQueueDraftArgs(
      R"({"Title":"Plan","destination":"ana@client.io","content":"Hi","intent":null,)"
      R"("thread_subject":"Re: Plan","SOURCE_PROVIDER":"gmail","stakes":"operational",)"
      R"("extra":{"deep":[1,2]},"title":"Plan 2"})");
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(a->title, "Plan 2");
  EXPECT_EQ(a->destination, "ana@client.io");
  EXPECT_EQ(a->content, "Hi");
  EXPECT_EQ(a->intent, "");
  EXPECT_EQ(a->threadSubject, "Re: Plan");
  EXPECT_EQ(a->sourceProvider, "gmail");
  EXPECT_EQ(a->stakes, "operational");

  // Forty nested lists exceed the depth of 16, and the text is refused even though the key holding
  // them would be ignored.
  std::string deep = R"({"extra":)" + std::string(40, '[') + std::string(40, ']') + "}";
  EXPECT_FALSE(decodeDesktopQueueDraftArgs(deep).ok());
  // The content alone fills the limit, and the 14 characters of JSON around it push the text over.
  std::string big = R"({"content":")" + std::string(kMaxDraftArgsBytes, 'x') + R"("})";
  EXPECT_FALSE(decodeDesktopQueueDraftArgs(big).ok());

  auto raw = flexibleStringList("  ");
  ASSERT_TRUE(raw.ok());
  EXPECT_THAT(*raw, IsEmpty());
  EXPECT_FALSE(flexibleStringList("true").ok());
  EXPECT_THAT(splitRecipientAddresses(" a@x.com ;;, b@y.com,"), ElementsAre("a@x.com", "b@y.com"));
}

TEST(DraftArgs, WhatCountsAsAnInstruction) {
  struct Case {
    const char* text;
    bool instruction;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"please draft a reply to Ana", true},
      {"Let the team know we ship Tuesday", true},
      {"send a quick note to Bo", true},
      {"  Follow up on the invoice", true},
      {"Hi Ana, please draft nothing", false},
      {"Good  morning all", false},
      {"Draft a reply\n\nwith two paragraphs", false},
      {"Drafting is done", false},
      {"The bottles ship Tuesday.", false},
  };
  // A greeting outweighs any request after it, even with extra spaces inside "Good  morning", and
  // opening words must match whole, so "Drafting" is not "draft".
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeDraftInstruction(c.text), c.instruction) << c.text;
  }
}

// ---- The comms document over a real gRPC server ----

class ScriptedNotifications final : public notifications::v1::NotificationsService::Service {
 public:
  grpc::Status GetUserConfig(grpc::ServerContext* ctx,
                             const notifications::v1::GetUserConfigRequest* req,
                             notifications::v1::GetUserConfigResponse* resp) override {
    domain = req->domain();
    ++calls;
    auto until = std::chrono::steady_clock::now() + delay;
    // Sleeps in short steps and watches for cancellation, so the handler ends soon after the
    // client gives up and does not hold up the server's shutdown for the rest of the delay.
    while (std::chrono::steady_clock::now() < until && !ctx->IsCancelled()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *resp = answer;
    return grpc::Status::OK;
  }
  // Read by the server's handler without a lock, so a test may change the answer and the delay
  // only while no call is running.
  notifications::v1::GetUserConfigResponse answer;
  std::chrono::milliseconds delay{0};
  std::string domain;
  std::atomic<int> calls{0};
};

void addDoc(notifications::v1::GetUserConfigResponse* r, const char* domain, const char* json) {
  auto* d = r->add_configs();
  d->set_domain(domain);
  d->set_doc_json(json);
}

TEST(DraftPayloadComms, TheFirstValidCommsDocumentWithinThreeSeconds) {
  // Declared before the backend, so it is destroyed after it; the server keeps a plain pointer to
  // the service.
  ScriptedNotifications service;
  tessaron::testing::FakeBackend backend;
  backend.AddService(&service);
  ASSERT_FALSE(backend.Start());
  std::shared_ptr<notifications::v1::NotificationsServiceClient> client =
      notifications::v1::NewNotificationsServiceClient(backend.Dial());
  Script script;
  DraftPayloadDeps deps = signedInDeps(&script);
  deps.notificationsClient = [&] { return client; };

  addDoc(&service.answer, "comms", R"({"extra":1})");                    // invalid: skipped
  addDoc(&service.answer, "workspace", R"({"default_greeting":"Yo"})");  // another domain
  addDoc(&service.answer, "comms", "  ");
  // The first usable document: the one before it is blank, the "workspace" one is of another
  // domain though the server returned it, and the unknown key spoils the first. The later valid
  // one is not merged in.
  addDoc(&service.answer, "comms", R"({"default_greeting":"Hello there"})");
  addDoc(&service.answer, "comms", R"({"default_greeting":"Second"})");
  auto doc = loadDesktopCommsConfig(core::Context::Background(), &deps);
  EXPECT_EQ(service.domain, "comms");
  EXPECT_EQ(doc.DefaultGreeting, "Hello there");

  service.answer.clear_configs();
  // An unknown key nested inside the fingerprint spoils the whole document, and with no other left
  // the default is used.
  addDoc(&service.answer, "comms", R"({"voice_fingerprint":{"x":1}})");
  EXPECT_EQ(loadDesktopCommsConfig(core::Context::Background(), &deps),
            defaultDesktopCommsConfig());
  EXPECT_EQ(defaultDesktopCommsConfig().AlwaysFlagMixed, true);

  // Signed out, in mock mode or without a client: no call at all.
  int before = service.calls;
  // Each variant starts again from the working dependencies and lacks one thing, so the unchanged
  // call count covers each condition separately.
  DraftPayloadDeps off = deps;
  off.signedIn = [] { return false; };
  EXPECT_EQ(loadDesktopCommsConfig(core::Context::Background(), &off), defaultDesktopCommsConfig());
  off = deps;
  off.mockMode = true;
  loadDesktopCommsConfig(core::Context::Background(), &off);
  off = deps;
  off.notificationsClient = [] {
    return std::shared_ptr<notifications::v1::NotificationsServiceClient>();
  };
  loadDesktopCommsConfig(core::Context::Background(), &off);
  EXPECT_EQ(loadDesktopCommsConfig(core::Context::Background(), nullptr),
            defaultDesktopCommsConfig());
  EXPECT_EQ(service.calls, before);

  // A 4 s answer is given up at 3 s.
  service.answer.clear_configs();
  // A valid document, so getting the default back can only mean that the answer came too late.
  addDoc(&service.answer, "comms", R"({"default_greeting":"Late"})");
  service.delay = std::chrono::milliseconds(4000);
  auto start = std::chrono::steady_clock::now();
  doc = loadDesktopCommsConfig(core::Context::Background(), &deps);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(doc, defaultDesktopCommsConfig());
  // The lower bound shows that the wait ran to about the 3 s limit and did not fail at once; the
  // upper one shows that it did not last until the server's 4 s answer.
  EXPECT_GE(took, 2.9);
  EXPECT_LT(took, 3.9);
}

}  // namespace
}  // namespace tessaron::pilottools
