/*
 * Turns a draft request into a validated email draft with a single model call.
 * ComposeWithValidation checks the request, builds the recipient context, settles the stakes and
 * builds the prompts from them. The model's answer goes through parseStrictComposedDraftJSON, and
 * the list helpers then normalise it into a ComposedDraft for ValidateDraft. The order matters:
 * the prompts need the settled stakes, and the send block is derived from the finished report. A
 * draft with hard failures is still a successful result, marked SendBlocked, while core::Error is
 * kept for bad requests, failed calls and unreadable answers.
 */
#include "backend/platform/emaildraft/composer.h"

#include "backend/platform/emaildraft/internal.h"
#include "backend/platform/emaildraft/prompts.h"
#include "backend/platform/emaildraft/recipients.h"
#include "backend/platform/emaildraft/strict_json.h"
#include "backend/platform/emaildraft/text.h"
#include "backend/platform/emaildraft/validate.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::emaildraft {

// Callers identify these with core::Is. Where detail is added, the sentinel is wrapped with %w, so
// the kind survives a longer text.
const core::Error ErrNilLLMCaller = core::Error::New("emaildraft: nil LLMCaller");
const core::Error ErrInvalidDraftRequest = core::Error::New("emaildraft: invalid draft request");
const core::Error ErrInvalidModelJSON =
    core::Error::New("emaildraft: invalid JSON response from model");

namespace {

// Sent along with the call and not checked against the answer here. The parser below is more
// lenient: it accepts missing keys, null values and a single string in place of a list.
constexpr std::string_view kSchema =
    R"({"type":"object","additionalProperties":false,)"
    R"("required":["to","cc","subject","body","unresolved_decisions","risk_flags","meta_note"],)"
    R"("properties":{"to":{"type":"array","items":{"type":"string"}},)"
    R"("cc":{"type":"array","items":{"type":"string"}},"subject":{"type":"string"},)"
    R"("body":{"type":"string"},"unresolved_decisions":{"type":"array","items":{"type":"string"}},)"
    R"("risk_flags":{"type":"array","items":{"type":"string"}},"meta_note":{"type":"string"}}})";

// Null gives an empty list, a string gives a list of one, and a blank string gives none. Array
// items are taken untrimmed, since the normalising helpers trim them later. After an error the
// list may hold the items read so far, so it must not be used.
core::Error FlexibleStringSlice(const core::Json& v, std::vector<std::string>* out) {
  out->clear();
  if (v.is_null()) return core::Error();
  if (v.is_array()) {
    for (const auto& item : v) {
      if (!item.is_string()) {
        // Quotes the whole value rather than the offending item: [1] is reported as "got [1]".
        return core::Errorf("expected string array or string, got %s",
                            core::WriteJsonOrNull(v, {.escape_html = false}));
      }
      out->push_back(item.get<std::string>());
    }
    return core::Error();
  }
  if (v.is_string()) {
    std::string s = internal::Trim(v.get<std::string>());
    if (!s.empty()) out->push_back(std::move(s));
    return core::Error();
  }
  return core::Errorf("expected string array or string, got %s",
                      core::WriteJsonOrNull(v, {.escape_html = false}));
}

// Null counts as an empty string; a number, list or object is an error. The text is not trimmed
// here, Compose does that.
core::Error NullableString(const core::Json& v, std::string_view key, std::string* out) {
  out->clear();
  if (v.is_null()) return core::Error();
  if (v.is_string()) {
    *out = v.get<std::string>();
    return core::Error();
  }
  return core::Errorf("json: cannot decode %s into string field %q",
                      core::WriteJsonOrNull(v, {.escape_html = false}), key);
}

core::Error ModelJSONError(std::string_view detail) {
  return core::Errorf("%w: %s", ErrInvalidModelJSON, detail);
}

}  // namespace

std::string_view ComposedDraftJSONSchema() { return kSchema; }

