/*
 * Runs a gRPC server on loopback and notes each call when its request metadata arrives. Start
 * gives the builder a RecordingFactory, whose interceptors pass the method and metadata to Record.
 * The list they fill is guarded by mu_, because server threads add to it while the test reads
 * copies. Services and size limits go into builder_, so they count only if set before Start builds
 * the server.
 */
#include "testing/fake_backend/fake_backend.h"

#include <grpcpp/support/server_interceptor.h>

#include <chrono>

namespace tessaron::testing {

namespace {

class RecordingInterceptor : public grpc::experimental::Interceptor {
 public:
  RecordingInterceptor(FakeBackend* backend, grpc::experimental::ServerRpcInfo* info)
      : backend_(backend), info_(info) {}

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    // gRPC calls Intercept at several hook points of one RPC; acting at this one alone keeps it to
    // one record per call.
    if (methods->QueryInterceptionHookPoint(
            grpc::experimental::InterceptionHookPoints::POST_RECV_INITIAL_METADATA)) {
      SeenCall call;
      call.method = info_->method();
      for (const auto& [k, v] : *methods->GetRecvInitialMetadata()) {
        // The metadata entries are views into gRPC's memory, not null-terminated, so they are
        // copied by length before the call moves on.
        call.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
      }
      backend_->Record(std::move(call));
    }
    // The batch waits until Proceed is called, so it must run for every hook point, recorded or
    // not.
    methods->Proceed();
  }

 private:
  FakeBackend* backend_;
  grpc::experimental::ServerRpcInfo* info_;
};

class RecordingFactory : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit RecordingFactory(FakeBackend* backend) : backend_(backend) {}
  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo* info) override {
    // gRPC takes ownership of the interceptor and deletes it with the call.
    return new RecordingInterceptor(backend_, info);
  }

 private:
  FakeBackend* backend_;
};

}  // namespace

std::string SeenCall::Meta(const std::string& key) const {
  auto it = metadata.find(key);
  // A missing key and an empty value look the same here; HasMeta tells them apart.
  return it == metadata.end() ? std::string() : it->second;
}

FakeBackend::FakeBackend() = default;

FakeBackend::~FakeBackend() { Stop(); }

void FakeBackend::AddService(grpc::Service* service) { builder_.RegisterService(service); }

void FakeBackend::SetMaxMessageSize(int bytes) {
  builder_.SetMaxReceiveMessageSize(bytes);
  builder_.SetMaxSendMessageSize(bytes);
}

core::Error FakeBackend::Start(std::shared_ptr<grpc::ServerCredentials> creds) {
  // Port 0 lets the system pick a free port; port_ is filled in by BuildAndStart, not by this
  // line.
  builder_.AddListeningPort("127.0.0.1:0", std::move(creds), &port_);
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
  creators.push_back(std::make_unique<RecordingFactory>(this));
  builder_.experimental().SetInterceptorCreators(std::move(creators));
  server_ = builder_.BuildAndStart();
  if (!server_ || port_ == 0) return core::Error::New("fake backend: could not start");
  return core::Error();
}

void FakeBackend::Stop() {
  // Makes a second Stop harmless, such as the destructor's after a test's own.
  if (!server_) return;
  // Calls still running after two seconds are cancelled, so a stuck handler's client cannot wait
  // forever.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  server_->Wait();
  server_.reset();
}

std::string FakeBackend::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::shared_ptr<grpc::Channel> FakeBackend::Dial() const {
  return grpc::CreateChannel(address(), grpc::InsecureChannelCredentials());
}

std::vector<SeenCall> FakeBackend::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<std::string> FakeBackend::methods() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& c : calls_) out.push_back(c.method);
  return out;
}

void FakeBackend::ClearCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

void FakeBackend::Record(SeenCall call) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(std::move(call));
}

}  // namespace tessaron::testing
