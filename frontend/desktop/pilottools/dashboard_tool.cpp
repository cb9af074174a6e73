// "create_or_edit_dashboard": the arguments read over their raw JSON text, and one call from the
// spreadsheet through the merges to the stored record and its two events.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/pilottools/dashboards.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::pilottools {
namespace {

using core::Json;
using localwatch::DashboardSnapshot;

// The model writes these arguments; a tool call larger than this is no dashboard.
constexpr size_t kMaxArgsBytes = size_t{1} << 20;
// Passed to the parser as its nesting limit, so deeper text is refused before the raw reader runs;
// valueEnd itself sets no limit.
constexpr size_t kMaxArgsDepth = 64;
// Rows past this count are dropped by applyTable without an error.
constexpr size_t kMaxTableRows = 60;
constexpr int kPreviewRows = 50;

// One wording for both places where the main call finds that the store's generation has moved on.
constexpr char kResetError[] = "local data was reset; dashboard not saved";

// ---- The raw reader ----
//
// The text has passed the JSON parser before any of these run, so every value is well formed;
// they only find where each value begins and ends, so the lenient fields see a value exactly as
// it was written.

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns s.size() when nothing but white space is left, so callers must check the index before
// they read a character.
size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isJsonSpace(s[i])) ++i;
  return i;
}

// Expects i on the opening quote and returns the index just past the closing one. For "ab"
// starting at 0 that is 4.
size_t stringEnd(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// The end of the value that begins at i; nested values are walked without recursion.
size_t valueEnd(std::string_view s, size_t i) {
  // Reached when the text ends where a value was expected; the caller then gets an empty view,
  // which kindOf reads as null.
  if (i >= s.size()) return s.size();
  if (s[i] == '"') return stringEnd(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // One counter serves both bracket kinds, which works only because the parser has already
    // checked that they pair up. For {"a":[1]} it goes 1, 2, 1, 0, and the end is just past the
    // last brace.
    size_t depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        // Strings are jumped as a whole, so a bracket inside a text, as in ["]"], does not change
        // the depth.
        i = stringEnd(s, i);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return s.size();
  }
  while (i < s.size() && !isJsonSpace(s[i]) && s[i] != ',' && s[i] != ']' && s[i] != '}') ++i;
  // A number, true, false or null ends at white space, a comma or a closing bracket, none of which
  // belongs to the value.
  return i;
}

enum class Kind { kNull, kBool, kNumber, kText, kList, kObject };

// The first character alone settles the kind, which is enough for text that has already parsed.
// What matches no case is a number, as it can only begin with a digit or a minus sign. An empty
// view counts as null.
Kind kindOf(std::string_view raw) {
  switch (raw.empty() ? 'n' : raw.front()) {
    case 'n':
      return Kind::kNull;
    case 't':
    case 'f':
      return Kind::kBool;
    case '"':
      return Kind::kText;
    case '[':
      return Kind::kList;
    case '{':
      return Kind::kObject;
    default:
      return Kind::kNumber;
  }
}

// Completes the "expected ..., got ..." message that ArgReader::wrong builds.
const char* kindName(Kind k) {
  switch (k) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "a boolean";
    case Kind::kNumber:
      return "a number";
    case Kind::kText:
      return "a text";
    case Kind::kList:
      return "a list";
    case Kind::kObject:
      return "an object";
  }
  return "a value";
}

// The elements of a list (or the members of an object, each value after its key), in order.
std::vector<std::string_view> listElements(std::string_view raw) {
  std::vector<std::string_view> out;
  // Starts at 1 to step over the opening bracket; raw must therefore begin exactly at the bracket,
  // without leading white space.
  size_t i = skipSpace(raw, 1);
  while (i < raw.size() && raw[i] != ']') {
    size_t end = valueEnd(raw, i);
    // The pieces are views into raw, not copies, and stay usable only while the argument text
    // lives. [1, "a,b"] gives the two views 1 and "a,b", the second with its quotes, since the
    // later readers need them to tell a text from a number.
    out.push_back(raw.substr(i, end - i));
    i = skipSpace(raw, end);
    if (i < raw.size() && raw[i] == ',') i = skipSpace(raw, i + 1);
  }
  return out;
}

// The key is decoded and owned, while the value is still raw JSON that points into the argument
// text.
struct Member {
  std::string key;
  std::string_view value;
};

// Repeated keys are all returned in their written order. Callers assign field by field as they go,
// so the last one wins.
std::vector<Member> objectMembers(std::string_view raw) {
  std::vector<Member> out;
  size_t i = skipSpace(raw, 1);
  while (i < raw.size() && raw[i] == '"') {
    size_t keyEnd = stringEnd(raw, i);
    // The key is decoded before it is compared, so one written with escapes can still match a
    // field name. A key that fails to decode becomes empty, which equals no field name and is
    // passed over like an unknown key.
    auto key = flexibleString(raw.substr(i, keyEnd - i));
    i = skipSpace(raw, keyEnd);
    if (i < raw.size() && raw[i] == ':') i = skipSpace(raw, i + 1);
    size_t end = valueEnd(raw, i);
    out.push_back({key.ok() ? *key : std::string(), raw.substr(i, end - i)});
    i = skipSpace(raw, end);
    if (i < raw.size() && raw[i] == ',') i = skipSpace(raw, i + 1);
  }
  return out;
}

