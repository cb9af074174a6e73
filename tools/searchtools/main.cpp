// tessaron-search-tool: runs one workspace search tool on a local search database, as the pilot
// would call it but without the identity gate, and prints its result map as one JSON line.
//
//   tessaron-search-tool STORE TENANT SUBJECT TOOL ARGS.json
//     TOOL: search_workspace_history, open_search_receipt or check_entity_timeline
//     ARGS.json: the tool's argument object, numbers read as the pilot reads them
//
// Exit 0 with the map, 1 with {"error": "..."} when the tool fails, 2 for a wrong call.
#include <iostream>
#include <memory>
#include <string>

#include "core/files.h"
#include "core/json.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/searchtools/searchtools.h"

namespace {

namespace ls = tessaron::localsearch;
namespace st = tessaron::searchtools;
using tessaron::core::Json;

constexpr size_t kMaxArgsBytes = 1 << 20;

int usage() {
  std::cerr << "usage: tessaron-search-tool STORE TENANT SUBJECT TOOL ARGS.json\n"
               "  TOOL: search_workspace_history, open_search_receipt, check_entity_timeline\n";
  return 2;
}

int fail(const tessaron::core::Error& err) {
  std::cout << tessaron::core::WriteJsonOrNull(Json{{"error", err.text()}}) << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return usage();
  const std::string dbPath = argv[1], tenant = argv[2], subject = argv[3], tool = argv[4];
  if (tool != "search_workspace_history" && tool != "open_search_receipt" &&
      tool != "check_entity_timeline") {
    return usage();
  }
  auto text = tessaron::core::ReadFileBounded(argv[5], kMaxArgsBytes);
  if (!text.ok()) return fail(text.error());
  auto args = st::DecodePilotToolArgs(*text);
  if (!args.ok()) return fail(args.error());

  auto ctx = tessaron::core::Context::Background();
  ls::StoreOptions options;
  options.DBPath = dbPath;
  options.TenantID = tenant;
  options.SubjectID = subject;
  auto opened = ls::OpenStore(ctx, options);
  if (!opened.ok()) return fail(opened.error());
  std::shared_ptr<ls::Store> store = std::move(*opened);

  const st::Identity id{tenant, subject, ""};
  st::SearchToolsDeps deps;
  deps.ensureReady = [&id](const tessaron::core::Context&) -> tessaron::core::Result<st::Identity> {
    return id;
  };
  deps.query = [store](const tessaron::core::Context& c, const st::Identity& who,
                       ls::QueryRequest r) {
    r.CallerTenantID = who.tenant;
    r.CallerSubjectID = who.subject;
    r.ACLEpoch = who.aclEpoch;
    return store->Query(c, r);
  };
  deps.openContext = [store](const tessaron::core::Context& c, const st::Identity& who,
                             ls::OpenRequest r) {
    r.CallerTenantID = who.tenant;
    r.CallerSubjectID = who.subject;
    return store->OpenContext(c, r);
  };
  deps.timeline = [store](const tessaron::core::Context& c, const st::Identity& who,
                          ls::TimelineRequest r) {
    r.CallerTenantID = who.tenant;
    r.CallerSubjectID = who.subject;
    return store->Timeline(c, r);
  };
  st::SearchTools tools(std::move(deps));
  tessaron::core::Result<Json> result =
      tool == "search_workspace_history" ? tools.SearchWorkspaceHistory(ctx, *args)
      : tool == "open_search_receipt"    ? tools.OpenSearchReceipt(ctx, *args)
                                         : tools.CheckEntityTimeline(ctx, *args);
  if (!result.ok()) return fail(result.error());
  std::cout << tessaron::core::WriteJsonOrNull(*result) << "\n";
  return 0;
}
