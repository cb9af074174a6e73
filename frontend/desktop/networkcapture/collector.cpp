// The collector: the engine's loopback endpoint for its helper announcements, its ready message,
// its counters, its recorded exchanges and its stop confirmation.
#include <httplib.h>

#include <charconv>

#include "core/strings.h"
#include "frontend/desktop/networkcapture/internal.h"

namespace tessaron::networkcapture {

namespace {

constexpr size_t kMaxBody = 1048576;
constexpr size_t kMaxControl = 4096;
constexpr size_t kMaxHeaderBytes = 4096;
constexpr int64_t kMaxPeakRSS = 8589934592;
constexpr std::string_view kStopConfirmation = R"({"stopped":true})";

Collector::Reply status(int code) { return Collector::Reply{code, "", ""}; }

struct Control {
  bool ready = false;
  std::string proxyAddress;
  std::optional<NativePreparation> prepare;
  std::optional<NativeProcessProof> helper;
};

bool readU32(const core::Json& o, std::string_view key, uint32_t* out) {
  int64_t v = 0;
  if (core::ReadInt(o, key, &v) || v < 0 || v > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

std::optional<Control> decodeControlMessage(const std::string& body) {
  auto parsed = core::ParseJson(body);
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  const core::Json& v = parsed.value();
  if (core::CheckKnownKeys(v, {"ready", "proxy_address", "native_prepare", "native_helper"})) {
    return std::nullopt;
  }
  Control c;
  if (core::ReadBool(v, "ready", &c.ready) ||
      core::ReadString(v, "proxy_address", &c.proxyAddress)) {
    return std::nullopt;
  }
  if (auto it = v.find("native_prepare"); it != v.end() && !it->is_null()) {
    if (!it->is_object() || core::CheckKnownKeys(*it, {"executable", "engine_pid"})) {
      return std::nullopt;
    }
    NativePreparation p;
    if (core::ReadString(*it, "executable", &p.Executable) ||
        !readU32(*it, "engine_pid", &p.EnginePID)) {
      return std::nullopt;
    }
    c.prepare = p;
  }
  if (auto it = v.find("native_helper"); it != v.end() && !it->is_null()) {
    if (!it->is_object() || core::CheckKnownKeys(*it, {"pid", "created", "executable"})) {
      return std::nullopt;
    }
    NativeProcessProof p;
    int64_t created = 0;
    if (!readU32(*it, "pid", &p.PID) || core::ReadInt(*it, "created", &created) || created < 0 ||
        core::ReadString(*it, "executable", &p.Executable)) {
      return std::nullopt;
    }
    p.Created = static_cast<uint64_t>(created);
    c.helper = p;
  }
  return c;
}

struct Counters {
  int64_t dropped = 0, peak = 0, overflow = 0, delivery = 0, maxMS = 0;
};

std::optional<Counters> decodeCounters(const std::string& body) {
  auto parsed = core::ParseJson(body);
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  const core::Json& v = parsed.value();
  if (core::CheckKnownKeys(v, {"dropped", "peak_rss_bytes", "producer_overflow", "delivery_dropped",
                               "collector_max_ms"})) {
    return std::nullopt;
  }
  auto it = v.find("dropped");
  if (it == v.end() || it->is_null()) return std::nullopt;
  Counters c;
  if (core::ReadInt(v, "dropped", &c.dropped) || core::ReadInt(v, "peak_rss_bytes", &c.peak) ||
      core::ReadInt(v, "producer_overflow", &c.overflow) ||
      core::ReadInt(v, "delivery_dropped", &c.delivery) ||
      core::ReadInt(v, "collector_max_ms", &c.maxMS)) {
    return std::nullopt;
  }
  if (c.dropped < 0 || c.peak < 0 || c.peak > kMaxPeakRSS || c.overflow < 0 || c.delivery < 0 ||
      c.maxMS < 0) {
    return std::nullopt;
  }
  return c;
}

// "127.0.0.1:<1..65535>", written exactly so.
bool loopbackProxy(std::string_view address) {
  constexpr std::string_view kHost = "127.0.0.1:";
  if (!core::HasPrefix(address, kHost)) return false;
  std::string_view port = address.substr(kHost.size());
  if (port.empty() || port.size() > 5) return false;
  unsigned n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  return ec == std::errc() && end == port.data() + port.size() && n >= 1 && n <= 65535;
}

}  // namespace

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

Collector::Collector(Manager& manager, std::string token, core::Context runContext,
                     std::shared_ptr<Latch> ready, std::shared_ptr<Latch> failed,
                     std::shared_ptr<Latch> stopAck)
    : manager_(manager),
      token_(std::move(token)),
      runContext_(std::move(runContext)),
      ready_(std::move(ready)),
      failed_(std::move(failed)),
      stopAck_(std::move(stopAck)),
      server_(std::make_unique<httplib::Server>()) {}

Collector::~Collector() { Close(); }

bool Collector::nativeActive() const { return manager_.nativeTracking(); }

Collector::Reply Collector::Handle(std::string_view method, std::string_view path,
                                   std::string_view authorization, const std::string* body,
                                   bool bodyTooLarge) {
  std::string expected = "Bearer " + token_;
  bool tokenOK = constantTimeEqual(authorization, expected);
  if (method != "POST" || path != "/record" || !tokenOK) {
    return Reply{404, "404 page not found\n", "text/plain; charset=utf-8"};
  }
  if (bodyTooLarge || body == nullptr) return status(413);
  return HandleBody(*body);
}

Collector::Reply Collector::HandleBody(const std::string& body) {
  if (body == kStopConfirmation) {
    stopAck_->Close();
    return status(204);
  }
  if (body.size() <= kMaxControl) {
    if (auto c = decodeControlMessage(body)) {
      auto* tracker = dynamic_cast<NativeTracker*>(manager_.native_.get());
      bool active = nativeActive();
      if (c->prepare && !c->ready && !c->helper && c->proxyAddress.empty()) {
        if (active && tracker && !tracker->Register(runContext_, *c->prepare)) return status(204);
        failed_->Close();
        return status(503);
      }
      if (c->ready && !c->prepare) {
        bool proven;
        if (active) {
          proven = c->helper && tracker && !tracker->Bind(runContext_, *c->helper);
        } else {
          proven = !c->helper;
        }
        if (!proven) {
          failed_->Close();
          return status(503);
        }
        if (!c->proxyAddress.empty() && !loopbackProxy(c->proxyAddress)) return status(400);
        {
          core::MutexLock lock(manager_.mu_);
          manager_.state_.ProxyAddress = c->proxyAddress;
        }
        ready_->Close();
        return status(204);
      }
    }
    if (auto c = decodeCounters(body)) {
      bool stopAsked;
      {
        core::MutexLock lock(manager_.mu_);
        auto& s = manager_.state_;
        s.ProducerOverflow = c->overflow;
        s.DeliveryDropped = c->delivery;
        s.CollectorMaxMS = c->maxMS;
        s.PeakRSSBytes = std::max(s.PeakRSSBytes, c->peak);
      }
      {
        core::MutexLock drop(dropMu_);
        if (c->dropped > dropped_) {
          core::MutexLock lock(manager_.mu_);
          manager_.state_.Dropped += c->dropped - dropped_;
          manager_.state_.LastError = "Some observations could not reach the upload queue.";
        }
        dropped_ = std::max(dropped_, c->dropped);
      }
      {
        core::MutexLock lock(manager_.mu_);
        stopAsked = manager_.stopping_;
      }
      if (!stopAsked) return status(204);
      return Reply{200, R"({"stop":true})", "application/json"};
    }
  }
  core::Error err = manager_.enqueue(body);
  if (!err) return status(204);
  core::MutexLock lock(manager_.mu_);
  manager_.state_.CollectorRejected += 1;
  if (int code = core::ErrnoOf(err); code != 0) {
    manager_.state_.CollectorErrorCode = static_cast<uint64_t>(code);
  }
  return status(503);
}

core::Result<int> Collector::Listen() {
  server_->set_read_timeout(std::chrono::seconds(3));
  server_->set_write_timeout(std::chrono::seconds(5));
  server_->set_keep_alive_max_count(100);
  // Headers beyond the collector's 4,096 bytes, and every request the handler refuses before its
  // body, are answered before the body is read.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    size_t headerBytes = req.method.size() + req.target.size() + 12;
    for (const auto& [name, value] : req.headers) headerBytes += name.size() + value.size() + 4;
    if (headerBytes > kMaxHeaderBytes) {
      res.status = 431;
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "POST" || req.path != "/record" ||
        !constantTimeEqual(req.get_header_value("Authorization"), "Bearer " + token_)) {
      Reply r = Handle(req.method, req.path, req.get_header_value("Authorization"), nullptr, false);
      res.status = r.status;
      res.set_content(r.body, r.contentType.c_str());
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->Post("/record", [this](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    std::string body;
    bool tooLarge = false;
    bool read = reader([&](const char* data, size_t n) {
      if (body.size() + n > kMaxBody) {
        tooLarge = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
    Reply r = Handle(req.method, "/record", req.get_header_value("Authorization"),
                     read ? &body : nullptr, tooLarge || !read);
    res.status = r.status;
    if (!r.body.empty()) res.set_content(r.body, r.contentType.c_str());
    if (r.status == 413) res.set_header("Connection", "close");
  });
  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return core::Error::New("network capture collector could not listen");
  return port;
}

void Collector::Serve() {
  serving_ = std::thread([this] {
    server_->listen_after_bind();
    finished_ = true;
  });
}

void Collector::Close() {
  if (!serving_.joinable()) return;
  // A stop before the server has begun to listen would be lost; ask until it has ended.
  while (!finished_) {
    server_->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  serving_.join();
}

}  // namespace tessaron::networkcapture
