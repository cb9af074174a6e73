// The tour's spreadsheet sample: one of the user's workbooks as a live summary, with its key
// figures, the same figures after a simulated modest update, a small chart and a few safe rows.
// Everything comes from the run's spreadsheet reading; nothing is read from disk here.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/localengine/tour/internal.h"

namespace tessaron::localengine {

namespace {

// Byte-wise (Latin-1), so any input splits without a UTF-8 check; the marks it looks for are
// ASCII.
const re2::RE2& leadingNumberPattern() {
  // Splits a value into the text before the number, the number with its sign and commas, and all
  // that follows: "$12,350" gives "$", "12,350" and nothing, and "12.4k" gives "12.4" and "k".
  static const re2::RE2 re(R"(^([^\d\-+]*)([\-+]?[\d,]+(?:\.\d+)?)(.*)$)", [] {
    re2::RE2::Options o;
    o.set_encoding(re2::RE2::Options::EncodingLatin1);
    o.set_dot_nl(true);
    return o;
  }());
  return re;
}

const re2::RE2& sensitiveHeaderPattern() {
  // The optional separator lets "api_key", "API key" and "apikey" all match.
  static const re2::RE2 re(
      R"((?i)\b(?:password|passwd|secret|api[_\s-]?key|access[_\s-]?token|refresh[_\s-]?token|auth[_\s-]?token|bearer|private[_\s-]?key|ssn|social[_\s-]?security|credit[_\s-]?card|card[_\s-]?number|routing[_\s-]?number|bank[_\s-]?account|cookie|session[_\s-]?id)\b)");
  return re;
}

std::string formatFixed(double v, int decimals) {
  // The first call only measures, because a large double printed in full can run to more than 300
  // digits. The buffer has one byte more for the terminator, which is cut off again.
  int n = std::snprintf(nullptr, 0, "%.*f", decimals, v);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.*f", decimals, v);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string withoutControls(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    // Replaces the control byte instead of deleting it, so words parted by a tab or line break
    // stay apart. Bytes from 128 up are kept, which leaves UTF-8 intact.
    if (u < 32 || u == 127) c = ' ';
  }
  return out;
}

}  // namespace

std::string insertThousandsCommas(std::string_view number) {
  std::string_view s = number;
  const bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  size_t dot = s.find('.');
  std::string_view intPart = s.substr(0, dot);
  std::string_view rest = dot == std::string_view::npos ? std::string_view() : s.substr(dot);
  std::string grouped;
  if (intPart.size() < 4) {
    grouped = std::string(intPart);
  } else {
    // The first group takes the digits left over from the groups of three: "1234567.5" has seven
    // whole digits, so one leads and the result is "1,234,567.5". With none left over it takes
    // three, or the text would start with a comma.
    size_t lead = intPart.size() % 3;
    if (lead == 0) lead = 3;
    grouped.append(intPart.substr(0, lead));
    for (size_t i = lead; i < intPart.size(); i += 3) {
      grouped.push_back(',');
      grouped.append(intPart.substr(i, 3));
    }
  }
  return (negative ? "-" : "") + grouped + std::string(rest);
}

