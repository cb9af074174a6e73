// "observe_browser_site" and "browser_interact": the pilot's reach into work sites open in the
// user's own signed-in Chrome or Edge, through the extension and the connector's broker. The
// first reads one page's visible text at once; the second only stages typing into one field as
// an in-chat action, which runs after the user confirmed it (toolApproveAndRunChatAction).
//
// Both keep to the same targets: HTTPS only, no credentials in the address, the page on the
// requested origin, and never a banking, payment, password-manager or sign-in page.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/pilottools/actions.h"

namespace tessaron::pilottools {

// Where a browser tool may go.
struct BrowserTarget {
  // "https://" and the host as written, port included, no path.
  std::string origin;
  // An absolute HTTPS address on that origin, without fragment.
  std::string url;
};

// The target rules: the origin (from the url when blank) must be HTTPS with a host and without
// user information ("blocked: only HTTPS origins without credentials are allowed"); a url must
// be HTTPS on the origin's host, ports included, without user information ("blocked: url must
// be HTTPS on the requested origin"). Without a url the page is the origin's own path and query,
// else its root. The sensitive-site block is the caller's next step.
core::Result<BrowserTarget> resolveBrowserTarget(std::string_view origin, std::string_view url);

struct ObserveBrowserSiteArgs {
  std::string origin;
  std::string url;
};
// A JSON object whose "origin" and "url", when present, are texts. Error: "invalid arguments".
core::Result<ObserveBrowserSiteArgs> decodeObserveBrowserSiteArgs(std::string_view raw);

struct BrowserInteractArgs {
  std::string origin;
  std::string url;
  std::string field;
  std::string label;
  std::string text;  // exactly as received
  bool submit = false;
  std::string purpose;
};
// A JSON object whose members, when present, have their types ("submit" a boolean). Error:
// "invalid browser_interact arguments".
core::Result<BrowserInteractArgs> decodeBrowserInteractArgs(std::string_view raw);

// Reads the page's visible text through the live tab of the site (opening it when the
// extension can): the state, title, up to 30 cleaned rows and the first 15 typeable fields, or
// "needs_login" with its sentence when the site asks for sign-in.
core::Json toolObserveBrowserSite(const core::Context& ctx, const PilotToolsDeps& deps,
                                  std::string_view args);

// Stages typing text (untrimmed) into one field of the page, optionally submitting, for the
// user's confirmation in the chat; the broker is not asked.
core::Json toolBrowserInteract(const core::Context& ctx, const PilotToolsDeps& deps,
                               std::string_view args);

}  // namespace tessaron::pilottools
