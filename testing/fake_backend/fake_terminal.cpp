/*
 * Plays the terminal service from memory. Connect registers a source, Dispatch queues an answer,
 * NextCommand hands it out and files its receipt, and Complete and GetReceipt then work on that
 * receipt. The data sits under mu_ and the test's scripts under scriptMu_. A script is copied out
 * and run with neither lock held, so it may itself call the fake's accessors or queue more work.
 */
#include "testing/fake_backend/fake_terminal.h"

#include "core/crypto.h"

namespace tessaron::testing {

namespace v1 = terminal::v1;

namespace {
std::string uuid() { return core::NewUuidV4().String(); }
}  // namespace

grpc::Status FakeTerminal::Connect(grpc::ServerContext*, const v1::ConnectRequest* req,
                                   v1::ConnectResponse* resp) {
  core::MutexLock lock(mu_);
  // No check for an earlier source of the same device or grant: each Connect adds another one.
  connects_.push_back(*req);
  Source s;
  s.set_id(uuid());
  s.set_device_id(req->device_id());
  s.set_instance_id(req->instance_id());
  s.set_grant_id(req->grant_id());
  s.set_state("connected");
  s.set_allow_scheduled(req->allow_scheduled());
  s.set_allow_observation(req->allow_observation());
  // One counter serves all sources, so a later change has a higher revision whichever source it
  // touches: two Connects give 1 and 2, and a Reconnect of the first then gives it 3.
  s.set_revision(++revision_);
  s.set_label(req->label());
  sources_.push_back(s);
  *resp->mutable_source() = s;
  return grpc::Status::OK;
}

grpc::Status FakeTerminal::Reconnect(grpc::ServerContext*, const v1::ReconnectRequest* req,
                                     v1::ReconnectResponse* resp) {
  {
    // The lock covers only the recording and is released before the script runs; the request is
    // kept even if the script refuses it.
    core::MutexLock lock(mu_);
    reconnects_.push_back(*req);
  }
  if (auto s = script(onReconnect_)) {
    grpc::Status st = s(*req);
    // This script can only refuse. On OK the normal lookup below still runs, whereas the other
    // scripts replace the whole answer.
    if (!st.ok()) return st;
  }
  core::MutexLock lock(mu_);
  for (Source& s : sources_) {
    // Id, device and grant must all match, and a revoked source does not come back. The instance
    // is not compared but overwritten below, so a new instance can take the source over. Any
    // mismatch gives the same NOT_FOUND as an unknown id.
    if (s.id() != req->source_id() || s.device_id() != req->device_id() ||
        s.grant_id() != req->grant_id() || s.state() == "revoked") {
      continue;
    }
    s.set_instance_id(req->instance_id());
    s.set_state("connected");
    s.set_revision(++revision_);
    *resp->mutable_source() = s;
    return grpc::Status::OK;
  }
  return grpc::Status(grpc::StatusCode::NOT_FOUND, "source not found");
}

grpc::Status FakeTerminal::ListSources(grpc::ServerContext*, const v1::ListSourcesRequest*,
                                       v1::ListSourcesResponse* resp) {
  if (auto s = script(onListSources_)) return s(resp);
  core::MutexLock lock(mu_);
  for (const Source& s : sources_) *resp->add_sources() = s;
  return grpc::Status::OK;
}

grpc::Status FakeTerminal::Revoke(grpc::ServerContext*, const v1::RevokeRequest* req,
                                  v1::RevokeResponse* resp) {
  {
    core::MutexLock lock(mu_);
    revokes_.push_back(*req);
  }
  if (auto s = script(onRevoke_)) return s(*req, resp);
  core::MutexLock lock(mu_);
  for (Source& s : sources_) {
    if (s.id() != req->source_id()) continue;
    // The caller must name the revision it last saw: with the source at 3, a request expecting 2
    // is refused and nothing changes. A successful revoke raises the revision too, so repeating
    // the same request fails here.
    if (s.revision() != req->expected_revision()) {
      return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "revision changed");
    }
    // The source stays in the list, so ListSources goes on showing it in this state.
    s.set_state("revoked");
    s.set_revision(++revision_);
    *resp->mutable_source() = s;
    return grpc::Status::OK;
  }
  return grpc::Status(grpc::StatusCode::NOT_FOUND, "source not found");
}

grpc::Status FakeTerminal::GetReceipt(grpc::ServerContext*, const v1::GetReceiptRequest* req,
                                      v1::GetReceiptResponse* resp) {
  if (auto s = script(onGetReceipt_)) return s(*req, resp);
  core::MutexLock lock(mu_);
  auto it = receipts_.find(req->operation_id());
  // Receipts are filed by NextCommand, so a dispatch still waiting in the queue is not found yet.
  // Asking with another source's id gives the same answer.
  if (it == receipts_.end() || it->second.source_id() != req->source_id()) {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "receipt not found");
  }
  *resp->mutable_receipt() = it->second;
  return grpc::Status::OK;
}

grpc::Status FakeTerminal::NextCommand(grpc::ServerContext*, const v1::NextCommandRequest* req,
                                       v1::NextCommandResponse* resp) {
  core::MutexLock lock(mu_);
  ++nextCommands_;
  // An empty queue is no error: the caller gets OK at once with neither command nor receipt set.
  if (queue_.empty()) return grpc::Status::OK;
  *resp = queue_.front();
  queue_.pop_front();
  // Fills in the asking source when the receipt names none, as when Dispatch ran before any
  // Connect; GetReceipt compares this id. The queue is not split by source: whoever asks first
  // takes the front entry.
  if (resp->has_receipt() && resp->receipt().source_id().empty()) {
    resp->mutable_receipt()->set_source_id(req->source_id());
  }
  // Filed by operation id, so a later dispatch with the same id replaces the earlier receipt, its
  // result included.
  if (resp->has_receipt()) receipts_[resp->receipt().operation_id()] = resp->receipt();
  return grpc::Status::OK;
}

