// Fixtures of the direct loops' tests: a loopback provider (the scripted gateway, which answers
// any path), a chat with two recording tools, the event-stream bodies of each wire form, and a
// client that counts what the loop read of each answer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilotchat/test_support.h"
#include "testing/fake_inference/fake_inference.h"

namespace tessaron::pilotchat::testing {

// "data: <json>\n\n" per chunk, then "data: [DONE]\n\n" when done.
inline GatewayAnswer sseOf(const std::vector<core::Json>& chunks, bool done = true) {
  std::vector<std::string> raw;
  for (const core::Json& c : chunks) raw.push_back("data: " + core::WriteJsonOrNull(c) + "\n\n");
  if (done) raw.push_back("data: [DONE]\n\n");
  GatewayAnswer a = GatewayAnswer::Events(std::move(raw));
  return a;
}

// Counts the body bytes the loop read, whatever it does with them.
class CountingBody : public modelcall::Reader {
 public:
  CountingBody(std::unique_ptr<modelcall::Reader> in, std::shared_ptr<std::atomic<size_t>> n)
      : in_(std::move(in)), n_(std::move(n)) {}
  modelcall::ReadResult Read(char* buf, size_t size) override {
    // The result is handed on as it is, so the end of the body and read errors look the same to
    // the loop.
    modelcall::ReadResult r = in_->Read(buf, size);
    *n_ += r.n;
    return r;
  }

 private:
  std::unique_ptr<modelcall::Reader> in_;
  std::shared_ptr<std::atomic<size_t>> n_;
};

// Wraps a real client so that the test can see how much of each body was read. The count adds up
// over all answers, and its shared ownership lets the test read it after the bodies are gone.
inline DirectHttpClient countingClient(std::shared_ptr<std::atomic<size_t>> n) {
  DirectHttpClient inner = newDirectHttpClient(std::chrono::seconds(10));
  DirectHttpClient c;
  // inner and n are captured by value, since the returned client outlives this function.
  c.send = [inner, n](const core::Context& ctx, const std::string& url,
                      const std::vector<std::string>& headers,
                      const std::string& body) -> core::Result<DirectHttpResponse> {
    auto r = inner.send(ctx, url, headers, body);
    // A failed send has no body to wrap, and its error passes through unchanged.
    if (r.ok()) r->body = std::make_unique<CountingBody>(std::move(r->body), n);
    return r;
  };
  return c;
}

// The first value of a request header, or empty.
inline std::string headerOf(const GatewayRequest& r, const std::string& name) {
  // Names are compared without regard to case, as HTTP header names are.
  for (const auto& [k, v] : r.headers) {
    if (core::EqualFold(k, name)) return v;
  }
  return "";
}

// Holds everything one turn needs and everything it leaves behind. A test adjusts the policy and
// queues answers first, then calls run, then reads the recorded lists.
class DirectLoop : public ::testing::Test {
 protected:
  // Start returns an error, so false means that the server is up.
  void SetUp() override { ASSERT_FALSE(server_.Start()); }

  // The callbacks capture the fixture, so a chat must not outlive it. The policy is looked up when
  // it is asked for, not when the chat is made.
  PilotChat chat() {
    PilotChatDeps d;
    d.policy = [this] { return policy_; };
    d.tools.raw["read_spreadsheet"] = [this](const core::Context&, std::string_view args) {
      // Both tools write to one list, so it shows the order they ran in as well as their
      // arguments.
      toolCalls_.push_back("read_spreadsheet " + std::string(args));
      return core::Json{{"rows", 3}};
    };
    d.tools.raw["search_local_files"] = [this](const core::Context&, std::string_view args) {
      toolCalls_.push_back("search_local_files " + std::string(args));
      return searchAnswer_;
    };
    return PilotChat(std::move(d));
  }

  // Points the endpoint at the fixture's server, which must already be started.
  PilotChatProviderConfig config(std::string provider, std::string model) const {
    return {std::move(provider), "sk-test", std::move(model), server_.url(), true};
  }

  using Loop = core::Result<std::string> (PilotChat::*)(
      const core::Context&, const DirectHttpClient&, const std::string&,
      const std::vector<PriorTurn>&, const PilotChatProviderConfig&,
      const std::function<void(const std::string&)>&, ToolLoopInput&) const;

  // Takes the loop as a member pointer, so that each provider's tests share the same setup.
  // Progress, tool calls and trace are not cleared between runs.
  core::Result<std::string> run(Loop loop, const PilotChatProviderConfig& cfg,
                                std::string message = " how are the numbers? ",
                                const std::vector<PriorTurn>& prior = {}) {
    PilotChat c = chat();
    ToolLoopInput in;
    // A copy taken now; later changes to policy_ affect only later runs.
    in.policy = policy_;
    in.message = std::move(message);
    in.trace = &trace_;
    return (c.*loop)(
        core::Context::Background(), http_, "SYSTEM", prior, cfg,
        [this](const std::string& s) { progress_.push_back(s); }, in);
  }

  std::vector<core::Json> bodies() const { return postedBodies(server_); }

  // Declared before http_, so the client is destroyed first and the server outlives its
  // connections.
  FakeInference server_;
  DirectHttpClient http_ = newDirectHttpClient(std::chrono::seconds(10));
  chatdojo::Policy policy_ = chatdojo::DefaultPolicy();
  PilotChatRunTrace trace_;
  std::vector<std::string> progress_;
  std::vector<std::string> toolCalls_;
  core::Json searchAnswer_ = core::Json{{"hits", core::Json::array()}};
};

}  // namespace tessaron::pilotchat::testing