// Reads each field by its kind; the first value of a wrong kind is kept as the error. A null
// leaves a text or a flag as it was and empties a list, as a missing key would.
class ArgReader {
 public:
  // Callers check this once after the whole walk; the loops below check it too, to stop early.
  bool failed() const { return static_cast<bool>(err_); }
  core::Error error() const { return err_; }

  // The strict reader: a number or a list where a text belongs is an error that names the path.
  // The output is written only after decoding succeeds.
  void text(std::string_view raw, const std::string& path, std::string* out) {
    Kind k = kindOf(raw);
    if (k == Kind::kNull) return;
    if (k != Kind::kText) return wrong(path, "a text", k);
    auto decoded = flexibleString(raw);
    if (!decoded.ok()) return fail(path + ": " + decoded.error().text());
    *out = std::move(*decoded);
  }
  // Has no kind check of its own: whatever flexibleString accepts is taken, so a field such as a
  // KPI value need not be quoted by the model. Use text() where another kind must be refused.
  void lenient(std::string_view raw, const std::string& path, std::string* out) {
    auto decoded = flexibleString(raw);
    if (!decoded.ok()) return fail(path + ": " + decoded.error().text());
    *out = std::move(*decoded);
  }
  // Only a real JSON boolean passes; the text "true" in quotes is reported as a wrong kind.
  void flag(std::string_view raw, const std::string& path, bool* out) {
    Kind k = kindOf(raw);
    if (k == Kind::kNull) return;
    if (k != Kind::kBool) return wrong(path, "true or false", k);
    *out = raw.front() == 't';
  }
  // Calls each(element, its path) for every element; false when the value is null.
  template <typename Each>
  bool list(std::string_view raw, const std::string& path, Each each) {
    Kind k = kindOf(raw);
    if (k == Kind::kNull) return false;
    if (k != Kind::kList) {
      wrong(path, "a list", k);
      return false;
    }
    size_t n = 0;
    for (std::string_view element : listElements(raw)) {
      // After the first error the remaining elements are not visited, since the result will be
      // thrown away anyway.
      if (failed()) break;
      // The index in the path counts from zero, so the second card is reported as kpis[1].
      each(element, core::Format("%s[%d]", path, n++));
    }
    // Also true for an empty list and for one cut short by an error. The table rows rely on the
    // first to tell [] from null; the second shows only through failed().
    return true;
  }
  // Calls member(key, value) for every member of an object; a null is an object without members.
  template <typename Each>
  void object(std::string_view raw, const std::string& path, Each member) {
    Kind k = kindOf(raw);
    if (k == Kind::kNull) return;
    if (k != Kind::kObject) return wrong(path, "an object", k);
    for (const Member& m : objectMembers(raw)) {
      if (failed()) break;
      member(m.key, m.value);
    }
  }
  // Elements are gathered aside and then replace the output, so a repeated key overwrites the
  // earlier list instead of adding to it, and a null leaves an empty list.
  void lenientList(std::string_view raw, const std::string& path, std::vector<std::string>* out) {
    std::vector<std::string> items;
    list(raw, path,
         [&](std::string_view e, const std::string& p) { lenient(e, p, &items.emplace_back()); });
    *out = std::move(items);
  }
  void textList(std::string_view raw, const std::string& path, std::vector<std::string>* out) {
    std::vector<std::string> items;
    // The pointer into items is used only during this one call, before the next emplace_back can
    // move the elements.
    list(raw, path, [&](std::string_view e, const std::string& p) {
      // A null element is an empty text.
      text(e, p, &items.emplace_back());
    });
    *out = std::move(items);
  }

 private:
  void fail(std::string text) {
    // Only the first error is kept, so the model is told about the earliest problem in the text
    // and not about what followed from it.
    if (!err_) err_ = core::Error::New(std::move(text));
  }
  void wrong(const std::string& path, const char* want, Kind got) {
    fail(core::Format("%s: expected %s, got %s", path, want, kindName(got)));
  }
  core::Error err_;
};

// Field names match without regard to case, so "Title" and "title" fill the same field and the
// later of the two wins.
bool is(std::string_view key, std::string_view name) { return core::EqualFold(key, name); }

// Keys that match no branch are ignored without an error. The display fields are read leniently,
// while those that name a trend or a place in the sheet must be texts.
void readKPI(ArgReader& r, std::string_view raw, const std::string& path, DashboardKPIArg* out) {
  r.object(raw, path, [&](const std::string& key, std::string_view v) {
    // The full path for error messages: a numeric trend in the second card gives "kpis[1].trend:
    // expected a text, got a number".
    const std::string at = path + "." + key;
    if (is(key, "label")) {
      r.lenient(v, at, &out->label);
    } else if (is(key, "value")) {
      r.lenient(v, at, &out->value);
    } else if (is(key, "delta")) {
      r.lenient(v, at, &out->delta);
    } else if (is(key, "trend")) {
      r.text(v, at, &out->trend);
    } else if (is(key, "source")) {
      r.text(v, at, &out->source);
    } else if (is(key, "sheet")) {
      r.text(v, at, &out->sheet);
    } else if (is(key, "cell_ref")) {
      r.text(v, at, &out->cellRef);
    } else if (is(key, "formula_hint")) {
      r.text(v, at, &out->formulaHint);
    }
  });
}

