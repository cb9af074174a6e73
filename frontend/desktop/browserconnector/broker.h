// The desktop's loopback endpoint for the browser extension. Native-messaging hosts post the
// extension's frames to it, one frame per request, and pass its replies back. Through it the
// extension opens a session per connected website, the desktop hands commands to the extension
// and collects their results, the extension's stops reach the App's callbacks, and the allow-all
// control channel lets the desktop ask a browser profile to open a website.
//
// The broker knows nothing of the backend or the signed-in user: that comes through Config's
// callbacks. It guards all session state with one lock and never calls a callback or waits
// while holding it; each callback runs on its request's own thread with the request's context.
// All methods are thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/mutex.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/frames.h"

namespace tessaron::browserconnector {

// What the App's registration of a grant answers.
struct Registration {
  std::string SourceID;
  std::string OwnerScope;
};

struct Config {
  // The private browser folder; required.
  std::filesystem::path Directory;
  // Required. ErrCompanyChanged is answered "company_changed".
  std::function<core::Result<Registration>(const core::Context&, const Grant&)> Register;
  std::function<core::Error(const core::Context&, const Registration&)> Revoke;
  // For a stop that says the site was closed; Revoke when absent.
  std::function<core::Error(const core::Context&, const Registration&)> CloseSource;
  std::function<core::Error(const core::Context&, const std::string& ownerScope,
                            const std::vector<std::string>& sourceIDs)>
      RevokeStopped;
  // After a site session starts, is raised to observation version 2, or a control session
  // starts.
  std::function<void()> Changed;
  // The owner scope of a new control session.
  std::function<core::Result<std::string>(const core::Context&)> Owner;
};

// What tests change: the clock of liveness, how long a poll waits for a command, and the time
// limits of a connection.
struct BrokerOptions {
  core::Clock* clock = nullptr;  // the system clock when null
  std::chrono::milliseconds pollWait{10000};
  // From the accept: the request's headers, then the whole request; each reply's writing.
  std::chrono::milliseconds headerLimit{3000};
  std::chrono::milliseconds requestLimit{20000};
  std::chrono::milliseconds writeLimit{20000};
};

// One live site session as the App sees it.
struct ActiveSession {
  Grant grant;
  Registration registration;
};

// One live control session.
struct Control {
  std::string Instance;
  std::string BrowserName;
};

// The longest request body the broker takes: one frame and a byte. A longer one is refused whole,
// never cut to a part that decodes.
constexpr size_t kMaxRequest = kMaxFrame + 1;

// The canonical lower-case form of a UUID other than the nil one.
bool validUUID(std::string_view id);
// An https origin, or http on 127.0.0.1, exactly "scheme://host[:port]".
bool validOrigin(std::string_view origin);

// The body of a "control" request: the instance and browser name, nothing more.
core::Result<Control> decodeControl(const core::Json& body);

// Writes folder/transport.json through a "transport-*.new" file in the owner-only form and a
// rename, so a host never reads half a file.
core::Error writeTransport(const std::filesystem::path& folder, std::string_view text);

class Broker {
 public:
  // One HTTP request as the server hands it over. clientGone, when set, tells whether the
  // client has hung up.
  struct Request {
    std::string method;
    std::string origin;
    std::string authorization;
    std::string body;
    std::function<bool()> clientGone;
  };
  // status 0: close the connection without a reply.
  struct Reply {
    int status = 0;
    std::string body;
    std::string contentType;
  };

  // Prepares the folder, listens on 127.0.0.1 on a free port and publishes the address and a
  // fresh token in folder/transport.json. ctx is the base of every request's context.
  static core::Result<std::shared_ptr<Broker>> New(const core::Context& ctx, Config conf,
                                                   BrokerOptions options = {});
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Ends every session, stops the server and removes the transport file while it still holds
  // this broker's token. ctx bounds the server's stop.
  core::Error Close(const core::Context& ctx);

  std::vector<ActiveSession> Active(const std::string& ownerScope);
  bool HasActive();
  // Sends a command (a JSON object) to the live session of the source and owner scope, and
  // returns its result as raw JSON.
  core::Result<std::string> Call(const core::Context& ctx, const std::string& sourceID,
                                 const std::string& ownerScope, std::string_view command);
  // Ends, as revoked, the sessions of the source and owner scope; no callback.
  void RevokeLocal(const std::string& sourceID, const std::string& ownerScope);

  // The live control sessions of the owner scope; those of other scopes are marked stale.
  std::vector<Control> Controls(const std::string& ownerScope);
  bool HasControl();
  // Asks a live control session of the owner scope (that instance's, or the one seen last) to
  // open and connect the website.
  core::Error OpenSite(const core::Context& ctx, const std::string& ownerScope,
                       const std::string& instance, const std::string& origin);

  // "http://127.0.0.1:<port>".
  const std::string& url() const { return url_; }
  // The checks before the body is read: POST, no Origin, the bearer token.
  bool admits(std::string_view method, std::string_view origin,
              std::string_view authorization) const;
  // One request through acceptance and dispatch: what the HTTP server calls.
  Reply serve(const core::Context& ctx, const Request& request);

  struct Session;
  struct ControlSession;
  struct Slot;
  struct Server;

 private:
  Broker(Config conf, BrokerOptions options);
  core::Time now();
  bool live(core::Time seen);

  Reply hello(const core::Context& ctx, const Envelope& e);
  Reply sitePoll(const core::Context& ctx, const Request& request,
                 const std::shared_ptr<Session>& s);
  Reply siteResult(const Envelope& e);
  Reply stop(const core::Context& ctx, const Envelope& e, const std::shared_ptr<Session>& s);
  Reply stopBrowser(const core::Context& ctx, const Envelope& e);
  Reply control(const core::Context& ctx, const Envelope& e);
  Reply controlPoll(const core::Context& ctx, const Request& request,
                    const std::shared_ptr<ControlSession>& s);
  Reply controlResult(const Envelope& e, const std::shared_ptr<ControlSession>& s);
  void closeSession(const std::shared_ptr<Session>& s, bool revoked) TESSARON_REQUIRES(mu_);
  void closeControl(const std::shared_ptr<ControlSession>& s) TESSARON_REQUIRES(mu_);

  const Config conf_;
  const BrokerOptions options_;
  core::Context base_;
  core::CancelFunc cancel_;
  std::string url_;
  std::string token_;
  std::unique_ptr<Server> server_;
  core::Mutex mu_;
  std::map<std::string, std::shared_ptr<Session>> sessions_ TESSARON_GUARDED_BY(mu_);
  std::map<std::string, std::shared_ptr<ControlSession>> controls_ TESSARON_GUARDED_BY(mu_);
  bool closed_ TESSARON_GUARDED_BY(mu_) = false;
  core::Mutex closeMu_;
  bool stopped_ TESSARON_GUARDED_BY(closeMu_) = false;
};

}  // namespace tessaron::browserconnector
