// The text model and the operations on sparse vectors.
#include "backend/platform/discovery/features.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace tessaron::discovery {

namespace {
// Heterogeneous comparison for std::lower_bound, so a lookup by string_view needs no temporary
// std::string. Its byte order is the order the entries are kept in.
bool KeyLess(const SparseVector::value_type& e, std::string_view key) { return e.first < key; }
}  // namespace

SparseVector::SparseVector(std::initializer_list<value_type> entries) {
  // Of two entries with the same key the first wins here, because emplace leaves an existing
  // weight alone; FromEntries keeps the last instead.
  for (const value_type& e : entries) emplace(e.first, e.second);
}

SparseVector::iterator SparseVector::find(std::string_view key) {
  // lower_bound gives the first entry not less than the key, which may be a larger key or the end,
  // hence both tests before it counts as found.
  auto it = std::lower_bound(e_.begin(), e_.end(), key, KeyLess);
  return it != e_.end() && it->first == key ? it : e_.end();
}

SparseVector::const_iterator SparseVector::find(std::string_view key) const {
  auto it = std::lower_bound(e_.begin(), e_.end(), key, KeyLess);
  return it != e_.end() && it->first == key ? it : e_.end();
}

double SparseVector::at(std::string_view key) const {
  auto it = find(key);
  if (it == e_.end()) std::abort();  // as a map's at, without the exception
  return it->second;
}

double& SparseVector::operator[](std::string_view key) {
  // A key beyond the last one is appended without a search, so filling a vector in key order never
  // shifts entries. Any insertion can move entries, so don't hold the returned reference across
  // another one.
  if (e_.empty() || e_.back().first < key) return e_.emplace_back(std::string(key), 0).second;
  auto it = std::lower_bound(e_.begin(), e_.end(), key, KeyLess);
  if (it != e_.end() && it->first == key) return it->second;
  return e_.emplace(it, std::string(key), 0)->second;
}

// An existing key keeps its old weight and the result says false; use operator[] to overwrite or
// add to it.
std::pair<SparseVector::iterator, bool> SparseVector::emplace(std::string key, double weight) {
  if (e_.empty() || e_.back().first < key) {
    e_.emplace_back(std::move(key), weight);
    return {e_.end() - 1, true};
  }
  auto it = std::lower_bound(e_.begin(), e_.end(), key, KeyLess);
  if (it != e_.end() && it->first == key) return {it, false};
  return {e_.emplace(it, std::move(key), weight), true};
}

namespace {
// The tokens sorted, so that equal ones sit together and come out in key order.
std::vector<std::string_view> Sorted(const std::vector<std::string>& tokens) {
  std::vector<std::string_view> v(tokens.begin(), tokens.end());
  std::sort(v.begin(), v.end());
  return v;
}
}  // namespace

SparseVector SparseVector::FromEntries(std::vector<value_type> entries) {
  // The sort must be stable: equal keys stay in input order, so the overwrite below leaves the
  // last weight. {b:1, a:2, b:3} becomes {a:2, b:3}.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const value_type& a, const value_type& b) { return a.first < b.first; });
  SparseVector v;
  v.e_.reserve(entries.size());
  for (value_type& e : entries) {
    if (!v.e_.empty() && v.e_.back().first == e.first) {
      v.e_.back().second = e.second;
    } else {
      v.e_.push_back(std::move(e));
    }
  }
  return v;
}

void OnlineTFIDF::observe(const std::vector<std::string>& tokens) {
  // An empty document must not raise nDocs, or it would lower the share of documents that every
  // token appears in.
  if (tokens.empty()) return;
  ++nDocs;
  // The views point into tokens, so a token is copied only when it is new to df.
  std::vector<std::string_view> sorted = Sorted(tokens);
  for (size_t i = 0; i < sorted.size(); ++i) {
    // Repeats sit next to each other after sorting, so df counts documents rather than
    // occurrences: {x, x, y} adds 1 to x, not 2.
    if (i > 0 && sorted[i] == sorted[i - 1]) continue;
    auto it = df.find(sorted[i]);
    if (it == df.end()) {
      df.emplace(std::string(sorted[i]), 1);
    } else {
      ++it->second;
    }
  }
}