// A series can arrive in two shapes, as points or as categories (or labels) beside values. Both
// are stored here as given, and chartSeries picks one.
void readSeries(ArgReader& r, std::string_view raw, const std::string& path,
                DashboardSeriesArg* out) {
  r.object(raw, path, [&](const std::string& key, std::string_view v) {
    const std::string at = path + "." + key;
    if (is(key, "title")) {
      r.lenient(v, at, &out->title);
    } else if (is(key, "categories")) {
      r.lenientList(v, at, &out->categories);
    } else if (is(key, "labels")) {
      r.lenientList(v, at, &out->labels);
    } else if (is(key, "values")) {
      // A value that is no number is kept as an invalid entry and raises no error. Dropping it
      // here would shift every later value against its category.
      std::vector<FlexibleFloat> values;
      r.list(v, at,
             [&](std::string_view e, const std::string&) { values.push_back(flexibleFloat(e)); });
      out->values = std::move(values);
    } else if (is(key, "category_label")) {
      r.text(v, at, &out->categoryLabel);
    } else if (is(key, "value_label")) {
      r.text(v, at, &out->valueLabel);
    } else if (is(key, "source_range")) {
      r.text(v, at, &out->sourceRange);
    } else if (is(key, "points")) {
      std::vector<DashboardPointArg> points;
      r.list(v, at, [&](std::string_view e, const std::string& p) {
        // This reference holds only until the next emplace_back; it is used just inside this
        // element's own callback.
        DashboardPointArg& point = points.emplace_back();
        r.object(e, p, [&](const std::string& k, std::string_view pv) {
          if (is(k, "label")) {
            r.lenient(pv, p + "." + k, &point.label);
          } else if (is(k, "value")) {
            point.value = flexibleFloat(pv);
          }
        });
      });
      out->points = std::move(points);
    }
  });
}

// "body" and "text" are kept apart here; incomingCallouts later makes one body of them.
void readCallout(ArgReader& r, std::string_view raw, const std::string& path,
                 DashboardCalloutArg* out) {
  r.object(raw, path, [&](const std::string& key, std::string_view v) {
    const std::string at = path + "." + key;
    if (is(key, "id")) {
      r.text(v, at, &out->id);
    } else if (is(key, "title")) {
      r.lenient(v, at, &out->title);
    } else if (is(key, "body")) {
      r.lenient(v, at, &out->body);
    } else if (is(key, "text")) {
      r.lenient(v, at, &out->text);
    } else if (is(key, "tone")) {
      r.text(v, at, &out->tone);
    } else if (is(key, "source")) {
      r.text(v, at, &out->source);
    }
  });
}

// Fills the record's own binding type directly, so no conversion step stands between these fields
// and the merge into the record.
void readBinding(ArgReader& r, std::string_view raw, const std::string& path,
                 PilotDashboardSourceBinding* out) {
  r.object(raw, path, [&](const std::string& key, std::string_view v) {
    const std::string at = path + "." + key;
    if (is(key, "kind")) {
      r.text(v, at, &out->Kind);
    } else if (is(key, "label")) {
      r.text(v, at, &out->Label);
    } else if (is(key, "locator")) {
      r.text(v, at, &out->Locator);
    } else if (is(key, "refresh_mode")) {
      r.text(v, at, &out->RefreshMode);
    }
  });
}

// Reads a list of objects, each element by `one`.
template <typename T, typename One>
void objectList(ArgReader& r, std::string_view raw, const std::string& path, std::vector<T>* out,
                One one) {
  // As with the plain lists, a repeated key replaces the whole earlier list and a null empties it.
  std::vector<T> items;
  r.list(raw, path,
         [&](std::string_view e, const std::string& p) { one(r, e, p, &items.emplace_back()); });
  *out = std::move(items);
}

