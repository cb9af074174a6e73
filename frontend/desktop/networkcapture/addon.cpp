// The engine's add-on script, written beside the policy it reads.
#include <filesystem>

#include "core/files.h"
#include "frontend/desktop/networkcapture/manager.h"

namespace tessaron::networkcapture {

namespace {

// Reads the policy named by TESSARON_CAPTURE_POLICY, prints the start-up phases, reports ready
// with its proxy address, posts every finished exchange of an allowed host, reports its counters
// every two seconds and, when the reply asks it to stop, confirms and shuts the engine down.
constexpr std::string_view kAddon = R"PY(# Written by Tessaron; replaced on every start.
import json
import os
import sys
import threading
import urllib.request
import uuid
from datetime import datetime, timezone

from mitmproxy import ctx

POLICY_PATH = os.environ.get("TESSARON_CAPTURE_POLICY", "")
ENDPOINT = os.environ.get("TESSARON_CAPTURE_ENDPOINT", "")
TOKEN = os.environ.get("TESSARON_CAPTURE_TOKEN", "")
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))
BODY_LIMIT = 32768


def phase(name):
    sys.stderr.write("TESSARON_CAPTURE_PHASE=%s\n" % name)
    sys.stderr.flush()


def post(payload):
    data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
    req = urllib.request.Request(ENDPOINT, data=data, method="POST", headers={
        "Authorization": "Bearer " + TOKEN, "Content-Type": "application/json"})
    try:
        with OPENER.open(req, timeout=5) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as err:
        return err.code, b""
    except OSError:
        return 0, b""


def matches(pattern, host):
    if len(pattern) >= 2 and pattern.startswith("*."):
        return host.endswith(pattern[1:])
    return pattern == host


class Recorder:
    def __init__(self):
        self.policy = {}
        self.dropped = 0
        self.stop = threading.Event()

    def load(self, loader):
        phase("preferences_loading")
        with open(POLICY_PATH, "rb") as f:
            self.policy = json.load(f)
        phase("preferences_loaded")

    def allowed(self, host):
        p = self.policy
        host = host.rstrip(".").lower() if host else ""
        if not p.get("enabled") or host in (p.get("protected_hosts") or []):
            return False
        if any(matches(x, host) for x in p.get("exclude") or []):
            return False
        return bool(p.get("all_hosts")) or any(matches(x, host) for x in p.get("include") or [])

    def running(self):
        address = ""
        try:
            bound = ctx.master.addons.get("proxyserver").listen_addrs()
            if bound:
                address = "127.0.0.1:%d" % bound[0][1]
        except Exception:
            pass
        status, _ = post({"ready": True, "proxy_address": address})
        if status != 204:
            ctx.master.shutdown()
            return
        threading.Thread(target=self.report, daemon=True).start()

    def report(self):
        while not self.stop.wait(2):
            status, body = post({"dropped": self.dropped})
            if status == 200 and json.loads(body or b"{}").get("stop"):
                post(b'{"stopped":true}')
                ctx.master.shutdown()
                return

    def response(self, flow):
        host = flow.request.pretty_host
        if not self.allowed(host):
            return
        def body(message, limit=BODY_LIMIT):
            text = message.get_text(strict=False) if message else None
            return None if text is None else text[:limit]
        exchange = {
            "id": flow.id, "revision": 0, "policy_version": self.policy.get("version", 0),
            "started_at": datetime.fromtimestamp(flow.request.timestamp_start, timezone.utc)
                .strftime("%Y-%m-%dT%H:%M:%S.%fZ"),
            "method": flow.request.method, "url": flow.request.pretty_url,
            "protocol": flow.request.http_version,
            "status": flow.response.status_code if flow.response else 0,
            "duration_ms": int(((flow.response.timestamp_end or 0) - flow.request.timestamp_start)
                               * 1000) if flow.response and flow.response.timestamp_end else 0,
            "request_headers": dict(flow.request.headers),
            "response_headers": dict(flow.response.headers) if flow.response else {},
            "request_body": body(flow.request), "response_body": body(flow.response),
            "request_truncated": len(flow.request.raw_content or b"") > BODY_LIMIT,
            "response_truncated": bool(flow.response) and
                len(flow.response.raw_content or b"") > BODY_LIMIT,
            "complete": flow.response is not None,
        }
        status, _ = post(exchange)
        if status != 204:
            self.dropped += 1

    def done(self):
        self.stop.set()


addons = [Recorder()]
)PY";

}  // namespace

core::Error Manager::writeAddon() {
  return core::WriteFileAtomic(std::filesystem::path(cfg_.Directory) / "addon.py", kAddon, 0600,
                               ".capture-");
}

}  // namespace tessaron::networkcapture
