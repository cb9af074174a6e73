// The texts of the tour's reply sample, from fixed templates filled with material of the chosen
// thread and what it links to. Every text holds the reply for the user's approval; none says
// that anything was sent.
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/tour/internal.h"

namespace tessaron::localengine {

namespace {

// One character but three bytes in UTF-8, so lengths that include it must be counted in
// characters.
constexpr std::string_view kEllipsis = "\u2026";

std::string lower(std::string_view s) { return core::ToLower(s); }

// Ignores case. An empty value is found in any draft, so it never counts as missing.
bool notInDraft(std::string_view draft, std::string_view value) {
  return lower(draft).find(lower(value)) == std::string::npos;
}

// "Team" is a placeholder rather than a person, so the greeting becomes "Hi there".
std::string greetingName(std::string_view recipient) {
  std::string fn = firstName(recipient);
  return core::EqualFold(fn, "team") ? "there" : fn;
}

std::string workbookOf(const SheetIntel* sheet) {
  return sheet == nullptr ? "" : HumanizeWorkbookTitle(sheet->FileName);
}

// The path is used only when the file name is empty. A base name of "." means no file at all and
// becomes empty, which the callers read as no sheet to name.
std::string sheetFile(const SheetIntel* sheet) {
  if (sheet == nullptr) return "";
  std::string f = cleanBaseFileName(firstNonEmpty({sheet->FileName, sheet->FilePath}));
  return f == "." ? "" : f;
}

// The returned pointer points into *keep, so the caller must hold that vector unchanged for as
// long as it uses the figure.
const localwatch::KPICard* firstKeyFigure(const SheetIntel* sheet,
                                          std::vector<localwatch::KPICard>* keep) {
  if (sheet == nullptr) return nullptr;
  *keep = SelectMeaningfulKPIs(sheet->Snapshot);
  return keep->empty() ? nullptr : &keep->front();
}

// Space goes first, because a trailing blank would hide the full stop behind it.
std::string withoutFinalStops(std::string_view s) {
  return std::string(core::TrimRight(core::TrimRightSpace(s), "."));
}

std::string trimmedRight(std::string_view s) { return std::string(core::TrimRightSpace(s)); }

// Picks the template by kind of thread first (sent, chat, then mail) and by linked material
// second. Chat prefers a key figure to a row, while sent threads and mail prefer the row. The
// result is not limited in length here; composeTourInboxSample clips it to 280.
std::string defaultDraftFor(const TourInboxCandidate& c) {
  const std::string greet = greetingName(c.recipient);
  const std::string workbook = workbookOf(c.sheet);
  // A row is worth quoting only together with its workbook, which the row templates name as the
  // source.
  const ExceptionRow* row = c.sheet != nullptr ? c.row : nullptr;
  std::string item, party, amount, status;
  if (row != nullptr) {
    item = firstNonEmpty({row->ID, row->Entity, "this item"});
    party = firstNonEmpty({row->Entity, "the vendor"});
    if (!core::TrimSpace(row->Amount).empty()) {
      // The amount brings its own leading space and brackets, as in " ($4,200)", so a blank amount
      // leaves no gap or empty brackets in the sentence.
      amount = core::Format(" (%s)", std::string(core::TrimSpace(row->Amount)));
    }
    status = row->Status;
  }
  // Holds the figures that kpi points into, so it has to live until the last template is filled.
  std::vector<localwatch::KPICard> kpis;
  const localwatch::KPICard* kpi = firstKeyFigure(c.sheet, &kpis);
  const std::string stripped = stripReplyForwardPrefix(c.subject);
  const std::string shortSubject = clipTextRunes(stripped, 44);
  // A subject that ends a sentence itself ("… by Friday?", a clipped "…") takes no full stop.
  auto sentenceOf = [](std::string text) {
    std::string_view t = core::TrimRightSpace(text);
    if (!(t.ends_with(".") || t.ends_with("?") || t.ends_with("!") || t.ends_with("\u2026"))) {
      // t views text, so the new string is built completely before text is overwritten.
      text = std::string(t) + ".";
    }
    return text;
  };

  if (c.isRetrospective) {
    if (row != nullptr) {
      return core::Format(
          "Hi %s — reconciled %s from %s: %s for %s%s is marked %s. Please confirm the updated "
          "schedule before we finalize.",
          greet, shortSubject, workbook, item, party, amount, status);
    }
    if (kpi != nullptr) {
      return core::Format(
          "Hi %s — reconciled %s using %s (%s: %s). Let me know if anything needs adjusting "
          "before we lock this in.",
          greet, shortSubject, workbook, kpi->Label, kpi->Value);
    }
    if (c.sheet != nullptr) {
      // A sheet with neither row nor figure can still be named, but no value is quoted from it.
      return core::Format(
          "Hi %s — cross-checked %s against %s and summarized the open items. Let me know if you "
          "want any adjustments.",
          greet, shortSubject, workbook);
    }
    return core::Format(
        "Hi %s — following up on %s with the reconciled details and open items. Let me know if "
        "anything else needs updating.",
        greet, clipTextRunes(stripped, 48));
  }
  if (c.sourceKind == "chat") {
    if (kpi != nullptr) {
      return core::Format("Hi %s — latest from %s: %s is %s. Happy to walk through details.", greet,
                          workbook, kpi->Label, kpi->Value);
    }
    if (row != nullptr) {
      return core::Format(
          "Hi %s — checked %s: %s is currently %s. Following up on the next update now.", greet,
          workbook, item, status);
    }
    // No full stop follows the placeholder, because sentenceOf has already closed the subject.
    return core::Format(
        "Hi %s — saw your note in %s Checking the latest details now and will confirm shortly.",
        greet, sentenceOf(c.subject));
  }
  if (row != nullptr) {
    return core::Format(
        "Hi %s — checked %s: %s for %s%s is marked %s. Confirming updated timing now and will "
        "follow up shortly.",
        greet, workbook, item, party, amount, status);
  }
  if (kpi != nullptr) {
    return core::Format(
        "Hi %s — sharing the latest from %s: %s is %s. Let me know if you need the full "
        "breakdown.",
        greet, workbook, kpi->Label, kpi->Value);
  }
  // The subject is clipped before sentenceOf sees it, so an ending left by the clipping is taken
  // into account when the full stop is decided.
  return core::Format(
      "Hi %s — received your note on %s Checking the latest status now and will confirm with "
      "you shortly.",
      greet, sentenceOf(clipTextRunes(c.subject, 48)));
}

// Gives up to three other subjects. The first pass takes only mail that is neither sent nor
// awaiting a reply; the second fills the remaining places from the rest. The chosen subject is put
// in seen beforehand so that it is not offered as noise.
std::vector<std::string> noiseSubjects(std::string_view chosen, const BrowserSignals& signals) {
  std::vector<std::string> out;
  std::set<std::string> seen{lower(chosen)};
  for (int pass = 0; pass < 2 && out.size() < 3; ++pass) {
    for (const EmailSignal& e : signals.Emails) {
      if (out.size() >= 3) break;
      if (pass == 0 && (e.IsSent || e.IsUnreplied)) continue;
      // Checks the raw fields, before cleaning can shorten the subject and hide what makes the
      // mail unsuitable.
      if (IsNonWorkPersonalOrAutomated(e.Sender, e.Subject, e.Snippet) ||
          hasTourSecretToken(e.Sender + " " + e.Subject + " " + e.Snippet)) {
        continue;
      }
      std::string s = cleanTourText(e.Subject, 68);
      // The insert both tests and records the subject, ignoring case. It also keeps the second
      // pass from adding again what the first one took.
      if (s.empty() || !seen.insert(lower(s)).second) continue;
      out.push_back(std::move(s));
    }
  }
  return out;
}

// Returns the first action item, in meeting order, that names the recipient or shares a topic with
// the subject; empty if none does.
std::string actionItemFor(std::string_view recipient, std::string_view subject,
                          const BrowserSignals& signals) {
  std::string fn = lower(firstName(recipient));
  // Without this, an item that merely says "team" would count as naming the recipient.
  if (fn == "team") fn.clear();
  for (const MeetingSignal& m : signals.Meetings) {
    for (const auto& a : m.ActionItems) {
      std::string item = cleanTourText(a, 88);
      if (item.empty()) continue;
      // The check for an empty name is needed because an empty string is found in every item.
      if ((!fn.empty() && lower(item).find(fn) != std::string::npos) ||
          (!subject.empty() && sharesTopicToken(item, subject))) {
        return item;
      }
    }
  }
  return "";
}

}  // namespace

// Prefers a whole first sentence, then the whole draft if it has at most 140 characters, and only
// then a cut at a word. An empty draft stays empty.
std::string buildShorterTourDraft(std::string_view draft, std::string_view recipient) {
  std::string s = cleanTourText(draft, 280);
  if (s.empty()) return "";
  // Marks are tried by kind, not by position, and only the first of each is looked at: a later ".
  // " wins over an earlier "? ".
  for (std::string_view mark : {". ", "! ", "? "}) {
    size_t at = s.find(mark);
    // The lower bound, counted in bytes, passes over a short opening such as "Hi Ben. ". A first
    // sentence ending "is marked Overdue." at 81 characters is returned whole with its stop.
    if (at != std::string::npos && at >= 20) {
      std::string first(core::TrimSpace(std::string_view(s).substr(0, at + 1)));
      if (core::RuneCount(first) <= 140) return first;
    }
  }
  if (core::RuneCount(s) <= 140) return s;
  // Cut on a character position: find the byte offset of each of the first 140 characters.
  std::vector<size_t> offsets;
  std::string_view rest = s;
  size_t off = 0;
  // The text has more than 140 characters at this point, so the loop collects exactly 140 offsets
  // and index 139 below is valid.
  while (!rest.empty() && offsets.size() < 140) {
    size_t len = 0;
    core::DecodeRune(rest, &len);
    offsets.push_back(off);
    off += len;
    rest.remove_prefix(len);
  }
  // Without a suitable space, 139 characters are kept, and the ellipsis makes it 140.
  size_t cut = 139;
  // Looks for the last space, but not before index 81, so that a long unbroken word cannot shrink
  // the text to a fragment.
  for (size_t i = 139; i >= 81; --i) {
    if (s[offsets[i]] == ' ') {
      cut = i;
      break;
    }
  }
  // The character index is turned into a byte offset here, so a dash or accented letter is never
  // split.
  std::string out(core::TrimSpace(std::string_view(s).substr(0, offsets[cut])));
  if (out.empty()) {
    return core::Format("Hi %s — checking the latest status and will confirm shortly.",
                        greetingName(recipient));
  }
  return out + std::string(kEllipsis);
}

// Adds one thing the draft does not yet say and returns it with the label of its chip. It tries a
// key figure, the row's amount, the deadline and the action item in that order, and the first
// usable text wins. The row is ignored without a sheet.
TourDetailDraft buildDetailTourDraft(std::string_view draft, const SheetIntel* sheet,
                                     const ExceptionRow* row, std::string_view deadline,
                                     std::string_view actionItem) {
  // Returns an empty string for a text to be passed over. The claim of automatic sending is
  // checked after cleaning, on the words the user would see.
  auto usable = [](const std::string& text) {
    std::string t = cleanTourText(text, 300);
    return !t.empty() && !claimsAutoSend(t) ? t : std::string();
  };
  const std::string workbook = workbookOf(sheet);
  if (sheet != nullptr) {
    for (const auto& k : SelectMeaningfulKPIs(sheet->Snapshot)) {
      // With a figure "Open POs" of 12, a draft without 12 gains "Latest in PO Tracker: Open POs
      // is 12."; a draft that already has it moves on to the next figure.
      if (core::TrimSpace(k.Value).empty() || !notInDraft(draft, k.Value)) continue;
      std::string t = usable(core::Format("%s Latest in %s: %s is %s.", trimmedRight(draft),
                                          workbook, k.Label, k.Value));
      if (!t.empty()) return {"Add latest metric", t};
    }
    if (row != nullptr && !core::TrimSpace(row->Amount).empty() && notInDraft(draft, row->Amount)) {
      // The draft's last stop is removed because the bracket brings its own: "shortly (PO-4521
      // listed at $4,200 in PO Tracker.)".
      std::string t = usable(core::Format("%s (%s listed at %s in %s.)", withoutFinalStops(draft),
                                          firstNonEmpty({row->ID, row->Entity, "Item"}),
                                          row->Amount, workbook));
      if (!t.empty()) return {"Add tracker amount", t};
    }
  }
  if (!core::TrimSpace(deadline).empty() && notInDraft(draft, deadline)) {
    // The deadline has to be a phrase that reads on after "confirm with you", such as "ahead of
    // the deadline".
    std::string t =
        usable(core::Format("%s I'll confirm with you %s.", trimmedRight(draft), deadline));
    if (!t.empty()) return {"Include deadline", t};
  }
  if (!core::TrimSpace(actionItem).empty() && notInDraft(draft, actionItem)) {
    std::string t = usable(
        core::Format("%s Next step: %s.", trimmedRight(draft), withoutFinalStops(actionItem)));
    if (!t.empty()) return {"Note next step", t};
  }
  std::string t =
      cleanTourText(trimmedRight(draft) + " Happy to send the full details once confirmed.", 300);
  // If cleaning leaves nothing, the draft is returned unchanged, so the chip still has a text.
  return {"Add next step", t.empty() ? std::string(draft) : t};
}

// Names only sources that are really linked, and ends each variant with the note that the reply
// awaits review or approval. Sent threads have their own set of phrases and do not mention the
// row.
std::string buildTourInboxEffortSummary(bool retrospective, std::string_view recipient,
                                        std::string_view subjectIn, const SheetIntel* sheet,
                                        const ExceptionRow* row, const MeetingSignal* meeting) {
  const std::string file = sheetFile(sheet);
  const std::string meet = meeting != nullptr ? cleanTourText(meeting->Title, 48) : "";
  // The reply prefix is removed before clipping, so that it does not use up part of the 48
  // characters.
  const std::string subject =
      cleanTourText(clipTextRunes(stripReplyForwardPrefix(subjectIn), 48), 48);
  const std::string person = cleanTourText(recipient, 36);
  if (sheet == nullptr) row = nullptr;
  std::string text;
  if (retrospective) {
    if (!file.empty() && !meet.empty()) {
      text = core::Format(
          "Reconciled %s from %s with notes from %s for %s — ready to review before sending",
          subject, file, meet, person);
    } else if (!file.empty()) {
      text = core::Format("Reconciled %s against %s for %s — ready to review before sending",
                          subject, file, person);
    } else if (!meet.empty()) {
      text = core::Format(
          "Pulled follow-ups from %s for %s's %s thread — ready to review before sending", meet,
          person, subject);
    } else {
      text = core::Format(
          "Prepared a follow-up for %s on %s from your recent sent work — ready to review before "
          "sending",
          person, subject);
    }
  } else if (!file.empty() && row != nullptr) {
    // A row takes precedence over a meeting. For the overdue PO this reads "Cross-checked PO-4521
    // (overdue) from po_tracker.xlsx against Ben Ortiz's thread".
    text = core::Format(
        "Cross-checked %s (%s) from %s against %s's thread — draft held for your approval",
        firstNonEmpty({row->ID, row->Entity, "flagged item"}), lower(row->Status), file, person);
  } else if (!file.empty() && !meet.empty()) {
    text =
        core::Format("Cross-checked %s and %s against %s's thread — draft held for your approval",
                     file, meet, person);
  } else if (!file.empty()) {
    text = core::Format("Cross-checked %s against %s's thread on %s — draft held for your approval",
                        file, person, subject);
  } else if (!meet.empty()) {
    text =
        core::Format("Matched %s's thread on %s with notes from %s — draft held for your approval",
                     person, subject, meet);
  } else {
    text = core::Format("Prepared a grounded reply to %s on %s — held in Inbox for your approval",
                        person, subject);
  }
  return cleanTourText(text, 160);
}

// Lists sources in a fixed order: workbook, meeting, then the thread itself. What has no usable
// label is simply left out.
std::vector<std::string> buildTourInboxSourceReceipts(std::string_view recipient,
                                                      const SheetIntel* sheet,
                                                      const MeetingSignal* meeting,
                                                      std::string_view sourceKind,
                                                      std::string_view chatChannel) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](std::string_view label) {
    if (out.size() >= 3) return;
    std::string l = cleanTourText(label, 64);
    // A label with a raw path or a secret is dropped whole rather than shortened.
    if (l.empty() || hasRawOSPath(l) || hasTourSecretToken(l)) return;
    if (!seen.insert(lower(l)).second) return;
    out.push_back(std::move(l));
  };
  if (std::string f = sheetFile(sheet); !f.empty()) add(f);
  if (meeting != nullptr) {
    if (std::string t = cleanTourText(meeting->Title, 56); !t.empty()) add(t);
  }
  const std::string first = cleanRecipientFirstLabel(recipient);
  if (sourceKind == "chat") {
    // The channel is preferred to the person, giving "#ops thread". A chat with neither adds no
    // receipt, whereas mail falls back on a general label.
    if (std::string ch = cleanTourText(chatChannel, 40); !ch.empty()) {
      add(core::Format("%s thread", ch));
    } else if (!first.empty()) {
      add(core::Format("%s's chat thread", first));
    }
  } else {
    add(first.empty() ? std::string("Work email thread")
                      : core::Format("%s's email thread", first));
  }
  return out;
}