// ---- The call ----

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// Splits at either slash, whichever platform the path came from: C:\data/q3.xlsx gives q3.xlsx. A
// path that ends in a slash gives an empty name.
std::string_view finalElement(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Cuts at the last dot only, so q3.final.xlsx becomes q3.final. Pass a bare file name, since a dot
// in a folder name would count as well.
std::string_view withoutExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

Json textList(const std::vector<std::string>& items) {
  // Starts as an array so that an empty list is sent as [] and not as null.
  Json a = Json::array();
  for (const std::string& s : items) a.push_back(s);
  return a;
}

Json resetAnswer() { return Json{{"ok", false}, {"error", kResetError}}; }

// The KPI cards of the arguments, each keeping the position it had there.
std::vector<localwatch::KPICard> kpiCards(const DashboardToolArgs& in,
                                          const PilotDashboardRecord& rec, bool hasPath) {
  // Must run after the snapshot's file and sheet names and the record's source label are settled,
  // because cards without their own source or sheet borrow them.
  std::vector<localwatch::KPICard> cards;
  for (size_t n = 0; n < in.kpis.size(); ++n) {
    const DashboardKPIArg& k = in.kpis[n];
    localwatch::KPICard card;
    card.Label = trimmed(k.label);
    card.Value = trimmed(k.value);
    // A card needs both a label and a value. A skipped card still uses up its number: if the
    // second of three is incomplete, the others become kpi-1 and kpi-3.
    if (card.Label.empty() || card.Value.empty()) continue;
    card.ID = core::Format("kpi-%d", n + 1);
    card.FormattedDelta = trimmed(k.delta);
    card.FormulaHint = trimmed(k.formulaHint);
    std::string trend = core::ToLower(core::TrimSpace(k.trend));
    // Any other word, and a missing trend, becomes "flat", so the stored trend is one of three
    // values.
    card.Trend = trend == "up" || trend == "down" || trend == "flat" ? trend : "flat";
    card.SourceFile = trimmed(k.source);
    if (card.SourceFile.empty())
      card.SourceFile = hasPath ? rec.Snapshot.FileName : rec.SourceLabel;
    card.Sheet = trimmed(k.sheet);
    if (card.Sheet.empty() && hasPath) card.Sheet = rec.Snapshot.SheetName;
    card.CellRef = trimmed(k.cellRef);
    // A reference is combined with its sheet only when a sheet is known; otherwise it stays as the
    // model wrote it.
    if (!card.CellRef.empty() && !core::TrimSpace(card.Sheet).empty()) {
      card.CellRef = localengine::FormatCleanCellRef(card.Sheet, card.CellRef);
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

// Turns each usable series into parallel category and value lists of equal length. Both lists grow
// together in either branch, and that equality must be kept by any change here.
std::vector<localwatch::ChartSeries> chartSeries(const DashboardToolArgs& in) {
  std::vector<localwatch::ChartSeries> out;
  for (size_t n = 0; n < in.series.size(); ++n) {
    const DashboardSeriesArg& s = in.series[n];
    std::string title = trimmed(s.title);
    if (title.empty()) continue;
    std::vector<std::string> categories;
    std::vector<double> values;
    // Points win outright: when any are given, categories, labels and values are ignored, even if
    // every point then proves unusable.
    if (!s.points.empty()) {
      for (const DashboardPointArg& p : s.points) {
        std::string label = trimmed(p.label);
        if (label.empty() || !p.value.valid) continue;
        categories.push_back(std::move(label));
        values.push_back(p.value.val);
      }
    } else {
      // Labels stand in only when there are no categories; the two are never mixed.
      const std::vector<std::string>& texts = s.categories.empty() ? s.labels : s.categories;
      // The shorter list sets the length, so surplus categories or values at the end are dropped.
      size_t count = std::min(texts.size(), s.values.size());
      for (size_t i = 0; i < count; ++i) {
        // Skips the pair, not just the number: Jan, Feb, Mar with 1, invalid, 3 gives Jan 1 and
        // Mar 3.
        if (!s.values[i].valid) continue;
        categories.push_back(trimmed(texts[i]));
        values.push_back(s.values[i].val);
      }
    }
    // A series with no usable pair is left out, so it cannot overwrite an existing one of the same
    // title in the merge.
    if (categories.empty()) continue;
    localwatch::ChartSeries series;
    series.ID = core::Format("series-%d", n + 1);
    series.Title = std::move(title);
    series.CategoryLabel = trimmed(s.categoryLabel);
    series.ValueLabel = trimmed(s.valueLabel);
    series.SourceRange = trimmed(s.sourceRange);
    series.Categories = std::move(categories);
    series.Values = std::move(values);
    out.push_back(std::move(series));
  }
  return out;
}

// Each new item replaces the first of the list with the same key ignoring case and takes its
// ID; an item without a match is appended as prefix-N, N the list's new length.
template <typename T, typename Key>
void mergeByKey(std::vector<T>& list, std::vector<T> incoming, const char* prefix, Key key) {
  // Items appended earlier in this loop are searched too, so two new items with the same key end
  // as one entry holding the later content. The key of a new item must already be trimmed, as
  // kpiCards and chartSeries do; only the list's side is trimmed here.
  for (T& item : incoming) {
    auto same = std::find_if(list.begin(), list.end(), [&](const T& o) {
      return core::EqualFold(core::TrimSpace(key(o)), key(item));
    });
    if (same != list.end()) {
      // Keeping the old ID lets the entry change its content while staying the same entry.
      // Everything else comes from the new item, so fields the call left out are not carried over.
      item.ID = same->ID;
      *same = std::move(item);
    } else {
      // The position-based ID given by kpiCards or chartSeries is overwritten here: the first
      // addition to a list of four gets the number 5.
      item.ID = core::Format("%s-%d", prefix, list.size() + 1);
      list.push_back(std::move(item));
    }
  }
}

// Remembers whether the call itself named an ID, because placeCallouts matches by ID only in that
// case.
struct IncomingCallout {
  PilotDashboardCallout callout;
  bool explicitID = false;
};

std::vector<IncomingCallout> incomingCallouts(const DashboardToolArgs& in) {
  std::vector<IncomingCallout> out;
  for (const DashboardCalloutArg& c : in.callouts) {
    std::string title = trimmed(c.title);
    std::string body = trimmed(core::nonEmptyString(c.body, c.text));
    // One of title and body is enough to keep a callout.
    if (title.empty() && body.empty()) continue;
    IncomingCallout ic;
    ic.callout.ID = trimmed(c.id);
    ic.explicitID = !ic.callout.ID.empty();
    // The default title also takes part in matching, so in a merge an untitled callout replaces an
    // existing one titled "Takeaway".
    ic.callout.Title = title.empty() ? "Takeaway" : title;
    ic.callout.Body = std::move(body);
    ic.callout.Tone = normalizeCalloutTone(c.tone);
    ic.callout.Source = trimmed(c.source);
    out.push_back(std::move(ic));
  }
  return out;
}

// "callout-N" with the smallest N that no callout of the list has as its ID.
std::string freeCalloutID(const std::vector<PilotDashboardCallout>& list) {
  // With callout-1 and callout-3 present the answer is callout-2. The loop ends because a finite
  // list can occupy only finitely many numbers.
  for (size_t n = 1;; ++n) {
    std::string id = core::Format("callout-%d", n);
    if (std::none_of(list.begin(), list.end(), [&](const PilotDashboardCallout& c) {
          return core::ToLower(core::TrimSpace(c.ID)) == id;
        })) {
      return id;
    }
  }
}

void placeCallouts(PilotDashboardRecord& rec, std::vector<IncomingCallout> incoming, bool replace) {
  // With no usable callouts in the call the stored ones stay, even when a replacement was asked
  // for.
  if (incoming.empty()) return;
  std::vector<PilotDashboardCallout> list;
  if (!replace) list = rec.Callouts;
  for (IncomingCallout& ic : incoming) {
    PilotDashboardCallout c = std::move(ic.callout);
    auto same = list.end();
    // A replacement starts from an empty list and looks for no matches, so callouts with equal
    // titles in one call all remain.
    if (!replace) {
      same = std::find_if(list.begin(), list.end(), [&](const PilotDashboardCallout& o) {
        // The first callout that matches by either ID or title is taken. The explicitID test keeps
        // a callout without an ID from matching a stored one whose ID is empty.
        return (ic.explicitID && core::EqualFold(o.ID, c.ID)) ||
               core::EqualFold(core::TrimSpace(o.Title), c.Title);
      });
    }
    if (same != list.end()) {
      // The stored ID wins, even when the match was by title and the call gave a different ID; a
      // new one is made only if the stored ID is blank.
      c.ID = same->ID;
      if (core::TrimSpace(c.ID).empty()) c.ID = freeCalloutID(list);
      *same = std::move(c);
    } else {
      // The search sees the callouts already placed in this loop, so two new ones without IDs get
      // different numbers.
      if (c.ID.empty()) c.ID = freeCalloutID(list);
      list.push_back(std::move(c));
    }
  }
  rec.Callouts = std::move(list);
}

void applyTable(DashboardSnapshot& snap, const DashboardToolArgs& in) {
  const bool rows = in.tableRows && !in.tableRows->empty();
  // An empty row list alone changes nothing. Together with headers it does count: headers plus []
  // clears the rows below, while headers without table_rows keeps them.
  if (in.tableHeaders.empty() && !rows) return;
  localwatch::TablePreview& t = snap.Table;
  std::string sheet = trimmed(in.tableSheet);
  // The call's sheet comes first, then the table's own, then the snapshot's, which must therefore
  // be settled before this runs.
  t.Sheet = sheet.empty() ? core::nonEmptyString(t.Sheet, snap.SheetName) : sheet;
  if (!in.tableHeaders.empty()) {
    std::vector<std::string> headers;
    for (const std::string& h : in.tableHeaders) headers.push_back(trimmed(h));
    t.Headers = std::move(headers);
  }
  if (in.tableRows) {
    std::vector<std::vector<std::string>> body;
    for (size_t i = 0; i < in.tableRows->size() && i < kMaxTableRows; ++i) {
      std::vector<std::string>& row = body.emplace_back();
      for (const std::string& cell : (*in.tableRows)[i]) row.push_back(trimmed(cell));
    }
    t.Rows = std::move(body);
  }
  // Counted from what is stored, after the cap: 90 rows in the call give a total of 60. The
  // snapshot's own counts, perhaps taken from the file, are overwritten with the same numbers.
  const int rowCount = t.Rows ? static_cast<int>(t.Rows->size()) : 0;
  const int colCount = t.Headers ? static_cast<int>(t.Headers->size()) : 0;
  t.TotalRows = snap.RowCount = rowCount;
  t.TotalCols = snap.ColCount = colCount;
}

Json openDashboardEvent(const PilotDashboardRecord& rec, const std::string& action) {
  // Stays null when the record has no bindings, whereas callouts are sent as an empty array.
  Json bindings = nullptr;
  if (!rec.SourceBindings.empty()) {
    bindings = Json::array();
    for (const PilotDashboardSourceBinding& b : rec.SourceBindings) bindings.push_back(ToJson(b));
  }
  Json callouts = Json::array();
  for (const PilotDashboardCallout& c : rec.Callouts) callouts.push_back(ToJson(c));
  return Json{{"id", rec.ID},
              {"title", rec.Title},
              {"subtitle", rec.Subtitle},
              {"file_path", rec.FilePath},
              {"source_kind", rec.SourceKind},
              {"source_label", rec.SourceLabel},
              {"sources", textList(rec.Sources)},
              {"refresh_mode", rec.RefreshMode},
              {"source_bindings", std::move(bindings)},
              {"callouts", std::move(callouts)},
              {"snapshot", localwatch::ToJson(rec.Snapshot)},
              {"action", action}};
}

}  // namespace

// Reads the file a single time with the preview limit above and sets up no watching.
core::Result<DashboardSnapshot> readSpreadsheetOnce(const std::string& path) {
  localwatch::Options opts;
  opts.MaxPreviewRows = kPreviewRows;
  return localwatch::ParseFile(core::Context::Background(), path, nullptr, opts);
}

core::Result<DashboardToolArgs> decodeDashboardToolArgs(std::string_view raw) {
  // Checked before parsing, so an oversized call is refused without the cost of building its tree.
  if (raw.size() > kMaxArgsBytes) {
    return core::Errorf("arguments exceed %d bytes", kMaxArgsBytes);
  }
  core::JsonReadOptions options;
  options.refuse_duplicate_keys = false;  // the last of the same key wins, as for any key case
  options.max_depth = kMaxArgsDepth;
  // The parsed tree serves only to prove that the text is valid and an object. The values are read
  // again from the raw text, because the tree no longer shows how a number was written.
  auto parsed = core::ParseJson(raw, options);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return core::Error::New("arguments must be a JSON object");

  // The parser allows JSON white space alone around the value, so the object begins the trimmed
  // text.
  std::string_view text = core::TrimSpace(raw);
  DashboardToolArgs out;
  ArgReader r;
  // Top-level keys serve as their own paths, so errors start with the field's name as the model
  // wrote it, without the "arguments" prefix.
  r.object(text, "arguments", [&](const std::string& key, std::string_view v) {
    if (is(key, "dashboard_id")) {
      r.text(v, key, &out.dashboardID);
    } else if (is(key, "title")) {
      r.text(v, key, &out.title);
    } else if (is(key, "subtitle")) {
      r.text(v, key, &out.subtitle);
    } else if (is(key, "file_path")) {
      r.text(v, key, &out.filePath);
    } else if (is(key, "source_kind")) {
      r.text(v, key, &out.sourceKind);
    } else if (is(key, "source_label")) {
      r.text(v, key, &out.sourceLabel);
    } else if (is(key, "sources")) {
      r.textList(v, key, &out.sources);
    } else if (is(key, "refresh_mode")) {
      r.text(v, key, &out.refreshMode);
    } else if (is(key, "source_bindings")) {
      objectList(r, v, key, &out.sourceBindings, readBinding);
    } else if (is(key, "callouts")) {
      objectList(r, v, key, &out.callouts, readCallout);
    } else if (is(key, "kpis")) {
      objectList(r, v, key, &out.kpis, readKPI);
    } else if (is(key, "series")) {
      objectList(r, v, key, &out.series, readSeries);
    } else if (is(key, "table_headers")) {
      r.lenientList(v, key, &out.tableHeaders);
    } else if (is(key, "table_rows")) {
      std::vector<std::vector<std::string>> rows;
      bool present = r.list(v, key, [&](std::string_view e, const std::string& p) {
        r.lenientList(e, p, &rows.emplace_back());
      });
      // An empty list is kept as a present value and a null as an absent one; applyTable treats
      // the two differently when headers are given.
      if (present) {
        out.tableRows = std::move(rows);
      } else {
        // Needed when the key appears twice: a later null must undo the rows read before it.
        out.tableRows.reset();
      }
    } else if (is(key, "table_sheet")) {
      r.text(v, key, &out.tableSheet);
    } else if (is(key, "replace_kpis")) {
      r.flag(v, key, &out.replaceKPIs);
    } else if (is(key, "replace_series")) {
      r.flag(v, key, &out.replaceSeries);
    } else if (is(key, "append_series")) {
      r.flag(v, key, &out.appendSeries);
    } else if (is(key, "replace_callouts")) {
      r.flag(v, key, &out.replaceCallouts);
    }
  });
  if (r.failed()) return r.error();
  return out;
}

Json toolCreateOrEditDashboard(const DashboardToolDeps& deps, std::string_view args) {
  auto decoded = decodeDashboardToolArgs(args);
  if (!decoded.ok()) {
    return Json{{"error", "invalid dashboard arguments: " + decoded.error().text()}};
  }
  const DashboardToolArgs& in = *decoded;
  // Read once so that the record, the snapshot and the update event carry the same time.
  const core::Time now = deps.now ? deps.now() : std::chrono::system_clock::now();
  // Taken before the file is touched: a tear-down from here on means the file was resolved and
  // read for an identity that is gone, and nothing of it may be stored or shown.
  const uint64_t generation = deps.store->generation();

  // The spreadsheet: watched when it can be, else read once.
  std::string resolved;
  // Stays empty when the file could be neither watched nor parsed. That is no error: the call goes
  // on with the resolved path and the figures from the arguments.
  std::optional<DashboardSnapshot> fresh;
  bool watching = false;
  if (!core::TrimSpace(in.filePath).empty()) {
    // A path that cannot be resolved ends the call before the store is touched, and so does a
    // missing resolver once a file is named.
    core::Result<std::string> path = deps.resolveSpreadsheet
                                         ? deps.resolveSpreadsheet(in.filePath)
                                         : core::Error::New("local files are unavailable");
    if (!path.ok()) {
      return Json{{"ok", false},
                  {"file_path", in.filePath},
                  {"error", "cannot resolve requested spreadsheet: " + path.error().text()}};
    }
    resolved = *path;
    auto watched = deps.watchFile ? deps.watchFile(resolved)
                                  : core::Result<DashboardSnapshot>(
                                        core::Error::New("the spreadsheet watcher is unavailable"));
    // A successful watch already delivers the snapshot, so the single read is only the fallback,
    // and only the watch makes the dashboard live.
    if (watched.ok()) {
      fresh = std::move(*watched);
      watching = true;
    } else if (deps.parseFile) {
      auto read = deps.parseFile(resolved);
      if (read.ok()) fresh = std::move(*read);
    }
  }

  bool current = false;
  std::optional<PilotDashboardRecord> existing =
      deps.store->find(in.dashboardID, resolved, in.title, generation, &current);
  // The lookup is tied to the generation taken at the start; if that has passed, whatever it found
  // must not be used.
  if (!current) return resetAnswer();
  const bool edit = existing.has_value();
  const std::string action = edit ? "edited" : "created";

  std::string path = resolved;
  // An edit that names no file still belongs to the one stored with it. Whether it is live is then
  // looked up among the watched files by exact path, since nothing was watched in this call.
  if (edit && path.empty()) {
    path = existing->FilePath;
    if (!path.empty() && deps.listWatched) {
      auto list = deps.listWatched();
      watching = list.ok() && std::find(list->begin(), list->end(), path) != list->end();
    }
  }
  const bool hasPath = !path.empty();

  // All changes go to this copy, and the store sees them only at the end. The untouched existing
  // record stays at hand for the old title, labels and version.
  PilotDashboardRecord rec = edit ? *existing : PilotDashboardRecord{};
  rec.Title = trimmed(in.title);
  if (rec.Title.empty()) {
    // The assignment above has already blanked the copied title, so the old one must be put back
    // from existing.
    if (edit) {
      rec.Title = existing->Title;
    } else if (hasPath) {
      rec.Title = std::string(withoutExtension(finalElement(path)));
    } else {
      rec.Title = "Live Workspace Dashboard";
    }
  }
  rec.Subtitle = trimmed(in.subtitle);
  if (rec.Subtitle.empty() && edit) rec.Subtitle = existing->Subtitle;

  // The snapshot: an edit keeps its own cards, series and table and takes only the file facts of
  // a fresh read, unless the dashboard is live. The page follows every save of a watched file, so
  // a live dashboard's edit that went back to the figures of its last call would show older
  // numbers under "Live", and send them for the pinned file as well: its cards, series and table
  // start from the file as it is now, and the call's own merge over them.
  DashboardSnapshot& snap = rec.Snapshot;
  if (edit) {
    if (watching && hasPath) {
      // Set when this call named the file; otherwise the current snapshot is asked for by path. If
      // neither is there, the stored figures stay as the base for the merge.
      std::optional<DashboardSnapshot> latestFile = fresh;
      if (!latestFile && deps.currentSnapshot) {
        auto latest = deps.currentSnapshot(path);
        if (latest.ok()) latestFile = std::move(*latest);
      }
      if (latestFile) {
        // Only the sheet, the counts and the figures are taken over. The snapshot keeps its own
        // version, which the numbering further down builds on.
        snap.SheetName = latestFile->SheetName;
        snap.RowCount = latestFile->RowCount;
        snap.ColCount = latestFile->ColCount;
        snap.KPIs = latestFile->KPIs;
        snap.Series = latestFile->Series;
        snap.Table = latestFile->Table;
      }
    }
    // Applies to an edit that is not live as well: the dashboard moves to the newly named file
    // while its cards, series and table stay. Known sheet names are not replaced.
    if (fresh && !fresh->FilePath.empty()) {
      snap.FilePath = fresh->FilePath;
      snap.FileName = fresh->FileName;
      if (!snap.SheetNames || snap.SheetNames->empty()) snap.SheetNames = fresh->SheetNames;
    }
  } else if (fresh) {
    snap = std::move(*fresh);
  }
  // Reached mainly when no snapshot could be read. The title must be settled by now, because it
  // serves as the name when there is no path.
  if (snap.FileName.empty()) {
    if (hasPath) {
      snap.FileName = std::string(finalElement(path));
      snap.FilePath = path;
    } else {
      snap.FileName = rec.Title;
    }
  }
  // Settled before the provenance, the cards and the table, all of which fall back on this name.
  if (snap.SheetName.empty()) {
    std::string sheet = trimmed(in.tableSheet);
    if (!sheet.empty()) {
      snap.SheetName = std::move(sheet);
    } else if (hasPath) {
      snap.SheetName = "Summary";
    }
  }
  if ((!snap.SheetNames || snap.SheetNames->empty()) && !snap.SheetName.empty()) {
    snap.SheetNames = std::vector<std::string>{snap.SheetName};
  }

  // Provenance.
  std::vector<std::string> taken = in.sources;
  // The default source is added only if neither the call nor the stored record has any. For
  // q3.xlsx with the sheet Summary it reads "q3.xlsx (Summary)".
  if (hasPath && in.sources.empty() && (!edit || rec.Sources.empty())) {
    std::string name(finalElement(path));
    taken = {snap.SheetName.empty() ? name : core::Format("%s (%s)", name, snap.SheetName)};
  }
  rec.Sources = mergeUniqueStrings(rec.Sources, taken);
  std::vector<PilotDashboardSourceBinding> bindings = in.sourceBindings;
  if (hasPath) {
    bindings.push_back(
        {"excel", std::string(finalElement(path)), path, std::string("deterministic_local")});
  }
  rec.SourceBindings = mergePilotSourceBindings(rec.SourceBindings, bindings);
  std::string explicitKind = trimmed(in.sourceKind);
  // An edit silent about its origin passes the stored kind on as if it had been given. Once the
  // call brings sources, bindings or a label, the old kind is held back so that it can be inferred
  // anew.
  if (edit && explicitKind.empty() && in.sources.empty() && in.sourceBindings.empty() &&
      core::TrimSpace(in.sourceLabel).empty()) {
    explicitKind = existing->SourceKind;
  }
  const std::string labelBase =
      core::nonEmptyString(in.sourceLabel, edit ? existing->SourceLabel : std::string());
  std::vector<std::string> kpiSources;
  for (const DashboardKPIArg& k : in.kpis) {
    if (std::string s = trimmed(k.source); !s.empty()) kpiSources.push_back(std::move(s));
  }
  // The kind comes before the label, which takes it as an input, and both need the merged sources.
  rec.SourceKind = inferPilotSourceKind(explicitKind, path, labelBase, rec.Sources,
                                        rec.SourceBindings, kpiSources);
  rec.SourceLabel = inferPilotSourceLabel(labelBase, rec.SourceKind, path, rec.Sources);

  // Refresh mode.
  const std::string mode = core::ToLower(core::TrimSpace(in.refreshMode));
  // Any other word is treated as if no mode had been given. A valid mode from the call wins even
  // over a watched file; after it comes watching, then the mode an edit already had, and last the
  // bindings.
  if (mode == "deterministic_local" || mode == "llm_extract_on_change" || mode == "snapshot") {
    rec.RefreshMode = mode;
  } else if (watching) {
    rec.RefreshMode = "deterministic_local";
  } else if (!edit || rec.RefreshMode.empty()) {
    bool extracts = std::any_of(rec.SourceBindings.begin(), rec.SourceBindings.end(),
                                [](const PilotDashboardSourceBinding& b) {
                                  return b.RefreshMode == "llm_extract_on_change";
                                });
    rec.RefreshMode = extracts ? "llm_extract_on_change" : "snapshot";
  }

  // KPI cards and series: a new dashboard, a replace or an empty list takes them as they are;
  // otherwise they merge by label and by title.
  std::vector<localwatch::KPICard> cards = kpiCards(in, rec, hasPath);
  // If no card of the call was usable, the existing ones stay, even with replace_kpis set.
  if (!cards.empty()) {
    if (!edit || in.replaceKPIs || !snap.KPIs || snap.KPIs->empty()) {
      snap.KPIs = std::move(cards);
    } else {
      mergeByKey(*snap.KPIs, std::move(cards), "kpi",
                 [](const localwatch::KPICard& c) -> std::string_view { return c.Label; });
    }
  }
  std::vector<localwatch::ChartSeries> series = chartSeries(in);
  if (!series.empty()) {
    // append_series overrides replace_series when both are set, so the series are merged by title.
    if (!edit || (in.replaceSeries && !in.appendSeries) || !snap.Series || snap.Series->empty()) {
      snap.Series = std::move(series);
    } else {
      mergeByKey(*snap.Series, std::move(series), "series",
                 [](const localwatch::ChartSeries& s) -> std::string_view { return s.Title; });
    }
  }
  placeCallouts(rec, incomingCallouts(in), !edit || in.replaceCallouts || rec.Callouts.empty());
  // Runs after the sheet name is known and overrides the row and column counts taken from the
  // file.
  applyTable(snap, in);
  // From here on the four optional lists hold a value, if only an empty one; the size calls in the
  // answer depend on it.
  if (!snap.KPIs) snap.KPIs.emplace();
  if (!snap.Series) snap.Series.emplace();
  if (!snap.Table.Headers) snap.Table.Headers.emplace();
  if (!snap.Table.Rows) snap.Table.Rows.emplace();

  // Identity, version and time.
  if (!edit) {
    // Only a new dashboard gets an ID here; an edit keeps the stored one, even if it was found by
    // path or title.
    rec.ID = trimmed(in.dashboardID);
    if (rec.ID.empty()) {
      // The file name is preferred over the title, so the ID of a file's dashboard does not depend
      // on how the model worded the title.
      std::string_view base = core::TrimSpace(snap.FilePath).empty() ? std::string_view(rec.Title)
                                                                     : finalElement(snap.FilePath);
      rec.ID = "dash_" + synctext::sanitizeFileToken(core::ToLower(base));
    }
  }
  const int64_t candidate = edit ? existing->Version + 1 : 1;
  // The new number exceeds both the record's and the snapshot's. An edit with both at 4 gets 5,
  // since 4 is below the candidate 5; a new dashboard whose snapshot is already at 3 gets 4.
  rec.Version = snap.Version >= candidate ? snap.Version + 1 : candidate;
  snap.Version = rec.Version;
  rec.UpdatedAt = snap.UpdatedAt = now;
  // Taken from the snapshot, not from the local path, so that record and snapshot name the same
  // file.
  rec.FilePath = snap.FilePath;

  // The store compares the generation itself, which covers a tear-down during the merges above.
  // Nothing has been emitted yet, so a refusal leaves no trace on the page.
  if (!deps.store->storeIfCurrent(rec, generation)) return resetAnswer();
  // A tear-down right after the store has forgotten the record; its events would show the page
  // of the next identity what belonged to the last one.
  if (deps.store->generation() != generation) return resetAnswer();
  // Both events are sent only after the record is stored, so a page that reacts by asking for it
  // can find it. Without an emitter the dashboard is still saved.
  if (deps.emit) {
    localwatch::UpdateEvent update;
    update.EventType = "updated";
    update.FilePath = snap.FilePath;
    update.FileName = snap.FileName;
    update.Snapshot = snap;
    update.LatencyMs = 1;
    update.EmittedAt = now;
    deps.emit(localwatch::kEventDashboardUpdated, localwatch::ToJson(update));
    deps.emit("localfs:open-dashboard", openDashboardEvent(rec, action));
  }

  return Json{{"ok", true},
              {"id", rec.ID},
              {"action", action},
              {"title", rec.Title},
              {"subtitle", rec.Subtitle},
              {"file_path", rec.FilePath},
              {"source_kind", rec.SourceKind},
              {"source_label", rec.SourceLabel},
              {"sources", textList(rec.Sources)},
              {"refresh_mode", rec.RefreshMode},
              {"watching_live", watching},
              {"version", rec.Version},
              {"kpis_count", snap.KPIs->size()},
              {"series_count", snap.Series->size()},
              {"callouts_count", rec.Callouts.size()},
              {"rows_count", snap.Table.Rows->size()}};
}

}  // namespace tessaron::pilottools
