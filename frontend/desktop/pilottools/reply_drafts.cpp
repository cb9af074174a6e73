/*
 * Turns an approved reply into a draft file, a compose hint and a completed simulated run. The
 * payload is parsed first; the approval then picks the recipient, subject and body from it with
 * fallbacks, hands them to the writer, builds the hint from the same texts and last of all edits
 * the run in the mock state. The percent-encoding helpers serve the hint alone. Parsing and hint
 * building touch no shared state; the approval changes the runs and needs the state's lock held
 * throughout.
 */
#include "frontend/desktop/pilottools/reply_drafts.h"

#include <cmath>
#include <limits>
#include <utility>

#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::pilottools {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Takes an unsigned char because a negative char would index before the table. "&" is 0x26 and
// gives "%26".
void appendPercent(std::string* out, unsigned char c) {
  out->push_back('%');
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 0x0F]);
}

// A query value's form encoding: a blank becomes "+", and every byte but ASCII letters, digits,
// "-", "_", "." and "~" becomes "%XX".
std::string formEncode(std::string_view s) {
  std::string out;
  // Room for the worst case, in which each byte becomes three characters.
  out.reserve(s.size() * 3);
  for (char ch : s) {
    // Text is encoded byte by byte, so one non-ASCII character gives several escapes: "é" in UTF-8
    // is C3 A9 and becomes "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      // A literal "+" takes the branch below and becomes "%2B", so the two stay distinct when
      // decoded.
      out.push_back('+');
    } else {
      appendPercent(&out, c);
    }
  }
  return out;
}

