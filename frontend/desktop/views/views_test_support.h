// Test support of the gateway: a views backend on loopback whose streams are scripted per test
// and whose unary methods record each request (with its deadline) and answer from a table, a
// client dialled as the desktop's connection is, and Deps over them with an owner of its own,
// a real organisation fence and a manual clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/services/dashboards/api/v2/scripted_views_test.h"
#include "backend/services/dashboards/api/v2/views_client.h"
#include "core/clock.h"
#include "frontend/desktop/connection/rpc_scope.h"
#include "frontend/desktop/views/views.h"
#include "testing/fake_backend/fake_backend.h"

namespace tessaron::views::testing {

namespace v2 = dashboards::v2;
namespace fs = std::filesystem;
using v2::test::RelayStream;
using v2::test::TransferStream;

struct SeenUnary {
  std::string method;
  std::shared_ptr<google::protobuf::Message> request;
  std::chrono::system_clock::duration timeout;  // the call's deadline less its arrival
};

class ViewsBackend final : public v2::ViewsService::Service {
 public:
  using UnaryAnswer =
      std::function<grpc::Status(const google::protobuf::Message&, google::protobuf::Message*)>;
  v2::test::Handler<grpc::Status(grpc::ServerContext*, TransferStream*)> transfer;
  v2::test::Handler<grpc::Status(grpc::ServerContext*, RelayStream*)> relay;
  v2::test::Handler<grpc::Status(grpc::ServerContext*, const v2::DownloadFileRequest&,
                                 grpc::ServerWriter<v2::DownloadFileResponse>*)>
      download;

  // The answer of one unary method; unset methods answer UNIMPLEMENTED.
  void Answer(const std::string& method, UnaryAnswer fn) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[method] = std::move(fn);
  }
  // A reply given as the response's text form ("document_json: '{}'").
  void Reply(const std::string& method, const std::string& text_form);
  std::vector<SeenUnary> Seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  void ClearSeen() {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.clear();
  }

  grpc::Status TransferDocument(grpc::ServerContext* c, TransferStream* s) override {
    auto fn = transfer.Get();
    return fn ? fn(c, s) : grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "no stream");
  }
  grpc::Status ComposeDocumentViaTunnel(grpc::ServerContext* c, RelayStream* s) override {
    auto fn = relay.Get();
    return fn ? fn(c, s) : grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "no stream");
  }
  grpc::Status DownloadFile(grpc::ServerContext* c, const v2::DownloadFileRequest* q,
                            grpc::ServerWriter<v2::DownloadFileResponse>* w) override {
    auto fn = download.Get();
    return fn ? fn(c, *q, w) : grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "no stream");
  }

#define TESSARON_VIEWS_UNARY(M)                                                                  \
  grpc::Status M(grpc::ServerContext* c, const v2::M##Request* q, v2::M##Response* r) override { \
    return Unary(#M, c, *q, r);                                                                  \
  }
  TESSARON_VIEWS_UNARY(GetDocument)
  TESSARON_VIEWS_UNARY(PutDocument)
  TESSARON_VIEWS_UNARY(GetDocumentData)
  TESSARON_VIEWS_UNARY(MoveDocument)
  TESSARON_VIEWS_UNARY(SetDocumentTrash)
  TESSARON_VIEWS_UNARY(RenameDocument)
  TESSARON_VIEWS_UNARY(RevertDocument)
  TESSARON_VIEWS_UNARY(PutFolder)
  TESSARON_VIEWS_UNARY(InviteDashboard)
  TESSARON_VIEWS_UNARY(ListLibrary)
  TESSARON_VIEWS_UNARY(PreviewDocument)
  TESSARON_VIEWS_UNARY(SetSharing)
  TESSARON_VIEWS_UNARY(AddComment)
  TESSARON_VIEWS_UNARY(ListHistory)
  TESSARON_VIEWS_UNARY(SetHomePin)
  TESSARON_VIEWS_UNARY(SetSchedule)
  TESSARON_VIEWS_UNARY(AttachFile)
  TESSARON_VIEWS_UNARY(ListDashboardInvitations)
  TESSARON_VIEWS_UNARY(SetCompanyHome)
  TESSARON_VIEWS_UNARY(ListHome)
  TESSARON_VIEWS_UNARY(SetFolderTrash)
  TESSARON_VIEWS_UNARY(RunFileWork)
  TESSARON_VIEWS_UNARY(ListTrash)
  TESSARON_VIEWS_UNARY(DeleteFolder)
  TESSARON_VIEWS_UNARY(ListFileVersions)
  TESSARON_VIEWS_UNARY(SetFolderSharing)
  TESSARON_VIEWS_UNARY(DeleteDocument)
  TESSARON_VIEWS_UNARY(CreateViewFromFile)
  TESSARON_VIEWS_UNARY(CancelDashboardInvitation)
  TESSARON_VIEWS_UNARY(RefreshFileView)
#undef TESSARON_VIEWS_UNARY

 private:
  grpc::Status Unary(const std::string& method, grpc::ServerContext* c,
                     const google::protobuf::Message& q, google::protobuf::Message* r);

  std::mutex mu_;
  std::map<std::string, UnaryAnswer> answers_;
  std::vector<SeenUnary> seen_;
};

// A backend, a client on it, Deps of an owner of their own, and a private temporary folder that
// TMPDIR names (where staged uploads and pages would leave their names).
class GatewayFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Deps MakeDeps();
  // The names in the private temporary folder.
  std::vector<std::string> TempNames() const;
  // Stages bytes as an original (or workbook content) and gives its handle.
  std::string Stage(const std::string& name, const std::string& bytes, bool workbook = false);

  ViewsBackend views_;
  tessaron::testing::FakeBackend backend_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<v2::ViewsServiceClient> client_;
  std::shared_ptr<connection::RpcScope> fence_ = std::make_shared<connection::RpcScope>();
  core::ManualClock clock_;
  int owner_ = 0;  // its address is this fixture's owner
  fs::path tmp_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

}  // namespace tessaron::views::testing
