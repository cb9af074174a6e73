// The bridge App holds: one recorder for the life of the process, reached under a lock of its own
// that guards only the reference, so no operation holds it and the recorder's lock together.
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace tessaron::searchdojo {

// The recorder is made outside the lock (it reads the policy file); when two first calls race,
// the first one installed wins and the other is dropped unused.
std::shared_ptr<Recorder> SearchDojoBridge::ensure() {
  {
    core::MutexLock lock(mu_);
    if (recorder_) return recorder_;
  }
  std::shared_ptr<Recorder> made = NewRecorderFromEnv();
  core::MutexLock lock(mu_);
  if (!recorder_) recorder_ = std::move(made);
  return recorder_;
}

SearchPolicy SearchDojoBridge::GetPolicy() { return ensure()->Policy(); }

core::Result<SearchPolicy> SearchDojoBridge::ApplyPolicy(std::string_view text) {
  return ensure()->ApplyPolicyJSON(text);
}

SearchEpisode SearchDojoBridge::RecordSearchEpisode(const SearchEpisode& e) {
  return ensure()->RecordSearchEpisode(e);
}

RadarFeedbackEvent SearchDojoBridge::RecordRadarFeedback(const RadarFeedbackEvent& e) {
  return ensure()->RecordRadarFeedback(e);
}

SearchScorecard SearchDojoBridge::Scorecard() { return ensure()->Scorecard(); }

DistilledSearchReport SearchDojoBridge::DistillReport() { return ensure()->Distill(); }

core::Result<std::string> SearchDojoBridge::ExportSnapshot(std::string_view folder) {
  SnapshotWrite w = ensure()->WriteDistilledSnapshot(folder);
  if (w.error) return w.error;
  return w.path;
}

core::Error SearchDojoBridge::CheckCandidatePaths(const std::vector<std::string>& paths) const {
  return searchdojo::CheckCandidatePaths(paths);
}

void SearchDojoBridge::Reset() {
  std::shared_ptr<Recorder> r;
  {
    core::MutexLock lock(mu_);
    r = recorder_;
  }
  if (r) r->Reset();
}

Evaluation SearchDojoBridge::RunGoldenEval() {
  return EvaluatePolicy(GetPolicy(), BuildGoldenCorpus(), "heldout");
}

}  // namespace tessaron::searchdojo