TourKPIDelta simulateModestKPIDelta(std::string_view value) {
  std::string_view v = core::TrimSpace(value);
  std::string prefix, number, suffix;
  if (!re2::RE2::FullMatch(re2::StringPiece(v.data(), v.size()), leadingNumberPattern(), &prefix,
                           &number, &suffix)) {
    return {std::string(value), false};
  }
  // The comma style and the number of decimals are remembered so that the new figure is written
  // like the old one.
  const bool comma = number.find(',') != std::string::npos;
  const size_t point = number.find('.');
  const int decimals = point == std::string::npos ? 0 : static_cast<int>(number.size() - point - 1);
  std::string plain;
  for (char c : number) {
    if (c != ',') plain.push_back(c);
  }
  char* end = nullptr;
  const double n = plain.empty() ? NAN : std::strtod(plain.c_str(), &end);
  // The number group can consist of commas alone, which leaves nothing to parse, and a very long
  // run of digits becomes infinity. Both leave the value unchanged.
  if (plain.empty() || end != plain.c_str() + plain.size() || std::isnan(n) || std::isinf(n)) {
    return {std::string(value), false};
  }
  double result;
  if (suffix.find('%') != std::string::npos) {
    // Percentages move by points rather than by a ratio: 37.5% becomes 38.3%, and 98.5% only
    // 98.7%. The cap on the next line keeps a share of up to 100 at 99.9 or below before
    // formatting.
    result = n + ((n >= 98 && n <= 100) ? 0.2 : 0.8);
    if (n <= 100 && result > 99.9) result = 99.9;
  } else {
    result = n * 1.05;
    // A small whole number can vanish in rounding: 5 becomes 5.25 and would print as 5 again, so
    // it goes up by one to 6. A larger one such as 12,400 becomes 13,020.
    if (decimals == 0 && std::round(result) == std::round(n)) result = n + 1;
  }
  if (std::isinf(result)) return {std::string(value), false};
  std::string formatted = formatFixed(result, decimals);
  if (comma) formatted = insertThousandsCommas(formatted);
  return {prefix + formatted + suffix, true};
}

std::vector<ProposalMetric> buildSimulatedPreviewKPIs(const std::vector<localwatch::KPICard>& cards,
                                                      const std::vector<ProposalMetric>& metrics) {
  std::vector<ProposalMetric> out = metrics;
  bool changed = false;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i >= cards.size()) continue;
    TourKPIDelta d = simulateModestKPIDelta(out[i].Value);
    if (!d.changed) continue;
    out[i].Value = std::move(d.value);
    changed = true;
  }
  // If no figure could be changed, the preview would repeat the present figures, so it is left
  // empty. Otherwise figures that could not be changed stay in it as they are, in the same order.
  if (!changed) out.clear();
  return out;
}