std::string cleanRecipientFirstLabel(std::string_view recipient) {
  std::string fn = firstName(recipient);
  // The search starts at 1, so a leading mark does not produce an empty name; "ben.ortiz" becomes
  // "ben" and finally "Ben".
  if (size_t at = fn.find_first_of("._-", 1); at != std::string::npos) fn = fn.substr(0, at);
  std::string t(core::TrimSpace(fn));
  if (t.empty() || core::EqualFold(t, "team")) return "";
  size_t len = 0;
  core::DecodeRune(t, &len);
  // Only the first character is raised, and it is decoded as a whole so that a letter of several
  // bytes stays intact.
  return core::ToUpper(t.substr(0, len)) + t.substr(len);
}

// Compares the topics that addTopics finds in each text; one in common is enough, and a text
// without topics matches nothing.
bool sharesTopicToken(std::string_view a, std::string_view b) {
  std::set<std::string> ta, tb;
  addTopics(&ta, a);
  if (ta.empty()) return false;
  addTopics(&tb, b);
  for (const auto& t : ta) {
    if (tb.count(t)) return true;
  }
  return false;
}

// Turns the chosen candidate into the finished sample. All variants start from the same draft, so
// the shorter and the detailed one agree with the default. There is no sample without a recipient,
// a subject and a draft.
std::optional<TourInboxSample> composeTourInboxSample(const TourInboxCandidate& c,
                                                      const BrowserSignals& signals) {
  std::string draft = c.defaultDraft;
  // A draft that came with the candidate is kept as it is; only a template text is cleaned and
  // limited to 280.
  if (draft.empty()) draft = cleanTourText(defaultDraftFor(c), 280);
  if (c.recipient.empty() || c.subject.empty() || draft.empty()) return std::nullopt;
  TourInboxSample s;
  s.Recipient = c.recipient;
  s.Subject = c.subject;
  s.NoiseSubjects = noiseSubjects(c.subject, signals);
  s.ShorterDraft = buildShorterTourDraft(draft, c.recipient);
  const std::string action = actionItemFor(c.recipient, c.subject, signals);
  TourDetailDraft detail = buildDetailTourDraft(
      draft, c.sheet, c.sheet != nullptr ? c.row : nullptr, c.deadline, action);
  s.DetailChip = std::move(detail.chip);
  s.DetailDraft = std::move(detail.draft);
  s.EffortSummary = buildTourInboxEffortSummary(c.isRetrospective, c.recipient, c.subject, c.sheet,
                                                c.row, c.meeting);
  s.SourceReceipts =
      buildTourInboxSourceReceipts(c.recipient, c.sheet, c.meeting, c.sourceKind, c.chatChannel);
  s.IsRetrospective = c.isRetrospective;
  // The draft is moved last, because the shorter and detailed variants above still read it.
  s.DefaultDraft = std::move(draft);
  return s;
}

}  // namespace tessaron::localengine