// A key that is absent leaves its field empty, so "{}" parses without error.
core::Result<RawComposedDraft> parseStrictComposedDraftJSON(std::string_view input) {
  std::string_view text = core::TrimSpace(input);
  if (text.substr(0, 3) == "```") {
    // Drops the whole opening line, and with it a language tag such as "json". A fence without a
    // line break is left in place and refused below.
    if (size_t nl = text.find('\n'); nl != std::string_view::npos) {
      text = core::TrimSpace(text.substr(nl + 1));
    }
    // Looks for the last fence, so that backticks inside the body text do not cut the object
    // short.
    if (size_t fence = text.rfind("```"); fence != std::string_view::npos) {
      text = core::TrimSpace(text.substr(0, fence));
    }
  }
  // Prose before the object is refused here, before the JSON reader runs.
  if (text.empty() || text.front() != '{') return ModelJSONError("expected JSON object");

  core::JsonReadOptions opts;
  opts.refuse_duplicate_keys = false;
  auto first = ParseFirstJsonValue(text, opts);
  if (!first.ok()) return ModelJSONError(first.error().text());
  if (!first->value.is_object()) return ModelJSONError("expected JSON object");

  RawComposedDraft raw;
  for (auto it = first->value.begin(); it != first->value.end(); ++it) {
    // Keys are folded to lower case, so "To" and "to" fill the same field. Each reader clears its
    // target first, so the entry visited later replaces the earlier one instead of adding to it.
    const std::string key = core::ToLower(it.key());
    core::Error err;
    if (key == "to") {
      err = FlexibleStringSlice(it.value(), &raw.To);
    } else if (key == "cc") {
      err = FlexibleStringSlice(it.value(), &raw.Cc);
    } else if (key == "subject") {
      err = NullableString(it.value(), "subject", &raw.Subject);
    } else if (key == "body") {
      err = NullableString(it.value(), "body", &raw.Body);
    } else if (key == "unresolved_decisions") {
      err = FlexibleStringSlice(it.value(), &raw.UnresolvedDecisions);
    } else if (key == "risk_flags") {
      err = FlexibleStringSlice(it.value(), &raw.RiskFlags);
    } else if (key == "meta_note") {
      err = NullableString(it.value(), "meta_note", &raw.MetaNote);
    } else {
      err = core::Errorf("json: unknown field %q", it.key());
    }
    if (err) return ModelJSONError(err.text());
  }
  // Checked after the fields, so an unknown key is reported ahead of trailing text when both
  // occur.
  if (first->trailing) return ModelJSONError("unexpected trailing tokens");
  return raw;
}

std::vector<std::string> normalizeDraftRecipientList(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    std::string t = internal::Trim(entry);
    if (t.empty()) continue;
    NormalizedAddress n = parseNormalizedAddress(t);
    std::string value = n.ok() ? n.Address : t;
    if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(std::move(value));
  }
  return out;
}

// Compares without regard to letter case and keeps the first spelling: " x " and "X" give "x".
std::vector<std::string> dedupeNonEmptyStrings(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    std::string t = internal::Trim(entry);
    if (t.empty()) continue;
    bool seen = false;
    for (const auto& k : out) {
      if (core::EqualFold(k, t)) {
        seen = true;
        break;
      }
    }
    if (!seen) out.push_back(std::move(t));
  }
  return out;
}

// The context's flags go first, so their wording survives when the model repeats one in other
// letter case.
std::vector<std::string> mergeRiskFlags(const std::vector<std::string>& contextFlags,
                                        const std::vector<std::string>& modelFlags) {
  std::vector<std::string> all = contextFlags;
  all.insert(all.end(), modelFlags.begin(), modelFlags.end());
  return dedupeNonEmptyStrings(all);
}

// Names hard failures and placeholders and leaves out issues of other severities. The result is
// empty when there is neither.
std::string buildSendBlockReason(const ValidationReport& report) {
  std::vector<std::string> failures;
  for (const auto& issue : report.Issues) {
    if (issue.Severity == kSeverityHardFail) {
      failures.push_back(core::Format("%s: %s", issue.Code, issue.Message));
    }
  }
  const std::string f = core::Join(failures, "; ");
  const std::string p = core::Join(report.UnresolvedPlaceholders, ", ");
  if (!f.empty() && !p.empty()) {
    return core::Format("Validation failed (%s) and unresolved placeholders require input (%s)", f,
                        p);
  }
  if (!f.empty()) return core::Format("Validation failed: %s", f);
  if (!p.empty()) {
    return core::Format("Unresolved decision placeholder(s) require your input before sending: %s",
                        p);
  }
  return "";
}

// The rates are cents per million tokens, 300 for input and 1500 for output: 1000 in and 200 out
// cost 0.3 + 0.3 = 0.6 cents. Negative counts are taken as zero.
double EstimateBedrockSonnetCents(int64_t inputTokens, int64_t outputTokens) {
  const double in = inputTokens < 0 ? 0 : static_cast<double>(inputTokens);
  const double out = outputTokens < 0 ? 0 : static_cast<double>(outputTokens);
  return 300.0 * in / 1'000'000.0 + 1500.0 * out / 1'000'000.0;
}

