// The folder indexer.
#include "core/format.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

namespace {
const core::Error kNotReady = core::Error::New("localsearch: indexer not built yet");
}

core::Json ToJson(const IndexReport& r) {
  core::Json j = core::Json::object();
  j["source_id"] = r.SourceID;
  j["indexed"] = r.Indexed;
  j["skipped_unchanged"] = r.SkippedUnchanged;
  j["skipped_cloud_placeholder"] = r.SkippedCloudPlaceholder;
  j["skipped_denied"] = r.SkippedDenied;
  j["skipped_sensitive"] = r.SkippedSensitive;
  j["skipped_unsupported"] = r.SkippedUnsupported;
  j["needs_ocr"] = r.NeedsOCR;
  j["tombstoned"] = r.Tombstoned;
  if (!r.Errors.empty()) j["errors"] = r.Errors;
  j["elapsed_ms"] = r.ElapsedMs;
  return j;
}

core::Result<std::shared_ptr<Indexer>> NewIndexer(IndexerOptions options) {
  if (!options.Store) return core::Errorf("%w: store is required", ErrInvalidArgument);
  return core::Error(kNotReady);
}

core::Error Indexer::SetRoots(const std::vector<std::string>&) { return kNotReady; }
void Indexer::SetPathPolicy(PathPredicate, PathPredicate) {}
std::string Indexer::SourceID() const { return {}; }
std::vector<std::string> Indexer::AuthorizedRoots() const { return {}; }
core::Error Indexer::IndexRoots(const core::Context&, const std::vector<std::string>&,
                                IndexReport*) {
  return kNotReady;
}
core::Error Indexer::IndexFile(const core::Context&, std::string_view) { return kNotReady; }
core::Error Indexer::HandleWatchEvent(const core::Context&, std::string_view, const core::Json&) {
  return kNotReady;
}
core::Error Indexer::HandleWatchEvent(const core::Context&, std::string_view,
                                      const localwatch::UpdateEvent&) {
  return kNotReady;
}
core::Error Indexer::HandleWatchEvent(const core::Context&, std::string_view,
                                      const localwatch::UpdateEvent*) {
  return kNotReady;
}
core::Result<std::unique_ptr<localwatch::Watcher>> Indexer::NewLiveWatcher(localwatch::Options,
                                                                           localwatch::Emitter) {
  return core::Error(kNotReady);
}

}  // namespace tessaron::localsearch
