// The plain-language descriptions of live queries. The patterns are compiled once, on first use;
// RE2 keeps every match linear in the statement's length, whatever the interface stored.
#include "frontend/desktop/views/describe.h"

#include <re2/re2.h>

#include <cctype>
#include <charconv>

#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::views {

namespace {

// Each call allocates an RE2 that is never freed, so call this only to initialise a function-local
// static. Those are set up once, even when several threads arrive together, and leaving the object
// alive avoids any trouble with destruction order at exit.
const RE2& Compiled(const char* pattern) {
  RE2::Options opts;
  // A mistyped pattern therefore goes unreported: RE2 throws nothing, and matching with it just
  // finds nothing.
  opts.set_log_errors(false);
  return *new RE2(pattern, opts);  // lives as long as the program, as the statics that hold it
}

const RE2& Blanks() {
  static const RE2& re = Compiled(R"(\s+)");
  return re;
}
const RE2& Aggregate() {
  // Group 1 is the function, group 2 its argument, which may hold one level of inner parentheses:
  // sum(coalesce(a, 0)) captures "coalesce(a, 0)". RE2 has no recursion, so deeper nesting such as
  // sum(f(g(x))) does not match.
  static const RE2& re = Compiled(R"((?i)\b(count|sum|avg|min|max)\s*\(((?:[^()]|\([^()]*\))*)\))");
  return re;
}
const RE2& Group() {
  // The lazy capture stops at the first following clause, a semicolon or the end. "." does not
  // match a line break, so this and the Order and Where patterns rely on describeLiveSQL having
  // turned line breaks into blanks.
  static const RE2& re =
      Compiled(R"((?i)\bgroup\s+by\s+(.*?)(?:\s+order\s+by\b|\s+limit\b|\s*;|$))");
  return re;
}
const RE2& Order() {
  static const RE2& re = Compiled(R"((?i)\border\s+by\s+(.*?)(?:\s+limit\b|\s*;|$))");
  return re;
}
const RE2& Limit() {
  // Matches literal digits only, so a placeholder as in "LIMIT $2" adds no phrase.
  static const RE2& re = Compiled(R"((?i)\blimit\s+(\d+))");
  return re;
}
const RE2& Where() {
  // White space must follow the keyword. A trimmed statement ending in "WHERE" has no match, while
  // "WHERE ;" matches with an empty capture.
  static const RE2& re =
      Compiled(R"((?i)\bwhere\s+(.*?)(?:\s+group\s+by\b|\s+order\s+by\b|\s+limit\b|\s*;|$))");
  return re;
}
const RE2& ConditionSplit() {
  static const RE2& re = Compiled(R"((?i)\s+(?:and|or)\s+)");
  return re;
}
const RE2& Quoted() {
  static const RE2& re = Compiled(R"('([^']*)')");
  return re;
}
const RE2& Identifier() {
  // The whole pattern is a group because FindAndConsume hands back groups, not the full match.
  static const RE2& re = Compiled(R"(([A-Za-z_][A-Za-z0-9_]*))");
  return re;
}
const RE2& Table() {
  // An opening parenthesis can't start a name, so in "FROM (SELECT * FROM t)" the outer keyword is
  // passed over and t is found.
  static const RE2& re = Compiled(R"((?i)\b(?:from|join)\s+([A-Za-z0-9_."]+))");
  return re;
}

// These two convert without copying; the result points into the same text and is valid only as
// long as that text is.
std::string_view View(re2::StringPiece p) { return {p.data(), p.size()}; }
re2::StringPiece Piece(std::string_view s) { return {s.data(), s.size()}; }

