// The evidence of one run gathered for checking tour texts, and the upgrade that puts the
// model's wording into the rule-based tour only where that wording is grounded. A text is
// grounded when every file name, money amount, percentage, number and personal name in it was
// seen in the run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "frontend/desktop/localengine/internal.h"
#include "frontend/desktop/localengine/tour_grounding.h"

namespace tessaron::localengine {

// The key of a number as the index keeps it: the value (commas dropped, scaled by a "k", "m"
// or "b") written with two decimals. Nothing for a value that does not parse or is not finite.
struct MagnitudeKey {
  std::string key;
  double value = 0;
};
std::optional<MagnitudeKey> parseMagnitudeKey(std::string_view number, std::string_view scale);

// Built once per call and then only read; it does no input or output.
class TourProvenanceIndex final : public TourGroundingIndex {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

 public:
  using Set = std::unordered_set<std::string, Hash, std::equal_to<>>;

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

  const std::string& corpusLower() const { return corpusLower_; }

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
  // word exactly when it is one of the corpus's maximal runs of them, so those runs are kept in
  // a set as the corpus grows; any other word is looked for in the corpus itself.
  bool inCorpusAsWord(std::string_view lowered) const;
  void addRuns(std::string_view lowered);

  std::string corpusLower_;
  Set corpusRuns_;
};

// Sources in a fixed order: the scan, the peeked spreadsheets, the browser signals, the
// harness, the base tour. The harness and the tour may be null.
TourProvenanceIndex buildTourProvenanceIndexValue(const std::vector<const SheetIntel*>& sheets,
                                                  const CompanyHarness* company,
                                                  const TourPersonalization* tour,
                                                  const localfs::ScanResult& scan,
                                                  const BrowserSignals& signals);

}  // namespace tessaron::localengine
