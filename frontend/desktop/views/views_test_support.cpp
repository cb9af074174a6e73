/*
 * Runs a scripted views service on a loopback gRPC server and gives each test a client, a private
 * temporary folder and dependencies bound to them. A unary call is first recorded with its
 * remaining time, then answered by the function registered under its method name. The fixture
 * starts the server before dialling, since the channel needs its address, and undoes the setup
 * after the test. Staging goes through the same gateway calls that a test would make.
 */
#include "frontend/desktop/views/views_test_support.h"

#include <google/protobuf/text_format.h>

#include "core/json.h"

namespace tessaron::views::testing {

void ViewsBackend::Reply(const std::string& method, const std::string& text_form) {
  Answer(method, [text_form](const google::protobuf::Message&, google::protobuf::Message* r) {
    // Parsing happens on each call, so a malformed script surfaces as INTERNAL at the client
    // rather than when it is registered.
    if (!google::protobuf::TextFormat::ParseFromString(text_form, r)) {
      return grpc::Status(grpc::StatusCode::INTERNAL, "bad reply script");
    }
    return grpc::Status::OK;
  });
}

grpc::Status ViewsBackend::Unary(const std::string& method, grpc::ServerContext* c,
                                 const google::protobuf::Message& q, google::protobuf::Message* r) {
  UnaryAnswer fn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The request belongs to the running call, so the record keeps its own copy that outlives it.
    std::shared_ptr<google::protobuf::Message> copy(q.New());
    copy->CopyFrom(q);
    seen_.push_back({method, copy, c->deadline() - std::chrono::system_clock::now()});
    auto it = answers_.find(method);
    if (it != answers_.end()) fn = it->second;
  }
  // The lock is released by now, so an answer may block or call Seen or Answer without deadlocking
  // on mu_.
  if (!fn) return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "not served");
  return fn(q, r);
}

void GatewayFixture::SetUp() {
  char tmpl[] = "/tmp/views-gateway-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  tmp_ = tmpl;
  if (const char* old = ::getenv("TMPDIR")) {
    had_tmpdir_ = true;
    old_tmpdir_ = old;
  }
  ::setenv("TMPDIR", tmp_.c_str(), 1);
  backend_.AddService(&views_);
  backend_.SetMaxMessageSize(64 * 1024 * 1024);
  ASSERT_FALSE(backend_.Start());
  grpc::ChannelArguments args;
  v2::ApplyViewsChannelArguments(&args);
  channel_ =
      grpc::CreateCustomChannel(backend_.address(), grpc::InsecureChannelCredentials(), args);
  client_ = v2::NewViewsServiceClient(channel_);
}

void GatewayFixture::TearDown() {
  closeViewsContent(&owner_);
  backend_.Stop();
  if (had_tmpdir_) {
    ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  std::error_code ec;
  fs::remove_all(tmp_, ec);
}

Deps GatewayFixture::MakeDeps() {
  Deps d;
  d.owner = &owner_;
  d.backend = client_.get();
  d.views = client_.get();
  d.fence = fence_.get();
  d.clock = &clock_;
  d.organizationID = "org-1";
  return d;
}

std::vector<std::string> GatewayFixture::TempNames() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp_)) names.push_back(e.path().filename());
  return names;
}

std::string GatewayFixture::Stage(const std::string& name, const std::string& bytes,
                                  bool workbook) {
  const std::string kind = workbook ? "workbook-" : "original-";
  ViewsRequest begin;
  begin.Action = kind + "begin";
  begin.FileName = name;
  begin.FileSize = static_cast<int64_t>(bytes.size());
  auto handle = stageOriginal(MakeDeps(), begin);
  EXPECT_TRUE(handle.ok()) << handle.error().text();
  if (!handle.ok()) return "";
  std::string h = core::ParseJson(*handle)->at("handle").get<std::string>();
  // Chunks are 1 MiB: 2,500,000 bytes go out at offsets 0, 1048576 and 2097152, the last holding
  // 402848. Empty bytes send no chunk.
  for (size_t off = 0; off < bytes.size(); off += 1'048'576) {
    ViewsRequest chunk;
    chunk.Action = kind + "chunk";
    chunk.OriginalHandle = h;
    chunk.ChunkOffset = static_cast<int64_t>(off);
    chunk.ChunkData = bytes.substr(off, 1'048'576);
    auto out = stageOriginal(MakeDeps(), chunk);
    EXPECT_TRUE(out.ok()) << out.error().text();
  }
  return h;
}

}  // namespace tessaron::views::testing