std::string Capitalize(std::string s) {
  // The cast is needed because toupper is undefined for negative values, which a byte of a
  // non-ASCII character can be where char is signed.
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

bool IsWholeNumber(std::string_view s) {
  // One sign is allowed, but a sign alone is not a number. Nothing is converted, so the length of
  // the digits doesn't matter.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The phrase of one aggregate; `sql` picks the rule for a count without a field.
std::string AggregatePhrase(std::string_view function, const std::string& field, bool sql) {
  std::string fn = core::ToLower(function);
  if (fn == "avg") return "average " + field;
  if (fn == "sum") return "total " + field;
  if (fn == "max") return "highest " + field;
  if (fn == "min") return "lowest " + field;
  if (fn == "count") {
    // In SQL, count(*) arrives as "rows" from humanField; in a file query, a count without a
    // column arrives as "" from humanWords.
    bool whole = sql ? field == "rows" : field.empty();
    return whole ? "count of rows" : "count of " + field;
  }
  // An unknown function has no phrase; describeFileQuery leaves such an aggregate out.
  return "";
}

std::string Conditions(size_t n) {
  if (n == 1) return "filtered by one condition";
  return "filtered by " + std::to_string(n) + " conditions";
}

// Over the byte limit: cut back to the last whole character at or before limit - 1 bytes, so the
// "…" never follows half a character.
std::string Clip(std::string s, size_t limit) {
  if (s.size() <= limit) return s;
  // The "…" takes 3 bytes in UTF-8, so a cut text can be up to limit + 2 bytes long: 102 for a
  // title, 502 for a definition.
  size_t keep = core::PrefixBytes(s, limit - 1);
  std::string out(core::TrimSpace(std::string_view(s).substr(0, keep)));
  out += "\u2026";
  return out;
}

std::string Finish(std::vector<std::string> parts) { return core::Join(parts, ", ") + "."; }

QueryDescription Limited(std::string title, std::string definition) {
  return {Clip(std::move(title), kMaxTitleBytes), Clip(std::move(definition), kMaxDefinitionBytes)};
}

}  // namespace

std::string humanWords(std::string_view identifier) {
  std::string_view s = core::Trim(identifier, "\"");
  // The schema or table prefix goes: "a.orders" becomes "orders". A name ending in a dot becomes
  // empty, which describeLiveSQL skips.
  if (size_t dot = s.rfind('.'); dot != std::string_view::npos) s = s.substr(dot + 1);
  std::string out(s);
  for (char& c : out) {
    if (c == '_') c = ' ';
  }
  return std::string(core::TrimSpace(core::ToLower(out)));
}

std::string humanField(std::string_view expression) {
  std::string_view e = core::TrimSpace(expression);
  if (e.empty() || e == "*") return "rows";
  re2::StringPiece in = Piece(e);
  re2::StringPiece inner;
  bool quoted = false;
  std::string_view last_quoted;
  // The last quoted text wins, as it is the innermost step of a JSON path: data->>'$.amount' gives
  // "$.amount", and humanWords keeps "amount".
  while (RE2::FindAndConsume(&in, Quoted(), &inner)) {
    quoted = true;
    last_quoted = View(inner);
  }
  if (quoted) return humanWords(last_quoted);
  // The cast goes first, or the type would be taken as the last identifier: "price::numeric" must
  // read "price".
  if (size_t cast = e.find("::"); cast != std::string_view::npos) e = e.substr(0, cast);
  in = Piece(e);
  re2::StringPiece word;
  std::string_view first, last;
  size_t count = 0;
  while (RE2::FindAndConsume(&in, Identifier(), &word)) {
    // The last identifier is normally the column: "count(distinct user_id)" yields count,
    // distinct, user_id. The first is kept for the case where "distinct" itself comes last.
    if (count++ == 0) first = View(word);
    last = View(word);
  }
  // No identifier at all, as in "42": the text stands for itself.
  if (count == 0) return humanWords(e);
  if (count > 1 && core::EqualFold(last, "distinct")) return humanWords(first);
  return humanWords(last);
}

std::vector<std::string> humanFields(std::string_view list) {
  std::vector<std::string> out;
  for (std::string_view piece : core::Split(list, ',')) {
    piece = core::TrimSpace(piece);
    // The leading blank in each suffix keeps a column such as "mydesc" whole. Directions come off
    // before the number check, so that "2 DESC" becomes "2" and is dropped as a position.
    for (std::string_view end : {" desc", " asc", " DESC", " ASC"}) {
      if (core::HasSuffix(piece, end)) piece.remove_suffix(end.size());
    }
    if (piece.empty() || IsWholeNumber(piece)) continue;
    out.push_back(humanField(piece));
  }
  return out;
}

std::string joinWords(const std::vector<std::string>& words) {
  if (words.empty()) return "";
  if (words.size() == 1) return words[0];
  std::vector<std::string> head(words.begin(), words.end() - 1);
  return core::Join(head, ", ") + " and " + words.back();
}

QueryDescription describeLiveSQL(std::string_view statement, std::string_view valuesJSON) {
  std::string s(statement);
  // Single blanks also let humanFields recognise directions by a one-blank suffix. From here on s
  // must not change, because sql and the captures point into it.
  RE2::GlobalReplace(&s, Blanks(), " ");
  std::string_view sql = core::TrimSpace(s);
  // An empty statement gets no description, even when values were supplied.
  if (sql.empty()) return {};

  std::vector<std::string> tables;
  re2::StringPiece in = Piece(sql);
  re2::StringPiece capture, argument;
  while (RE2::FindAndConsume(&in, Table(), &capture)) {
    std::string name = humanWords(View(capture));
    if (name.empty()) continue;
    bool seen = false;
    // Names are compared after humanWords, so a quoted and a plain spelling of one table count
    // once, in order of first appearance.
    for (const auto& t : tables) seen = seen || t == name;
    if (!seen) tables.push_back(std::move(name));
  }

  std::vector<std::string> aggregates;
  in = Piece(sql);
  // A match is consumed through its closing parenthesis, so an aggregate inside another's argument
  // isn't listed separately.
  while (RE2::FindAndConsume(&in, Aggregate(), &capture, &argument)) {
    aggregates.push_back(AggregatePhrase(View(capture), humanField(View(argument)), true));
  }

  std::vector<std::string> groups;
  // Positions are dropped, so "GROUP BY 1" leaves the list empty and neither title nor definition
  // mentions grouping.
  if (RE2::PartialMatch(Piece(sql), Group(), &capture)) groups = humanFields(View(capture));

  std::string subject = !aggregates.empty() ? joinWords(aggregates)
                        : !tables.empty()   ? joinWords(tables)
                                            : "rows";
  std::string title = Capitalize(subject);
  if (!groups.empty()) title += " by " + joinWords(groups);

  std::vector<std::string> parts;
  if (!aggregates.empty()) {
    std::string first = Capitalize(joinWords(aggregates));
    if (!tables.empty()) first += " from " + joinWords(tables);
    parts.push_back(std::move(first));
  } else if (!tables.empty()) {
    parts.push_back("Rows from " + joinWords(tables));
  } else {
    parts.push_back("Rows from the connected source");
  }
  if (RE2::PartialMatch(Piece(sql), Where(), &capture)) {
    re2::StringPiece cond = Piece(core::TrimSpace(View(capture)));
    // Conditions are separators plus one: "a = 1 OR b = 2 AND c = 3" has two separators and counts
    // 3. An empty clause still counts 1.
    size_t pieces = 1;
    while (!cond.empty() && RE2::FindAndConsume(&cond, ConditionSplit())) ++pieces;
    parts.push_back(Conditions(pieces));
  }
  if (!groups.empty()) parts.push_back("grouped by " + joinWords(groups));
  if (RE2::PartialMatch(Piece(sql), Order(), &capture)) {
    auto order = humanFields(View(capture));
    // The list is empty when the order was by position only, as in "ORDER BY 2 DESC"; the phrase
    // is then left out.
    if (!order.empty()) parts.push_back("ordered by " + joinWords(order));
  }
  if (RE2::PartialMatch(Piece(sql), Limit(), &capture)) {
    // The digits are copied as text, so a huge limit can't overflow.
    parts.push_back("first " + std::string(View(capture)) + " rows");
  }
  // Text that doesn't parse or isn't a list is ignored. Only the number of values is told, not the
  // values themselves.
  if (auto values = core::ParseJson(valuesJSON); values.ok() && values->is_array()) {
    if (values->size() == 1) {
      parts.push_back("using one supplied value");
    } else if (values->size() > 1) {
      parts.push_back("using " + std::to_string(values->size()) + " supplied values");
    }
  }
  return Limited(std::move(title), Finish(std::move(parts)));
}

namespace {

struct FileAggregate {
  std::string column, op;
};
struct FileQuery {
  std::vector<std::string> select, group_by;
  // Only the number of filters is kept; their contents are not examined.
  size_t filters = 0;
  std::vector<FileAggregate> aggregates;
  int64_t limit = 0;
};

// The query object as the interface stores it; false when a known key has another type.
bool DecodeFileQuery(std::string_view text, FileQuery* q) {
  auto j = core::ParseJson(text, {.refuse_duplicate_keys = false});
  // A false result may leave q partly filled, so the caller must not use it then.
  if (!j.ok() || !j->is_object()) return false;
  // The read helpers return an error that tests true on failure.
  if (core::ReadStringList(*j, "select", &q->select)) return false;
  if (core::ReadStringList(*j, "group_by", &q->group_by)) return false;
  if (core::ReadInt(*j, "limit", &q->limit)) return false;
  if (auto f = j->find("filters"); f != j->end() && !f->is_null()) {
    if (!f->is_array()) return false;
    q->filters = f->size();
  }
  if (auto a = j->find("aggregates"); a != j->end() && !a->is_null()) {
    if (!a->is_array()) return false;
    for (const auto& item : *a) {
      if (item.is_null()) {
        // A null entry becomes an aggregate without an op, which later yields no phrase.
        q->aggregates.push_back({});
        continue;
      }
      if (!item.is_object()) return false;
      FileAggregate agg;
      std::string as;
      // The alias is read only to check its type; it isn't kept.
      if (core::ReadString(item, "column", &agg.column) || core::ReadString(item, "op", &agg.op) ||
          core::ReadString(item, "as", &as)) {
        return false;
      }
      q->aggregates.push_back(std::move(agg));
    }
  }
  return true;
}

}  // namespace

QueryDescription describeFileQuery(std::string_view queryJSON, std::string_view sheetID) {
  std::string place = sheetID.empty()
                          ? std::string("the saved workbook")
                          : "worksheet " + std::string(sheetID) + " of the saved workbook";
  FileQuery q;
  // An unreadable query still gets a description that names where the rows come from.
  if (queryJSON.empty() || !DecodeFileQuery(queryJSON, &q)) {
    return Limited("Saved workbook rows", "Rows read from " + place + ".");
  }
  std::vector<std::string> aggregates;
  for (const auto& a : q.aggregates) {
    std::string phrase = AggregatePhrase(a.op, humanWords(a.column), false);
    if (!phrase.empty()) aggregates.push_back(std::move(phrase));
  }
  std::vector<std::string> groups;
  for (const auto& g : q.group_by) groups.push_back(humanWords(g));
  std::vector<std::string> selected;
  for (const auto& c : q.select) selected.push_back(humanWords(c));

  std::string subject = !aggregates.empty() ? joinWords(aggregates)
                        : !selected.empty() ? joinWords(selected)
                                            : "rows";
  std::string title = Capitalize(subject);
  if (!groups.empty()) title += " by " + joinWords(groups);

  std::vector<std::string> parts;
  parts.push_back(Capitalize(subject) + " read from " + place);
  if (q.filters > 0) parts.push_back(Conditions(q.filters));
  if (!groups.empty()) parts.push_back("grouped by " + joinWords(groups));
  // Zero, the value when the key is absent, and negative limits add no phrase.
  if (q.limit > 0) parts.push_back("up to " + std::to_string(q.limit) + " rows");
  return Limited(std::move(title), Finish(std::move(parts)));
}

}  // namespace tessaron::views
