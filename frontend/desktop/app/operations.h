// The exported operations of App as the page calls them. Each theme file registers its own
// operations (register…Operations, declared below beside the file that holds it);
// registerOperations gathers them. Each operation takes the page's JSON arguments (a list) and
// answers JSON or an error text. Every operation bound here is also listed, with its argument
// and result shapes, in page_contract.json, from which the web interface's typed calls are
// generated; page_contract_test.cpp fails when the two differ.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/app/app.h"
#include "platform/window/window.h"

namespace tessaron::desktop {

// Binds every exported operation of app. app must outlive the bindings' use.
void registerOperations(App& app, window::Bindings& bindings);

// browserconnector.cpp
void registerBrowserConnectorOperations(App& app, window::Bindings& bindings);
void registerTerminalRunnerOperations(App& app, window::Bindings& bindings);

void registerToolRadarOperations(App& app, window::Bindings& bindings);  // toolradar.cpp

void registerAssistantBridgeOperations(App& app,
                                       window::Bindings& bindings);         // inference_relay.cpp
void registerAssistantOperations(App& app, window::Bindings& bindings);     // assistantbridge.cpp
void registerAgentsOperations(App& app, window::Bindings& bindings);        // agents.cpp
void registerQuendsOperations(App& app, window::Bindings& bindings);        // quends.cpp
void registerWorkChatOperations(App& app, window::Bindings& bindings);      // work_chats.cpp
void registerAuthOperations(App& app, window::Bindings& bindings);          // signin.cpp
void registerClientOperations(App& app, window::Bindings& bindings);        // clients.cpp
void registerChatDojoOperations(App& app, window::Bindings& bindings);      // chatdojo.cpp
void registerHuddleOperations(App& app, window::Bindings& bindings);        // huddle.cpp
void registerIngestOperations(App& app, window::Bindings& bindings);        // localingest.cpp
void registerLocalFSOperations(App& app, window::Bindings& bindings);       // localdata_ops.cpp
void registerLocalEngineOperations(App& app, window::Bindings& bindings);   // localengine.cpp
void registerPreviewOperations(App& app, window::Bindings& bindings);       // localpreview.cpp
void registerPilotModelOperations(App& app, window::Bindings& bindings);    // localmodel.cpp
void registerPilotToolsOperations(App& app, window::Bindings& bindings);    // pilottools.cpp
void registerPilotDraftOperations(App& app, window::Bindings& bindings);    // pilot_drafts.cpp
void registerPilotOpenOperations(App& app, window::Bindings& bindings);     // pilot_open.cpp
void registerOnboardingOperations(App& app, window::Bindings& bindings);    // onboarding.cpp
void registerOrganizationOperations(App& app, window::Bindings& bindings);  // organizations.cpp
void registerReportsOperations(App& app, window::Bindings& bindings);       // reports.cpp
void registerTunnelOperations(App& app, window::Bindings& bindings);        // tunnel.cpp
void registerViewsOperations(App& app, window::Bindings& bindings);         // views.cpp
void registerWorkflowOperations(App& app, window::Bindings& bindings);      // workflows.cpp
void registerWorkflowTaskOperations(App& app,
                                    window::Bindings& bindings);            // workflows_tasks.cpp
void registerDataOperations(App& app, window::Bindings& bindings);          // views_data.cpp
void registerMemoryOperations(App& app, window::Bindings& bindings);        // views_memory.cpp
void registerDashboardsOperations(App& app, window::Bindings& bindings);    // views_dashboards.cpp
void registerUpdaterOperations(App& app, window::Bindings& bindings);       // updates.cpp
void registerViewsOperations(App& app, window::Bindings& bindings);         // views.cpp
void registerViewsExportsOperations(App& app, window::Bindings& bindings);  // views_exports.cpp
void registerViewsSharingOperations(App& app, window::Bindings& bindings);  // views_sharing.cpp
void registerWorkspaceSearchOperations(App& app,
                                       window::Bindings& bindings);  // searchtools.cpp
void registerReceiptAndTimelineOperations(App& app,
                                          window::Bindings& bindings);  // searchtools_open.cpp

// notifications.cpp
void registerNotificationOperations(App& app, window::Bindings& bindings);
void registerNetworkCaptureOperations(App& app, window::Bindings& bindings);  // networkcapture.cpp

// Argument readers for operations: the i-th argument as the type asked, with the error the page
// shows when it is missing or of another type.
core::Result<std::string> stringArg(const core::Json& args, size_t i);
core::Result<int64_t> intArg(const core::Json& args, size_t i);
core::Result<bool> boolArg(const core::Json& args, size_t i);
core::Result<core::Json> objectArg(const core::Json& args, size_t i);
// A list of strings; null reads as an empty list.
core::Result<std::vector<std::string>> stringListArg(const core::Json& args, size_t i);
// A request record given as an object or as JSON text holding one.
core::Result<core::Json> requestArg(const core::Json& args, size_t i);

// Lenient readers of a request record's fields, as a decoder of the page's own record reads
// them: a field that is missing or of another type reads as its zero value, and so does an
// integer outside Int's range; a list keeps only its strings.
std::string stringField(const core::Json& record, const char* key);
std::vector<std::string> stringListField(const core::Json& record, const char* key);
template <typename Int>
Int intField(const core::Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    return v > static_cast<uint64_t>(std::numeric_limits<Int>::max()) ? 0 : static_cast<Int>(v);
  }
  int64_t v = it->get<int64_t>();
  if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) return 0;
  return static_cast<Int>(v);
}

// The answer of an identity transition: its error, or the authentication state.
core::Result<core::Json> authAnswer(const AuthResult& result);

}  // namespace tessaron::desktop
