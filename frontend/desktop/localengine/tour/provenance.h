// The evidence of one run gathered for checking tour texts, and the upgrade that puts the
// model's wording into the rule-based tour only where that wording is grounded. A text is
// grounded when every file name, money amount, percentage, number and personal name in it was
// seen in the run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localengine/tour/grounding.h"

namespace tessaron::localengine {

// The key of a number as the index keeps it: the value (commas dropped, scaled by a "k", "m"
// or "b") written with two decimals. Nothing for a value that does not parse or is not finite.
struct MagnitudeKey {
  std::string key;
  double value = 0;
};
std::optional<MagnitudeKey> parseMagnitudeKey(std::string_view number, std::string_view scale);

// A set of strings in one open-addressed table: the index makes close to a million look-ups
// per 5 MB of evidence, nearly all of words it already holds, so a look-up must cost a hash and
// one or two probes rather than a walk through separately allocated nodes.
class FlatStringSet {
 public:
  // True when s was not there yet.
  bool insert(std::string_view s);
  size_t count(std::string_view s) const { return Find(s, Hash(s)) != kNone ? 1 : 0; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  std::vector<std::string>::const_iterator begin() const { return items_.begin(); }
  std::vector<std::string>::const_iterator end() const { return items_.end(); }

 private:
  static constexpr uint32_t kNone = 0xffffffffu;
  // A slot holds the hash's upper half, the item's position + 1 (0: empty) and the item's first
  // eight bytes with its length, so a short word is compared without touching the item.
  struct Slot {
    uint64_t head = 0;
    uint32_t tag = 0;
    uint32_t item = 0;
  };
  static uint64_t Hash(std::string_view s);
  static uint64_t Head(std::string_view s);
  static uint32_t Tag(uint64_t h, size_t len) {
    return (static_cast<uint32_t>(h >> 32) & ~0x1fu) |
           static_cast<uint32_t>(std::min<size_t>(len, 31));
  }
  uint32_t Find(std::string_view s, uint64_t h) const;
  void Place(const Slot& slot, uint64_t h);
  void Grow();
  std::vector<std::string> items_;
  std::vector<Slot> slots_;
};

// Built once per call and then only read; it does no input or output.
class TourProvenanceIndex final : public TourGroundingIndex {
 public:
  using Set = FlatStringSet;

  bool isGroundedText(std::string_view text) const override;
  bool isGroundedSourceReceipt(std::string_view text) const;
  bool isPhraseGrounded(std::string_view phrase) const;
  bool isWordGroundedOrBenign(std::string_view word) const;

  void indexText(std::string_view text);
  void indexPerson(std::string_view text);
  // Set is one of this index's own sets.
  void registerMagnitude(Set* set, double x);

  // The three registration steps of the build.
  void registerText(std::string_view text);
  void registerFile(std::string_view name);
  void registerPerson(std::string_view text) { indexPerson(text); }
  // The same for a text or file registered before: only the corpus, which keeps every copy,
  // changes.
  void registerTextAgain(std::string_view text);
  // registerFile once the name is cleaned (cleanBaseFileName, neither empty nor ".") and its
  // humanised title made (HumanizeWorkbookTitle).
  void registerCleanFile(const std::string& base, const std::string& human);

  const std::string& corpusLower() const { return corpusLower_; }
  // Room for about n more bytes of corpus, so a large run's corpus is not copied as it grows.
  void reserveCorpus(size_t n) {
    if (keepCorpus_) corpusLower_.reserve(corpusLower_.size() + n);
  }

  // Limits the index, before anything is registered, to what checking these texts (with
  // isGroundedText or isGroundedSourceReceipt) can look up: the words the name patterns take
  // from them and the numbers, amounts and percentages they hold. Those answers stay exactly
  // as a full index gives them; any other word or number may be missing. Files, people,
  // meetings and channels are always kept whole. A run checks a handful of model texts against
  // megabytes of evidence, so this spares keeping every number and word of the evidence, and
  // the corpus (corpusLower) is kept only when a looked-up word is not a plain one.
  void answerOnlyFor(const std::vector<std::string>& texts);

  Set knownFiles;
  Set knownHumanFiles;
  Set knownMeetings;
  Set knownChannels;
  Set knownPeople;
  Set knownNumbers;
  Set knownCurrencyMags;
  Set knownPercentMags;
  Set baseReceipts;