grpc::Status FakeTerminal::Complete(grpc::ServerContext*, const v1::CompleteRequest* req,
                                    v1::CompleteResponse* resp) {
  {
    core::MutexLock lock(mu_);
    completes_.push_back(*req);
  }
  if (auto s = script(onComplete_)) return s(*req, resp);
  core::MutexLock lock(mu_);
  auto it = receipts_.find(req->operation_id());
  // Only the operation id is checked, and it must have been handed out by NextCommand. A second
  // Complete overwrites the result of the first.
  if (it == receipts_.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no dispatch");
  it->second.set_state("completed");
  it->second.set_result_json(req->result_json());
  *resp->mutable_receipt() = it->second;
  return grpc::Status::OK;
}

grpc::Status FakeTerminal::PutArtifact(grpc::ServerContext*, const v1::PutArtifactRequest* req,
                                       v1::PutArtifactResponse* resp) {
  {
    core::MutexLock lock(mu_);
    artifacts_.push_back(*req);
  }
  if (auto s = script(onPutArtifact_)) return s(*req, resp);
  // The default answer describes the upload from the request itself: size in bytes and hash of the
  // content received. The content is kept only in the recorded request.
  v1::Artifact* a = resp->mutable_artifact();
  a->set_id(uuid());
  a->set_source_id(req->source_id());
  a->set_operation_id(req->operation_id());
  a->set_name(req->name());
  a->set_media_type(req->media_type());
  a->set_size(static_cast<int64_t>(req->content().size()));
  a->set_sha256(core::Sha256Hex(req->content()));
  return grpc::Status::OK;
}

std::string FakeTerminal::Dispatch(const v1::Command& command, std::string operationID) {
  if (operationID.empty()) operationID = uuid();
  v1::NextCommandResponse answer;
  // Points into answer, so it must not be used after answer is moved into DispatchRaw.
  v1::Receipt* r = answer.mutable_receipt();
  r->set_id(uuid());
  r->set_operation_id(operationID);
  r->set_state("dispatched");
  r->set_session_id(command.session_id());
  *answer.mutable_command() = command;
  answer.set_fence(uuid());
  {
    // The lock ends with this block because DispatchRaw takes mu_ itself.
    core::MutexLock lock(mu_);
    for (const Source& s : sources_) {
      // The earliest registered connected source wins. With none, the id stays empty for
      // NextCommand to fill in.
      if (s.state() == "connected") {
        r->set_source_id(s.id());
        break;
      }
    }
  }
  DispatchRaw(std::move(answer));
  return operationID;
}

void FakeTerminal::DispatchRaw(v1::NextCommandResponse answer) {
  core::MutexLock lock(mu_);
  queue_.push_back(std::move(answer));
}

// This and the accessors below return copies taken under the lock, so a test can walk them while
// calls still arrive.
std::vector<v1::ConnectRequest> FakeTerminal::connects() const {
  core::MutexLock lock(mu_);
  return connects_;
}
std::vector<v1::ReconnectRequest> FakeTerminal::reconnects() const {
  core::MutexLock lock(mu_);
  return reconnects_;
}
std::vector<v1::CompleteRequest> FakeTerminal::completes() const {
  core::MutexLock lock(mu_);
  return completes_;
}
std::vector<v1::RevokeRequest> FakeTerminal::revokes() const {
  core::MutexLock lock(mu_);
  return revokes_;
}
std::vector<v1::PutArtifactRequest> FakeTerminal::artifacts() const {
  core::MutexLock lock(mu_);
  return artifacts_;
}
int FakeTerminal::nextCommands() const {
  core::MutexLock lock(mu_);
  return nextCommands_;
}
std::vector<FakeTerminal::Source> FakeTerminal::sources() const {
  core::MutexLock lock(mu_);
  return sources_;
}
void FakeTerminal::EditSource(const std::string& id, const std::function<void(Source&)>& edit) {
  // edit runs with mu_ held, so it must not call back into the fake. The revision moves only if
  // edit sets it, and an unknown id changes nothing.
  core::MutexLock lock(mu_);
  for (Source& s : sources_) {
    if (s.id() == id) edit(s);
  }
}

void FakeTerminal::OnGetReceipt(GetReceiptScript s) {
  // Takes effect from the next lookup; a call that has already copied the old script finishes with
  // it.
  core::MutexLock lock(scriptMu_);
  onGetReceipt_ = std::move(s);
}

void FakeTerminal::OnComplete(CompleteScript s) {
  core::MutexLock lock(scriptMu_);
  onComplete_ = std::move(s);
}

void FakeTerminal::OnPutArtifact(PutArtifactScript s) {
  core::MutexLock lock(scriptMu_);
  onPutArtifact_ = std::move(s);
}

void FakeTerminal::OnRevoke(RevokeScript s) {
  core::MutexLock lock(scriptMu_);
  onRevoke_ = std::move(s);
}

void FakeTerminal::OnListSources(ListScript s) {
  core::MutexLock lock(scriptMu_);
  onListSources_ = std::move(s);
}

void FakeTerminal::OnReconnect(ReconnectScript s) {
  core::MutexLock lock(scriptMu_);
  onReconnect_ = std::move(s);
}

}  // namespace tessaron::testing