SparseVector OnlineTFIDF::vectorizeFiltered(const std::vector<std::string>& tokens,
                                            double limit) const {
  SparseVector out;
  if (tokens.empty()) return out;
  std::vector<std::string_view> sorted = Sorted(tokens);
  // Before any document is observed nDocs is 0; the floor of 1 keeps the division d / n defined.
  double n = std::max(static_cast<double>(nDocs), 1.0);
  for (size_t i = 0; i < sorted.size();) {
    std::string_view token = sorted[i];
    size_t j = i;
    while (j < sorted.size() && sorted[j] == token) ++j;
    const double count = static_cast<double>(j - i);
    i = j;
    auto it = df.find(token);
    double d = it == df.end() ? 0 : static_cast<double>(it->second);
    // A token in 30 of 100 documents has a share of 0.3 and is dropped at limit 0.2. Below 25
    // documents the shares are too coarse to act on, and a limit of 0 or less turns the filter
    // off.
    if (limit > 0 && nDocs >= 25 && d / n > limit) continue;
    // Repeats count logarithmically, and a token missing from df weighs as if seen in one
    // document. With n = 100 and count 1, an unseen token gets 1 + ln(102/2), about 4.93, and one
    // found in all 100 gets 1 + ln(102/101), about 1.01.
    double w = (1 + std::log(count)) * (1 + std::log((n + 2) / (std::max(d, 1.0) + 1)));
    out.emplace(std::string(token), w);
  }
  double sum = 0;
  for (const auto& [k, w] : out) sum += w * w;
  if (sum <= 0) return {};
  normalizeUnit(out);
  return out;
}

// Both vectors are sorted by key, so one walk over the two finds every shared key; the products
// are added in key order, as a walk over either vector alone would add them.
template <typename Each>
void SharedKeys(const SparseVector& a, const SparseVector& b, Each each) {
  auto i = a.begin(), j = b.begin();
  while (i != a.end() && j != b.end()) {
    int c = i->first.compare(j->first);
    if (c < 0) {
      ++i;
    } else if (c > 0) {
      ++j;
    } else {
      each(i->second, j->second);
      ++i;
      ++j;
    }
  }
}

double sparseDot(const SparseVector& a, const SparseVector& b) {
  if (a.empty() || b.empty()) return 0;
  const SparseVector& small = a.size() <= b.size() ? a : b;
  const SparseVector& large = a.size() <= b.size() ? b : a;
  double sum = 0;
  SharedKeys(small, large, [&](double x, double y) { sum += x * y; });
  return sum;
}

int64_t sharedKeyCount(const SparseVector& a, const SparseVector& b) {
  int64_t n = 0;
  SharedKeys(a, b, [&](double, double) { ++n; });
  return n;
}

std::vector<std::pair<std::string, double>> topKEntries(const SparseVector& v, int64_t k) {
  std::vector<std::pair<std::string, double>> entries(v.begin(), v.end());
  // The sign of k is tested before the cast, since a negative k would turn into a huge size_t and
  // keep everything.
  size_t keep = k <= 0 ? 0 : std::min(entries.size(), static_cast<size_t>(k));
  // Keys are unique, so the tie-break makes this a total order; partial_sort is not stable and
  // could otherwise pick different entries among equal weights.
  auto before = [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  };
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(keep),
                    entries.end(), before);
  entries.resize(keep);
  return entries;
}

void normalizeUnit(SparseVector& v) {
  double sum = 0;
  for (const auto& [k, w] : v) sum += w * w;
  // Dividing by a zero length would fill the vector with NaN.
  if (sum <= 0) return;
  double norm = std::sqrt(sum);
  for (auto& [k, w] : v) w /= norm;
}

std::set<std::string> topCentroidKeys(const SparseVector& v, int64_t k) {
  std::set<std::string> out;
  if (v.empty()) return out;
  // A k of 0 or less lands here too and yields an empty set, unlike in trimAndNormalize, where it
  // means no cap.
  if (k < static_cast<int64_t>(v.size())) {
    for (auto& [key, w] : topKEntries(v, k)) out.insert(key);
    return out;
  }
  for (const auto& [key, w] : v) out.insert(key);
  return out;
}

SparseVector trimAndNormalize(const SparseVector& v, int64_t k) {
  if (v.empty()) return v;
  SparseVector out;
  if (k > 0 && static_cast<int64_t>(v.size()) > k) {
    // Entries arrive by weight, not by key; emplace puts each back in key order.
    for (auto& [key, w] : topKEntries(v, k)) out.emplace(std::move(key), w);
  } else {
    out = v;
  }
  normalizeUnit(out);
  return out;
}

SparseVector mergeCentroid(const SparseVector& centroid, const SparseVector& v, int64_t n,
                           int64_t k) {
  if (v.empty()) return centroid;
  if (centroid.empty()) return trimAndNormalize(v, k);
  // n is the number of vectors already merged, so the new one gets a share of 1/(n + 1). For n =
  // 1, {a:1} and {b:1} give 0.5 each, then about 0.707 each once normalised.
  double w = 1.0 / (static_cast<double>(n) + 1);
  SparseVector out;
  for (const auto& [key, weight] : centroid) out[key] = weight * (1 - w);
  for (const auto& [key, weight] : v) out[key] += weight * w;
  return trimAndNormalize(out, k);
}