TourSeries extractNormalizedTourSeries(const std::vector<localwatch::ChartSeries>& series) {
  TourSeries out;
  if (series.empty()) return out;
  const localwatch::ChartSeries& s = series.front();
  if (!s.Categories || !s.Values) return out;
  // Categories and values may differ in length; only positions that have both are read.
  const size_t n = std::min(s.Categories->size(), s.Values->size());
  for (size_t i = 0; i < n && out.labels.size() < 4; ++i) {
    std::string label = cleanTourText((*s.Categories)[i], 18);
    double v = (*s.Values)[i];
    // Label and value are dropped together, so the two lists stay the same length. A dropped point
    // does not use up one of the four places.
    if (label.empty() || !std::isfinite(v) || !(v > 0)) continue;
    out.labels.push_back(std::move(label));
    out.values.push_back(v);
  }
  if (out.values.empty()) return out;
  double lo = out.values.front(), hi = out.values.front();
  for (double v : out.values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  for (double& v : out.values) {
    // The range can overflow to infinity for huge values; a flat chart is then the honest one.
    double span = hi - lo;
    if (lo == hi || !std::isfinite(span)) {
      v = 64;
    } else {
      // Maps the lowest value to 18 and the highest to 96, at one decimal: 10, 20 and 30 become
      // 18, 57 and 96.
      v = std::round(10 * (18 + 78 * (v - lo) / span)) / 10;
    }
  }
  return out;
}

TourCell sanitizeSpreadsheetCell(std::string_view cell, int limit) {
  std::string s = collapseSpace(withoutControls(core::ToValidUTF8(cell)));
  if (s.empty()) return {"", true};
  // A cell naming a local file or folder is left out whole rather than shortened to the file's
  // name: the row itself is about someone's machine.
  if (hasTourSecretToken(s) || hasRawOSPath(s)) return {"", false};
  s = collapseSpace(stripRawOSPaths(s));
  // Checked again because removing a path and joining the spaces changes the text.
  if (hasTourSecretToken(s) || hasRawOSPath(s)) return {"", false};
  // Clipping comes last, so the checks above saw the whole text and not a shortened piece of it.
  return {clipTextRunes(s, limit), true};
}

TourTableSample extractTourSpreadsheetTableSample(const localwatch::TablePreview& table) {
  TourTableSample out;
  if (!table.Headers || !table.Rows || table.Headers->empty() || table.Rows->empty()) return out;
  std::vector<size_t> columns;
  for (size_t i = 0; i < table.Headers->size() && columns.size() < 4; ++i) {
    TourCell h = sanitizeSpreadsheetCell((*table.Headers)[i], 28);
    if (!h.safe || h.text.empty() || re2::RE2::PartialMatch(h.text, sensitiveHeaderPattern())) {
      continue;
    }
    // Keeps the column's position in the table, so a header left out takes its cells with it.
    columns.push_back(i);
    out.headers.push_back(std::move(h.text));
  }
  if (columns.empty()) return {};
  for (const auto& row : *table.Rows) {
    if (out.rows.size() >= 3) break;
    std::vector<std::string> cells;
    bool safe = true, any = false;
    for (size_t col : columns) {
      if (col >= row.size()) {
        // A row shorter than the headers gets blanks, so every kept row has one cell for each kept
        // header.
        cells.emplace_back();
        continue;
      }
      TourCell c = sanitizeSpreadsheetCell(row[col], 36);
      if (!c.safe) {
        safe = false;
        break;
      }
      any = any || !c.text.empty();
      cells.push_back(std::move(c.text));
    }
    // One refused cell drops the whole row, and so does a row of blanks. Later rows can take their
    // place until three are kept.
    if (safe && any) out.rows.push_back(std::move(cells));
  }
  if (out.rows.empty()) return {};
  return out;
}

std::optional<TourSpreadsheetSample> buildTourSpreadsheetSample(
    const std::vector<const SheetIntel*>& sheets) {
  const SheetIntel* best = nullptr;
  std::vector<localwatch::KPICard> bestCards;
  int bestWeight = -1;
  for (const SheetIntel* s : sheets) {
    if (s == nullptr || IsNonWorkPersonalOrAutomated(s->FileName, s->Snapshot.SheetName, "") ||
        hasTourSecretToken(s->FileName)) {
      continue;
    }
    std::vector<localwatch::KPICard> cards = SelectMeaningfulKPIs(s->Snapshot);
    if (cards.empty()) continue;
    const size_t points =
        s->Snapshot.Series ? extractNormalizedTourSeries(*s->Snapshot.Series).values.size() : 0;
    // Three cards and four chart points give 30 + 16 + 20 = 66, which beats six cards without a
    // chart at 60.
    int weight = 10 * static_cast<int>(cards.size()) + 4 * static_cast<int>(points) +
                 (points >= 2 ? 20 : 0) + (s->Candidate != nullptr ? 5 : 0);
    // The strict comparison keeps the earlier sheet on a tie.
    if (weight > bestWeight) {
      best = s;
      bestWeight = weight;
      bestCards = std::move(cards);
    }
  }
  if (best == nullptr) return std::nullopt;
  const std::string file = cleanBaseFileName(firstNonEmpty({best->FileName, best->FilePath}));
  if (file.empty() || file == ".") return std::nullopt;
  std::string title = cleanTourText(
      HumanizeWorkbookTitle(
          firstNonEmpty({best->Candidate != nullptr ? best->Candidate->Title : "", file})),
      54);
  if (title.empty()) title = "Workbook";
  std::vector<ProposalMetric> metrics = kpisToMetrics(bestCards, 2);
  if (metrics.empty()) return std::nullopt;

  TourSpreadsheetSample out;
  out.Title = std::move(title);
  out.FileName = file;
  // Must come before the metrics are moved out on the next line, since the preview is built from a
  // copy of them.
  out.PreviewKPIs = buildSimulatedPreviewKPIs(bestCards, metrics);
  out.KPIs = std::move(metrics);
  if (best->Snapshot.Series) {
    TourSeries series = extractNormalizedTourSeries(*best->Snapshot.Series);
    out.ChartLabels = std::move(series.labels);
    out.ChartValues = std::move(series.values);
  }
  TourTableSample table = extractTourSpreadsheetTableSample(best->Snapshot.Table);
  out.SampleHeaders = std::move(table.headers);
  out.SampleRows = std::move(table.rows);
  out.SourceReceipt = file;
  return out;
}

}  // namespace tessaron::localengine
