// The local-file operations until their bodies land.
#include "core/format.h"
#include "frontend/desktop/app.h"

namespace tessaron::desktop {
namespace {
// Answers the local-file and preview calls of App with one shared error, so that callers compile,
// link and run into an ordinary failure. Every method here goes through pending(), which builds a
// new error with the same text on each call. None of them reads its arguments, takes a lock or
// changes state, so they can be called in any order and from any task.
core::Error pending() { return core::Errorf("localfs: not available yet"); }
}  // namespace

std::pair<std::string, core::Error> App::LocalFSSelectFolder(const core::Context&) {
  // The first half of the pair is only value-initialised, here an empty string, and carries no
  // answer. A caller has to look at the error before it uses the value.
  return {{}, pending()};
}
std::pair<localfs_bridge::DiskAccessStatus, core::Error> App::LocalFSCheckDiskAccess(
    const core::Context&) {
  return {{}, pending()};
}
core::Error App::LocalFSOpenDiskAccessSettings(const core::Context&) { return pending(); }
std::pair<localfs::ScanResult, core::Error> App::LocalFSAutoScan(const core::Context&,
                                                                 const localfs::ScanOptions&) {
  return {{}, pending()};
}
std::pair<std::vector<std::string>, core::Error> App::LocalFSDefaultRoots(const core::Context&) {
  // An empty list beside an error does not mean that there are no default folders; only the error
  // tells the two apart.
  return {{}, pending()};
}
std::pair<localfs::ScanResult, core::Error> App::LocalFSStartScan(const core::Context&,
                                                                  const std::vector<std::string>&,
                                                                  const localfs::ScanOptions&) {
  return {{}, pending()};
}
core::Error App::LocalFSCancelScan(const core::Context&) { return pending(); }
std::pair<std::vector<localfs::FileEntry>, core::Error> App::LocalFSSearch(const core::Context&,
                                                                           const std::string&,
                                                                           int64_t) {
  return {{}, pending()};
}
std::pair<localwatch::DashboardSnapshot, core::Error> App::LocalFSWatchFile(const core::Context&,
                                                                            const std::string&) {
  return {{}, pending()};
}
core::Error App::LocalFSUnwatchFile(const core::Context&, const std::string&) { return pending(); }
std::pair<localwatch::DashboardSnapshot, core::Error> App::LocalFSGetSnapshot(const core::Context&,
                                                                              const std::string&) {
  return {{}, pending()};
}
std::pair<std::vector<std::string>, core::Error> App::LocalFSListWatched(const core::Context&) {
  return {{}, pending()};
}
core::Error App::LocalFSOpenFile(const core::Context&, const std::string&) { return pending(); }
core::Error App::LocalFSReset(const core::Context&) { return pending(); }
std::pair<localfs::InventorySnapshot, core::Error> App::LocalFSGetInventory(const core::Context&) {
  return {{}, pending()};
}
std::pair<localfs::InventorySnapshot, core::Error> App::LocalFSMutateData(
    const core::Context&, const localfs_bridge::DataMutationRequest&) {
  return {{}, pending()};
}
core::Result<std::map<std::string, std::string>> App::LoadLocalPreview(const core::Context&) {
  // The error converts into a failed Result, so ok() is false and the LoadLocalPreview binding
  // returns the error before it touches the map.
  return pending();
}
core::Error App::SaveLocalPreview(const core::Context&, const std::string&, const std::string&) {
  return pending();
}

}  // namespace tessaron::desktop
