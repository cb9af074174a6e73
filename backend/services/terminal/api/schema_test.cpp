// The compiled schema against the service's contract: declaration order, fields, the enum and
// the seventeen unary methods.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/services/terminal/api/terminal.pb.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::terminalapi {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

const pb::FileDescriptor* File() { return terminal::v1::Source::descriptor()->file(); }

TEST(TerminalSchema, MessagesAndEnumInDeclarationOrder) {
  const pb::FileDescriptor* f = File();
  EXPECT_EQ(f->package(), "tessaron.terminal.v1");
  EXPECT_EQ(f->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(f->dependency_count(), 0);
  const std::vector<std::string> want = {"Source",
                                         "ConnectRequest",
                                         "ListSourcesRequest",
                                         "ConnectResponse",
                                         "ReconnectRequest",
                                         "ReconnectResponse",
                                         "RevokeResponse",
                                         "ListSourcesResponse",
                                         "RevokeRequest",
                                         "Command",
                                         "SubmitRequest",
                                         "Receipt",
                                         "GetReceiptRequest",
                                         "NextCommandRequest",
                                         "NextCommandResponse",
                                         "SubmitResponse",
                                         "GetReceiptResponse",
                                         "CompleteResponse",
                                         "CompleteRequest",
                                         "PutArtifactRequest",
                                         "Artifact",
                                         "GetArtifactRequest",
                                         "PutArtifactResponse",
                                         "GetArtifactResponse",
                                         "CheckStoredAccessRequest",
                                         "CheckStoredAccessResponse",
                                         "RunTaskRequest",
                                         "RunTaskResponse",
                                         "GetTaskRequest",
                                         "GetTaskResponse",
                                         "TerminalTask",
                                         "CheckStoredTaskAccessRequest",
                                         "CheckStoredTaskAccessResponse",
                                         "TranscriptPart",
                                         "PutTranscriptPartRequest",
                                         "PutTranscriptPartResponse",
                                         "ListTranscriptPartsRequest",
                                         "ListTranscriptPartsResponse",
                                         "GetTranscriptPartRequest",
                                         "GetTranscriptPartResponse"};
  ASSERT_EQ(want.size(), 40u);
  EXPECT_EQ(testing::MessageNames(f), want);
  for (int i = 0; i < f->message_type_count(); ++i) {
    EXPECT_EQ(f->message_type(i)->nested_type_count(), 0) << want[i];
  }

  ASSERT_EQ(f->enum_type_count(), 1);
  const pb::EnumDescriptor* action = f->enum_type(0);
  EXPECT_EQ(action->name(), "Action");
  const std::vector<std::string> values = {
      "ACTION_UNSPECIFIED", "ACTION_CREATE", "ACTION_LIST",    "ACTION_READ",
      "ACTION_SEND",        "ACTION_KEY",    "ACTION_RESIZE",  "ACTION_INTERRUPT",
      "ACTION_STATUS",      "ACTION_CLOSE",  "ACTION_ARTIFACT"};
  ASSERT_EQ(action->value_count(), 11);
  for (int i = 0; i < action->value_count(); ++i) {
    EXPECT_EQ(action->value(i)->name(), values[i]);
    EXPECT_EQ(action->value(i)->number(), i);
  }
}

TEST(TerminalSchema, CommandAndRecordFields) {
  struct Field {
    const char* message;
    const char* field;
    int number;
    FD::Type type;
  };
  const Field fields[] = {
      {"Command", "action", 1, FD::TYPE_ENUM},
      {"Command", "session_id", 2, FD::TYPE_STRING},
      {"Command", "executable", 3, FD::TYPE_STRING},
      {"Command", "args", 4, FD::TYPE_STRING},
      {"Command", "cwd", 5, FD::TYPE_STRING},
      {"Command", "columns", 6, FD::TYPE_UINT32},
      {"Command", "rows", 7, FD::TYPE_UINT32},
      {"Command", "cursor", 8, FD::TYPE_UINT64},
      {"Command", "max_bytes", 9, FD::TYPE_UINT32},
      {"Command", "wait_ms", 10, FD::TYPE_UINT32},
      {"Command", "text", 11, FD::TYPE_STRING},
      {"Command", "key", 12, FD::TYPE_STRING},
      {"Command", "path", 13, FD::TYPE_STRING},
      {"Command", "page_token", 14, FD::TYPE_STRING},
      {"Command", "page_size", 15, FD::TYPE_UINT32},
      {"Source", "allow_observation", 7, FD::TYPE_BOOL},
      {"Source", "revision", 8, FD::TYPE_INT64},
      {"Source", "label", 9, FD::TYPE_STRING},
      {"Receipt", "result_json", 5, FD::TYPE_BYTES},
      {"Receipt", "session_id", 6, FD::TYPE_STRING},
      {"TerminalTask", "round", 7, FD::TYPE_UINT32},
      {"TerminalTask", "error_code", 8, FD::TYPE_STRING},
      {"Artifact", "size", 6, FD::TYPE_INT64},
      {"Artifact", "sha256", 7, FD::TYPE_STRING},
      {"Artifact", "content", 8, FD::TYPE_BYTES},
      {"TranscriptPart", "bytes", 4, FD::TYPE_UINT64},
      {"TranscriptPart", "final", 6, FD::TYPE_BOOL},
      {"TranscriptPart", "created_at", 7, FD::TYPE_STRING},
      {"ListSourcesResponse", "sources", 1, FD::TYPE_MESSAGE},
      {"ListSourcesResponse", "task_engine_available", 2, FD::TYPE_BOOL},
      {"RevokeRequest", "expected_revision", 2, FD::TYPE_INT64},
      {"NextCommandResponse", "receipt", 1, FD::TYPE_MESSAGE},
      {"NextCommandResponse", "command", 2, FD::TYPE_MESSAGE},
      {"NextCommandResponse", "fence", 3, FD::TYPE_STRING},
      {"CompleteRequest", "result_json", 4, FD::TYPE_BYTES},
      {"PutArtifactRequest", "content", 5, FD::TYPE_BYTES},
      {"GetArtifactRequest", "include_content", 2, FD::TYPE_BOOL},
      {"RunTaskRequest", "scheduled", 5, FD::TYPE_BOOL},
      {"SubmitRequest", "scheduled", 4, FD::TYPE_BOOL},
      {"PutTranscriptPartRequest", "final", 5, FD::TYPE_BOOL},
      {"GetTranscriptPartResponse", "content", 2, FD::TYPE_BYTES},
  };
  const pb::FileDescriptor* f = File();
  for (const auto& w : fields) {
    const pb::Descriptor* m = f->FindMessageTypeByName(w.message);
    ASSERT_NE(m, nullptr) << w.message;
    const FD* fd = m->FindFieldByName(w.field);
    ASSERT_NE(fd, nullptr) << w.message << "." << w.field;
    EXPECT_EQ(fd->number(), w.number) << w.message << "." << w.field;
    EXPECT_EQ(fd->type(), w.type) << w.message << "." << w.field;
  }
  EXPECT_TRUE(terminal::v1::Command::descriptor()->FindFieldByName("args")->is_repeated());
  const std::pair<const char*, int> sizes[] = {{"Command", 15},
                                               {"Source", 9},
                                               {"Receipt", 6},
                                               {"TerminalTask", 8},
                                               {"Artifact", 8},
                                               {"TranscriptPart", 7},
                                               {"ConnectRequest", 7},
                                               {"ListSourcesRequest", 0},
                                               {"CheckStoredAccessResponse", 0},
                                               {"CheckStoredTaskAccessResponse", 0}};
  for (const auto& [name, count] : sizes) {
    EXPECT_EQ(f->FindMessageTypeByName(name)->field_count(), count) << name;
  }
  // Lower-camel JSON names, string ids, Request/Response messages, prefixed enum values.
  EXPECT_EQ(testing::SchemaConventionViolations(f), std::vector<std::string>{});
}

TEST(TerminalSchema, SeventeenUnaryMethods) {
  const pb::FileDescriptor* f = File();
  ASSERT_EQ(f->service_count(), 1);
  const pb::ServiceDescriptor* s = f->service(0);
  EXPECT_EQ(s->full_name(), "tessaron.terminal.v1.TerminalService");
  const std::vector<std::string> want = {"Connect",
                                         "Reconnect",
                                         "ListSources",
                                         "Revoke",
                                         "Submit",
                                         "GetReceipt",
                                         "NextCommand",
                                         "Complete",
                                         "PutArtifact",
                                         "GetArtifact",
                                         "RunTask",
                                         "GetTask",
                                         "CheckStoredAccess",
                                         "CheckStoredTaskAccess",
                                         "PutTranscriptPart",
                                         "ListTranscriptParts",
                                         "GetTranscriptPart"};
  ASSERT_EQ(s->method_count(), 17);
  EXPECT_EQ(testing::MethodCensus(s), want);  // bare names: every method is unary
  for (int i = 0; i < s->method_count(); ++i) {
    const pb::MethodDescriptor* m = s->method(i);
    EXPECT_EQ(m->options().ByteSizeLong(), 0u) << m->name();
  }
}

}  // namespace
}  // namespace tessaron::terminalapi
