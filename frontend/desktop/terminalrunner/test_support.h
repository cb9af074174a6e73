// Scripted terminal and work services on a loopback gRPC server for the package's tests.
#pragma once

#include <grpcpp/grpcpp.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "backend/services/terminal/api/client.h"
#include "backend/services/work/api/client.h"
#include "testing/fake_backend/fake_backend.h"

namespace tessaron::terminalrunner::testsupport {

namespace tv1 = ::tessaron::terminal::v1;

// Answers as scripted; a method without a script answers NOT_FOUND.
class ScriptedTerminal final : public tv1::TerminalService::Service {
 public:
  struct Uploaded {
    tv1::PutTranscriptPartRequest request;
    std::string runnerHeader;
  };

  grpc::Status PutTranscriptPart(grpc::ServerContext* ctx, const tv1::PutTranscriptPartRequest* req,
                                 tv1::PutTranscriptPartResponse*) override {
    std::lock_guard lock(mu);
    std::string header;
    auto it = ctx->client_metadata().find("x-tessaron-terminal-runner");
    if (it != ctx->client_metadata().end()) header.assign(it->second.data(), it->second.size());
    uploads.push_back({*req, header});
    return grpc::Status::OK;
  }
  grpc::Status GetReceipt(grpc::ServerContext*, const tv1::GetReceiptRequest* req,
                          tv1::GetReceiptResponse* resp) override {
    std::lock_guard lock(mu);
    ++receiptCalls;
    if (!receiptTurns.empty()) {
      *resp->mutable_receipt() = receiptTurns.front();
      if (receiptTurns.size() > 1) receiptTurns.erase(receiptTurns.begin());
      return grpc::Status::OK;
    }
    auto it = receipts.find({req->source_id(), req->operation_id()});
    if (it == receipts.end()) return receiptStatus;
    *resp->mutable_receipt() = it->second;
    return grpc::Status::OK;
  }
  grpc::Status GetTask(grpc::ServerContext*, const tv1::GetTaskRequest* req,
                       tv1::GetTaskResponse* resp) override {
    std::lock_guard lock(mu);
    auto it = tasks.find({req->source_id(), req->operation_id()});
    if (it == tasks.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no task");
    *resp->mutable_task() = it->second;
    return grpc::Status::OK;
  }
  grpc::Status ListTranscriptParts(grpc::ServerContext*, const tv1::ListTranscriptPartsRequest* req,
                                   tv1::ListTranscriptPartsResponse* resp) override {
    std::lock_guard lock(mu);
    auto it = listed.find({req->source_id(), req->session_id()});
    if (it == listed.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no parts");
    for (const tv1::TranscriptPart& p : it->second) *resp->add_parts() = p;
    return grpc::Status::OK;
  }
  grpc::Status GetTranscriptPart(grpc::ServerContext*, const tv1::GetTranscriptPartRequest* req,
                                 tv1::GetTranscriptPartResponse* resp) override {
    std::lock_guard lock(mu);
    auto it = contents.find({req->source_id(), req->session_id(), req->part()});
    if (it == contents.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no part");
    resp->set_content(it->second);
    return grpc::Status::OK;
  }

  // Lists the parts with the given numbers, finality and contents.
  void Store(const std::string& source, const std::string& session,
             const std::vector<std::tuple<uint32_t, bool, std::string>>& parts) {
    std::lock_guard lock(mu);
    auto& list = listed[{source, session}];
    list.clear();
    for (const auto& [n, final, content] : parts) {
      tv1::TranscriptPart p;
      p.set_source_id(source);
      p.set_session_id(session);
      p.set_part(n);
      p.set_final(final);
      p.set_bytes(content.size());
      list.push_back(p);
      contents[{source, session, n}] = content;
    }
  }

  std::mutex mu;
  std::vector<Uploaded> uploads;
  std::map<std::pair<std::string, std::string>, tv1::Receipt> receipts;
  std::vector<tv1::Receipt> receiptTurns;  // answered in turn, the last one kept, when given
  grpc::Status receiptStatus{grpc::StatusCode::NOT_FOUND, "no receipt"};
  int receiptCalls = 0;
  std::map<std::pair<std::string, std::string>, tv1::TerminalTask> tasks;
  std::map<std::pair<std::string, std::string>, std::vector<tv1::TranscriptPart>> listed;
  std::map<std::tuple<std::string, std::string, uint32_t>, std::string> contents;
};

// GetRun answers the run texts by identifier, in turn when several are given for one.
class ScriptedWork final : public workv1::WorkServiceServer {
 public:
  grpc::Status GetRun(grpc::ServerContext*, const workv1::pb::GetRunRequest* req,
                      workv1::pb::GetRunResponse* resp) override {
    std::lock_guard lock(mu);
    ++getRunCalls;
    auto it = runs.find(req->id());
    if (it == runs.end() || it->second.empty()) {
      return grpc::Status(grpc::StatusCode::NOT_FOUND, "no run");
    }
    resp->set_run_json(it->second.front());
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return grpc::Status::OK;
  }
  void Set(const std::string& id, std::vector<std::string> texts) {
    std::lock_guard lock(mu);
    runs[id] = std::move(texts);
  }

  std::mutex mu;
  std::map<std::string, std::vector<std::string>> runs;
  int getRunCalls = 0;
};

// Both services on one loopback server, with a client of each.
struct Backend {
  Backend() {
    server.AddService(&terminal);
    server.AddService(&work);
    server.SetMaxMessageSize(64 << 20);
    if (server.Start()) std::abort();
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(-1);
    auto channel =
        grpc::CreateCustomChannel(server.address(), grpc::InsecureChannelCredentials(), args);
    terminalClient = terminalapi::NewTerminalServiceClient(channel);
    workClient = workv1::NewWorkServiceClient(channel);
  }
  ScriptedTerminal terminal;
  ScriptedWork work;
  testing::FakeBackend server;
  std::unique_ptr<terminalapi::TerminalServiceClient> terminalClient;
  std::unique_ptr<workv1::WorkServiceClient> workClient;
};

}  // namespace tessaron::terminalrunner::testsupport