SparseVector updateEWMAProto(const SparseVector& proto, const SparseVector& v, int64_t n,
                             double gamma) {
  if (v.empty()) return proto;
  // The first vector replaces the prototype as it is, without the cap on keys.
  if (proto.empty() || n <= 1) return v;
  // Early vectors count as in a plain mean until gamma takes over: with gamma 0.24 the rate is 0.5
  // at n = 2 and 0.25 at n = 4, then 0.24 from n = 5 on.
  double g = std::max(gamma, 1.0 / static_cast<double>(n));
  SparseVector out;
  for (const auto& [key, weight] : proto) {
    double decayed = weight * (1 - g);
    // The cut comes before the new weights are added, so a faded key that v carries returns with
    // only its new share.
    if (decayed >= 0.01) out[key] = decayed;
  }
  for (const auto& [key, weight] : v) out[key] += weight * g;
  constexpr int64_t kMaxKeys = 96;
  if (static_cast<int64_t>(out.size()) <= kMaxKeys) return out;
  SparseVector trimmed;
  for (auto& [key, w] : topKEntries(out, kMaxKeys)) trimmed.emplace(std::move(key), w);
  return trimmed;
}

namespace {
double SquaredNorm(const SparseVector& v) {
  double sum = 0;
  for (const auto& [k, w] : v) sum += w * w;
  return sum;
}
}  // namespace

double maskedCosineSim(const SparseVector& e, const SparseVector& i, const SparseVector& c,
                       const SparseVector& p) {
  if (e.empty() || c.empty()) return 0;
  double dot = sparseDot(e, c);
  double ne = SquaredNorm(e);
  double nc = SquaredNorm(c);
  // An input part on one side only adds to neither the dot product nor the norms, so it does not
  // lower the score.
  if (!i.empty() && !p.empty()) {
    dot += sparseDot(i, p);
    ne += SquaredNorm(i);
    nc += SquaredNorm(p);
  }
  if (ne <= 0 || nc <= 0) return 0;
  return dot / (std::sqrt(ne) * std::sqrt(nc));
}

// The anchor must be set unless the episode is an orphan with steps or has a calendar event linked
// as "follow_up" or "prep"; the other paths to an "out:" key dereference it.
std::pair<SparseVector, SparseVector> buildEpisodeVectors(const SparseVector& text,
                                                          const std::vector<std::string>& steps,
                                                          double wOut, double wStep, double wFType,
                                                          double wIn, double wCal, double wText,
                                                          const InternalEpisode& e) {
  const Episode& ep = e.ep;
  // Gathered first and sorted once; a repeated key keeps its last weight, as assignment would.
  std::vector<SparseVector::value_type> core;
  core.reserve(4 + steps.size() + ep.Facts.size() + text.size());
  auto put = [&](std::string key, double w) { core.emplace_back(std::move(key), w); };
  auto audience = [](const EventRef& ev) {
    return ev && ev->IsExternal ? std::string("external") : std::string("internal");
  };
  // Exactly one "out:" key is made, and the order of the tests decides which: an orphan input wins
  // over any calendar link.
  if (ep.IsOrphanInput) {
    put("out:orphan:" + (steps.empty() ? ep.Anchor->Template : steps.front()), wOut);
  } else if (ep.Calendar && ep.CalendarLink == "follow_up") {
    put("out:cal_followup:" + audience(ep.Calendar), wOut);
  } else if (ep.Calendar && ep.CalendarLink == "prep") {
    auto it = ep.Calendar->Meta.find("series_id");
    std::string series = it == ep.Calendar->Meta.end() ? std::string() : it->second;
    // Preparation for the same series shares one key; without a series id it falls back to the
    // audience.
    put("out:cal_prep:" + (series.empty() ? audience(ep.Calendar) : series), wOut);
  } else {
    put("out:" + ep.Anchor->Template, wOut);
  }
  for (const std::string& s : steps) put("step:" + s, wStep);
  // Several facts of one type give the same key, which FromEntries collapses to a single wFType,
  // so the number of facts does not matter.
  for (const Fact& f : ep.Facts)
    if (!f.Type.empty()) put("ftype:" + f.Type, wFType);
  if (ep.Calendar) {
    put("cal:" + ep.CalendarLink + ":" + ep.Calendar->Template, wCal);
    auto it = ep.Calendar->Meta.find("series_id");
    if (it != ep.Calendar->Meta.end() && !it->second.empty()) put("cal_series:" + it->second, wCal);
  }
  // Text weights keep their proportions: 0.6 at wText 2.2 becomes 1.32.
  for (const auto& [k, v] : text) put("txt:" + k, wText * v);

  SparseVector in;
  if (ep.Input && !ep.IsOrphanInput) {
    in["in:" + ep.Input->Template] = wIn;
    in[ep.Input->IsExternal ? "in_aud:external" : "in_aud:internal"] = 0.4 * wIn;
  }
  return {SparseVector::FromEntries(std::move(core)), std::move(in)};
}

}  // namespace tessaron::discovery