 private:
  // Whole-word occurrence in the corpus: a word of ASCII letters and digits alone occurs as a
  // word exactly when it is one of the corpus's maximal runs of them. The words the name
  // patterns capture are ASCII letters, 2 to 21 of them, so the runs of that shape are kept in
  // a set as the corpus grows; any other word is looked for in the corpus itself.
  static constexpr size_t kMinSetWord = 2;
  static constexpr size_t kMaxSetWord = 21;
  // Whether a number key is kept: any key, unless the index is limited to asked texts.
  bool keepsKey(std::string_view key) const { return !limited_ || askedNumbers_.count(key) > 0; }
  void addKey(Set* set, std::string key) {
    if (keepsKey(key)) set->insert(key);
  }
  // In a limited index, the number keys of a token of digits alone, without the patterns;
  // false for any other token.
  bool addPlainInteger(std::string_view digits);
  // Whether a value may print as an asked key; always true for a full index.
  bool mayBeAsked(double x) const;
  bool inCorpusAsWord(std::string_view lowered) const;
  void addRuns(std::string_view lowered);
  // Adds the runs of s that are asked words (when words is set). Unless s is lowered already,
  // false (and perhaps some runs added) when s has a byte that is not ASCII: then the lowered
  // s must be split. With marks, the same pass notes for indexText where in s numbers and
  // currency signs may begin and whether it holds a percent sign or a file extension after a
  // dot.
  bool addAskedRuns(std::string_view s, bool lowered, bool words, bool marks);
  static size_t ShapeBit(size_t len, char first, char last) {
    return (len * 26 + static_cast<size_t>(first - 'a')) * 26 + static_cast<size_t>(last - 'a');
  }

  std::string corpusLower_;
  Set corpusRuns_;

  // Set by answerOnlyFor. The plain words asked for and not yet seen in the corpus go into
  // corpusRuns_ as they are found; once all are there the corpus's words need no more scans.
  bool limited_ = false;
  bool keepCorpus_ = true;
  bool numbersAsked_ = true;
  Set askedWords_;
  Set askedNumbers_;
  std::vector<double> askedIntegers_;  // the whole values among askedNumbers_
  std::vector<double> askedValues_;    // the values of all askedNumbers_ that read as one
  uint64_t askedDigitKeyLengths_ = 0;  // bit n: an asked key of n digits alone (63: longer)
  std::vector<size_t> numberStarts_;   // of the text being indexed
  std::vector<std::pair<size_t, size_t>> moneySigns_;  // its currency signs: place, length
  bool percentSeen_ = false;                           // whether it holds a '%'
  bool fileNameSeen_ = false;  // whether a file extension follows a dot in it
  bool marksReady_ = false;    // the three above are filled for the next indexText
  // For each length, first and last letter, how many asked plain words of that shape are
  // not found yet.
  std::vector<uint16_t> unfoundShapes_;
  std::string scratch_;
};

// Sources in a fixed order: the scan, the peeked spreadsheets, the browser signals, the
// harness, the base tour. The harness and the tour may be null.
// asked, when given, limits the index to checking those texts (answerOnlyFor).
TourProvenanceIndex buildTourProvenanceIndexValue(const std::vector<const SheetIntel*>& sheets,
                                                  const CompanyHarness* company,
                                                  const TourPersonalization* tour,
                                                  const localfs::ScanResult& scan,
                                                  const BrowserSignals& signals,
                                                  const std::vector<std::string>* asked = nullptr);
// The first source alone, and then the others: the two in turn on one index register exactly
// what buildTourProvenanceIndexValue does (its corpus reserved later), so the scan's part can be
// registered as soon as the scan's lists are known.
void registerScanEvidence(TourProvenanceIndex* ix, const localfs::ScanResult& scan);
void registerEvidenceAfterScan(TourProvenanceIndex* ix,
                               const std::vector<const SheetIntel*>& sheets,
                               const CompanyHarness* company, const TourPersonalization* tour,
                               const BrowserSignals& signals);
// buildTourProvenanceIndex from an index holding the scan's part already.
std::unique_ptr<TourGroundingIndex> buildTourProvenanceIndexFrom(
    std::unique_ptr<TourProvenanceIndex> scanPart, const std::vector<const SheetIntel*>& sheets,
    const CompanyHarness* company, const TourPersonalization* tour, const BrowserSignals& signals);

}  // namespace tessaron::localengine