core::Result<Composer> NewComposer(std::shared_ptr<LLMCaller> llm) {
  if (!llm) return ErrNilLLMCaller;
  Composer c;
  c.LLM = std::move(llm);
  return c;
}

core::Result<ComposeResult> Composer::Compose(const core::Context& ctx,
                                              const DraftRequest& req) const {
  return ComposeWithValidation(ctx, req, ValidationOptions{});
}

// The request is taken by value because the stakes may be rewritten below; the caller's copy stays
// as it was.
core::Result<ComposeResult> Composer::ComposeWithValidation(
    const core::Context& ctx, DraftRequest req, const ValidationOptions& options) const {
  // NewComposer already refuses a null caller, but a Composer can also be built directly, with LLM
  // unset.
  if (!LLM) return ErrNilLLMCaller;
  if (req.To.empty()) {
    return core::Errorf("%w: at least one To recipient is required", ErrInvalidDraftRequest);
  }
  // A blank intent is accepted when there is a thread to answer.
  if (internal::IsBlank(req.Intent) && req.Thread.empty()) {
    return core::Errorf("%w: intent or thread messages required", ErrInvalidDraftRequest);
  }
  RecipientContext rc = BuildRecipientContext(req);
  // Stakes outside the valid classes are replaced by an inferred one. The inference reads the
  // recipient context, so that is built first; the same-recipient hit is then worked out again for
  // the request with its new stakes.
  if (!isValidStakes(req.Stakes)) {
    req.Stakes = inferStakesWithContext(req, rc);
    rc.SameRecipientHit = !FilterSameRecipientSent(req, rc).empty();
  }
  // Must follow the stakes step, as both req and rc may have changed there.
  auto prompts = BuildComposerPrompts(req, rc);
  if (!prompts.ok()) return prompts.error();

  LLMCallRequest call;
  call.SystemPrompt = std::move(prompts->System);
  call.UserPrompt = std::move(prompts->User);
  call.JSONSchema = std::string(kSchema);
  call.MaxTokens = MaxTokens;
  call.Temperature = Temperature;
  auto resp = LLM->CallJSON(ctx, call);
  // Wraps the caller's own error, so core::Is still finds it and a failed call is not confused
  // with invalid JSON.
  if (!resp.ok()) return core::Errorf("emaildraft: model call failed: %w", resp.error());

  auto raw = parseStrictComposedDraftJSON(resp->RawJSON);
  if (!raw.ok()) return raw.error();

  ComposeResult result;
  ComposedDraft& d = result.Draft;
  d.To = normalizeDraftRecipientList(raw->To);
  d.Cc = normalizeDraftRecipientList(raw->Cc);
  d.Subject = internal::Trim(raw->Subject);
  d.Body = internal::Trim(raw->Body);
  d.MetaNote = internal::Trim(raw->MetaNote);
  d.UnresolvedDecisions = dedupeNonEmptyStrings(raw->UnresolvedDecisions);
  d.RiskFlags = mergeRiskFlags(rc.ActiveRiskFlags, raw->RiskFlags);
  d.AudienceClass = rc.Audience;
  d.StakesClass = req.Stakes;
  d.HasFingerprint = hasVoiceFingerprint(req.Comms.VoiceFingerprint);
  d.SameRecipientHit = rc.SameRecipientHit;
  d.InputTokens = resp->InputTokens;
  d.OutputTokens = resp->OutputTokens;
  d.EstimatedCostCents = EstimateBedrockSonnetCents(resp->InputTokens, resp->OutputTokens);

  // Validation sees the normalised draft. The two steps after it change the draft but not the
  // report.
  result.Report = ValidateDraft(req, rc, d, options);
  // The model's own list takes precedence; placeholders found by validation fill in when it gave
  // none.
  if (d.UnresolvedDecisions.empty() && !result.Report.UnresolvedPlaceholders.empty()) {
    d.UnresolvedDecisions = result.Report.UnresolvedPlaceholders;
  }
  // One of the three conditions is enough to block. The function still returns a value, so a
  // caller must read SendBlocked before sending.
  if (result.Report.SendBlocked || result.Report.HardFailCount > 0 ||
      !result.Report.UnresolvedPlaceholders.empty()) {
    d.SendBlocked = true;
    d.SendBlockReason = buildSendBlockReason(result.Report);
  }
  return result;
}

}  // namespace tessaron::emaildraft