// The recipient as a mailto address: the characters that would end the address or start a
// header field or fragment of the link's own are percent-encoded.
std::string mailtoAddress(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // "%" has to be in this set: a recipient that already holds "%3F" becomes "%253F" and decodes
    // back to the text "%3F", not to a "?" that would open the header fields.
    if (ch == '%' || ch == '?' || ch == '&' || ch == '#') {
      appendPercent(&out, static_cast<unsigned char>(ch));
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// One more in the kind the revision was stored in; anything but a whole number stays.
void bumpRevision(core::Json& run) {
  auto it = run.find("revision");
  if (it == run.end()) return;
  // Tested before the signed case because is_number_integer also holds for unsigned numbers, and a
  // value above the int64_t maximum would be misread there.
  if (it->is_number_unsigned()) {
    uint64_t n = it->get<uint64_t>();
    // At the maximum the revision stays, since one more would wrap to 0.
    if (n < std::numeric_limits<uint64_t>::max()) *it = n + 1;
  } else if (it->is_number_integer()) {
    int64_t n = it->get<int64_t>();
    if (n < std::numeric_limits<int64_t>::max()) *it = n + 1;
  } else if (it->is_number_float()) {
    double d = it->get<double>();
    // 3.0 becomes 4.0 and 2.5 stays. Infinity equals its own floor, so it needs the separate
    // check.
    if (std::isfinite(d) && std::floor(d) == d) *it = d + 1;
  }
}

// The first of the trimmed texts that is not blank, else the fallback as it is.
std::string firstPresent(std::string_view a, std::string_view b, std::string_view fallback) {
  return core::nonEmptyString(a, core::nonEmptyString(b, fallback));
}

core::Json step(const char* id, const char* title, std::string output) {
  core::Json s = core::Json::object();
  s["id"] = id;
  s["title"] = title;
  s["state"] = "completed";
  s["output"] = std::move(output);
  return s;
}

}  // namespace

core::Result<InboundReplyReviewPayload> parseInboundReplyReviewPayload(std::string_view json) {
  InboundReplyReviewPayload p;
  // Empty text is not valid JSON, so it has to be answered before the parser sees it.
  if (json.empty()) return p;
  // A repeated key does not fail the payload, while nesting deeper than 64 levels does.
  auto root = core::ParseJson(json, {.refuse_duplicate_keys = false, .max_depth = 64});
  if (!root.ok()) return root.error();
  if (root->is_null()) return p;
  if (!root->is_object()) return core::Wrap(core::ErrJsonType, "a reply payload must be an object");
  // Ties each key to a member of p; the pointers hold because p outlives the loop.
  const std::pair<const char*, std::string*> fields[] = {
      {"kind", &p.Kind},
      {"recipient", &p.Recipient},
      {"destination", &p.Destination},
      {"subject", &p.Subject},
      {"meeting_or_thread", &p.MeetingOrThread},
      {"content", &p.Content},
      {"scope_or_draft", &p.ScopeOrDraft},
      {"verbatim_quote", &p.VerbatimQuote},
      {"on_approve", &p.OnApprove},
  };
  for (const auto& [key, out] : fields) {
    // The first member of a wrong type ends the read with its error, so a half-filled payload is
    // never returned.
    if (core::Error err = core::ReadString(*root, key, out)) return err;
  }
  return p;
}

std::string buildReplyComposeHint(std::string_view recipient, std::string_view subject) {
  std::string_view to = core::TrimSpace(recipient);
  // The recipient may be a channel or a person's name, which makes no usable link. A display name
  // before the address fails as well, because of its blank.
  if (to.find('@') == std::string_view::npos ||
      to.find_first_of(std::string_view(" \t\n\r", 4)) != std::string_view::npos) {
    return std::string(kManualSendHint);
  }
  std::string hint = "mailto:" + mailtoAddress(to);
  std::string_view about = core::TrimSpace(subject);
  // A subject "Q3 & Q4" gives "?subject=Q3+%26+Q4"; a blank one leaves the link without a query.
  if (!about.empty()) hint += "?subject=" + formEncode(about);
  return hint;
}

void approveInboundReplyDraftLocked(mockpilot::LocalMockPilotState* state,
                                    const work::v1::HumanTask* task,
                                    const InboundReplyReviewPayload& payload,
                                    const ReplyDraftWriter& writeDraft, core::Clock& clock) {
  // Checked before the writer is called, so a task without a run id leaves no file behind.
  if (state == nullptr || task == nullptr || core::TrimSpace(task->run_id()).empty()) return;
  const std::string recipient = firstPresent(payload.Recipient, payload.Destination, "Recipient");
  const std::string subject = firstPresent(payload.Subject, payload.MeetingOrThread, task->title());
  const std::string body = firstPresent(payload.Content, payload.ScopeOrDraft, task->body());

  // The draft is saved before the run is looked up, so it exists even when no run matches. An
  // unset writer would throw if called; it counts as a failed save, with an empty path.
  const std::string path = writeDraft ? writeDraft(task->id(), recipient, subject, body) : "";
  const std::string hint = buildReplyComposeHint(recipient, subject);

  // Points into state->runs, so it is valid only while the lock is held and the list is not
  // resized.
  core::Json* run = nullptr;
  for (core::Json& r : state->runs) {
    if (!r.is_object()) continue;
    auto id = r.find("id");
    // The type is tested first because get_ref throws on a value that is not a string. The id is
    // compared untrimmed, and the first match wins.
    if (id != r.end() && id->is_string() && id->get_ref<const std::string&>() == task->run_id()) {
      run = &r;
      break;
    }
  }
  if (run == nullptr) return;

  (*run)["state"] = "completed";
  (*run)["updated_at"] = mockpilot::localRFC3339(clock.Now());
  bumpRevision(*run);
  // A failed save does not hold up the approval: the run completes either way, and the message
  // names a file only when there is one.
  const std::string message =
      path.empty()
          ? std::string(
                "Draft approved and ready for your manual 1-click send (Tessaron never "
                "auto-sends).")
          : core::Format(
                "Draft approved and saved locally at %s \u2014 Tessaron never auto-sends. Review "
                "and click Send.",
                path);
  (*run)["steps"] =
      core::Json::array({step("draft-reply", "Draft grounded reply",
                              core::Format("Prepared reply for %s.", recipient)),
                         step("wait-approval", "Human approval in Inbox", "Approved by you."),
                         step("ready-to-send", "Ready for manual send (READ+DRAFT)", message)});
  core::Json value = core::Json::object();
  value["status"] = "draft_approved_ready_to_send";
  value["auto_sent"] = false;
  value["recipient"] = recipient;
  value["subject"] = subject;
  value["content"] = body;
  value["compose_hint"] = hint;
  // The key is present only when a file was written, so a reader can test for it instead of for an
  // empty path.
  if (!path.empty()) value["draft_file"] = path;
  core::Json result = core::Json::object();
  result["state"] = "completed";
  result["value"] = std::move(value);
  (*run)["result"] = std::move(result);
}

}  // namespace tessaron::pilottools
