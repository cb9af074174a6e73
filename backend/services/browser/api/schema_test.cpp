// The compiled schema against the service's contract: declaration order, field numbers and
// types, the enum, the methods and their messages.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/services/browser/api/browser.pb.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::browserapi {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// Reaches the file through a generated message, which links the schema into the test and registers
// it; ListSourcesRequest serves only as the handle.
const pb::FileDescriptor* File() { return browser::v1::ListSourcesRequest::descriptor()->file(); }

// Names are compared as whole lists in declaration order, so an added, renamed, removed or moved
// message fails the test. The order follows the schema, where RevokeSourceResponse stands before
// RevokeSourceRequest.
TEST(BrowserSchema, MessagesEnumAndServiceInDeclarationOrder) {
  const pb::FileDescriptor* f = File();
  EXPECT_EQ(f->package(), "tessaron.browser.v1");
  // Proto3 matters to peers: it gives plain scalar fields no presence and keeps enum numbers that
  // the schema does not list, which the last test relies on.
  EXPECT_EQ(f->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
  // Without imports there is no Timestamp message either, so a time travels as a plain scalar,
  // such as the int64 affirmed_at_unix_ms.
  EXPECT_EQ(f->dependency_count(), 0);
  const std::vector<std::string> want = {"ListSourcesRequest",
                                         "ListSourcesResponse",
                                         "ConnectSourceRequest",
                                         "ConnectSourceResponse",
                                         "RevokeSourceResponse",
                                         "RevokeSourceRequest",
                                         "CurrentSourcesRequest",
                                         "CurrentSourcesResponse",
                                         "ReplaceSourceRequest",
                                         "ReplaceSourceResponse",
                                         "NextCommandRequest",
                                         "NextCommandResponse",
                                         "CompleteCommandRequest",
                                         "CompleteCommandResponse",
                                         "CollectRequest",
                                         "CollectResponse",
                                         "SummarizeCollectionRequest",
                                         "SummarizeCollectionResponse",
                                         "PlanPublicWorkflowRequest",
                                         "PlanPublicWorkflowResponse",
                                         "PlanResearchRequest",
                                         "PlanResearchResponse",
                                         "ResearchRequest",
                                         "TypingGrant",
                                         "ResearchResponse",
                                         "CheckStoredSourceAccessRequest",
                                         "CheckStoredSourceAccessResponse"};
  // Counts the expected list itself, so an edit that drops a name from both the list and the
  // schema still fails here.
  ASSERT_EQ(want.size(), 27u);
  EXPECT_EQ(testing::MessageNames(f), want);

  // ASSERT, because enum_type(0) below needs an enum to be there.
  ASSERT_EQ(f->enum_type_count(), 1);
  const pb::EnumDescriptor* use = f->enum_type(0);
  EXPECT_EQ(use->name(), "StoredSourceUse");
  const std::vector<std::string> values = {"STORED_SOURCE_USE_UNSPECIFIED",
                                           "STORED_SOURCE_USE_OWNER_READ", "STORED_SOURCE_USE_RUN",
                                           "STORED_SOURCE_USE_UNATTENDED"};
  // Four values are indexed below, so a different count has to end the test first.
  ASSERT_EQ(use->value_count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(use->value(i)->name(), values[i]);
    // The number equals the position: 0 is the unspecified value, which an unset field reads as,
    // and 2 is STORED_SOURCE_USE_RUN. Inserting a value in the middle and renumbering the rest
    // would change the meaning of numbers that peers send.
    EXPECT_EQ(use->value(i)->number(), i);
  }

  // Lower-camel JSON names, string ids, Request/Response messages, prefixed enum values.
  EXPECT_EQ(testing::SchemaConventionViolations(f), std::vector<std::string>{});
}

TEST(BrowserSchema, FieldsAndEmbeddedJsonKinds) {
  // String and bytes share one wire type, so the number alone would not show a switch between
  // them; the type is checked too, since proto3 demands valid UTF-8 in a string and not in bytes.
  struct Field {
    const char* message;
    const char* field;
    int number;
    FD::Type type;
    bool repeated;
  };
  // A table of the fields whose number or kind a peer depends on most: every embedded JSON field
  // (text in a string, or UTF-8 in bytes), the identity fields and the repeated ones.
  const Field fields[] = {
      {"ListSourcesResponse", "sources_json", 1, FD::TYPE_STRING, false},
      {"ListSourcesResponse", "public_hn_workflows", 2, FD::TYPE_BOOL, false},
      {"ListSourcesResponse", "research_workflows", 3, FD::TYPE_BOOL, false},
      {"ConnectSourceRequest", "request_id", 1, FD::TYPE_STRING, false},
      {"ConnectSourceRequest", "browser_name", 6, FD::TYPE_STRING, false},
      {"ConnectSourceResponse", "source_json", 1, FD::TYPE_STRING, false},
      {"RevokeSourceResponse", "source_json", 1, FD::TYPE_STRING, false},
      {"RevokeSourceRequest", "expected_revision", 3, FD::TYPE_INT64, false},
      {"RevokeSourceRequest", "connection_closed", 4, FD::TYPE_BOOL, false},
      {"CurrentSourcesRequest", "source_ids", 1, FD::TYPE_STRING, true},
      {"ReplaceSourceRequest", "replacement_id", 2, FD::TYPE_STRING, false},
      {"ReplaceSourceResponse", "source_json", 1, FD::TYPE_STRING, false},
      {"NextCommandResponse", "fence", 2, FD::TYPE_STRING, false},
      {"NextCommandResponse", "command_json", 3, FD::TYPE_BYTES, false},
      {"CompleteCommandRequest", "grant_id", 6, FD::TYPE_STRING, false},
      {"CompleteCommandRequest", "result_json", 7, FD::TYPE_BYTES, false},
      {"CollectRequest", "plan_json", 3, FD::TYPE_BYTES, false},
      {"CollectRequest", "from_operation_id", 4, FD::TYPE_STRING, false},
      {"CollectResponse", "result_json", 1, FD::TYPE_BYTES, false},
      {"SummarizeCollectionResponse", "result_json", 1, FD::TYPE_BYTES, false},
      {"PlanPublicWorkflowResponse", "definition_json", 2, FD::TYPE_STRING, false},
      {"PlanResearchRequest", "earlier_requests", 5, FD::TYPE_STRING, true},
      {"PlanResearchRequest", "confirmed", 6, FD::TYPE_BOOL, false},
      {"PlanResearchRequest", "typing", 7, FD::TYPE_MESSAGE, true},
      {"PlanResearchResponse", "definition_json", 2, FD::TYPE_STRING, false},
      {"PlanResearchResponse", "origin", 4, FD::TYPE_STRING, false},
      {"ResearchRequest", "typing", 5, FD::TYPE_MESSAGE, true},
      {"TypingGrant", "submit", 3, FD::TYPE_BOOL, false},
      {"ResearchResponse", "result_json", 1, FD::TYPE_BYTES, false},
      {"CheckStoredSourceAccessRequest", "use", 5, FD::TYPE_ENUM, false},
      {"CheckStoredSourceAccessRequest", "affirmed_at_unix_ms", 6, FD::TYPE_INT64, false},
  };
  const pb::FileDescriptor* f = File();
  for (const auto& w : fields) {
    const pb::Descriptor* m = f->FindMessageTypeByName(w.message);
    // Both lookups return null for an unknown name and are dereferenced right after, so a miss
    // ends the test here and later rows are not looked at.
    ASSERT_NE(m, nullptr) << w.message;
    const FD* fd = m->FindFieldByName(w.field);
    ASSERT_NE(fd, nullptr) << w.message << "." << w.field;
    EXPECT_EQ(fd->number(), w.number) << w.field;
    // The declared type is finer than the wire type: bool, int64 and enum all travel as varints.
    EXPECT_EQ(fd->type(), w.type) << w.field;
    EXPECT_EQ(fd->is_repeated(), w.repeated) << w.field;
  }
  // The table above names only some fields, so the counts catch additions and removals beside
  // them. ConnectSourceRequest, for instance, has rows for numbers 1 and 6 only, yet has to hold
  // six fields.
  const std::pair<const char*, int> sizes[] = {{"ListSourcesRequest", 0},
                                               {"ConnectSourceRequest", 6},
                                               {"RevokeSourceRequest", 4},
                                               {"NextCommandRequest", 4},
                                               {"CompleteCommandRequest", 7},
                                               {"CompleteCommandResponse", 0},
                                               {"PlanResearchRequest", 7},
                                               {"CheckStoredSourceAccessRequest", 6},
                                               {"CheckStoredSourceAccessResponse", 0}};
  for (const auto& [name, count] : sizes) {
    EXPECT_EQ(f->FindMessageTypeByName(name)->field_count(), count) << name;
  }

  // The map travels as the usual nested entry message.
  const FD* current = browser::v1::CurrentSourcesResponse::descriptor()->FindFieldByName("current");
  ASSERT_TRUE(current->is_map());
  // The protobuf compiler names the entry after the field, in camel case with Entry appended, and
  // nests it in the message that holds the map. That is why CurrentEntry is not among the
  // top-level messages in the first test.
  EXPECT_EQ(current->message_type()->name(), "CurrentEntry");
  EXPECT_EQ(current->message_type()->containing_type(),
            browser::v1::CurrentSourcesResponse::descriptor());
}

TEST(BrowserSchema, ThirteenUnaryMethodsWithoutHttpMappings) {
  const pb::FileDescriptor* f = File();
  ASSERT_EQ(f->service_count(), 1);
  const pb::ServiceDescriptor* s = f->service(0);
  EXPECT_EQ(s->full_name(), "tessaron.browser.v1.BrowserService");
  // In declaration order as well; gRPC addresses a method by its name, so a rename breaks callers
  // while a move does not.
  const std::vector<std::string> want = {"ListSources",
                                         "ConnectSource",
                                         "RevokeSource",
                                         "CurrentSources",
                                         "ReplaceSource",
                                         "NextCommand",
                                         "CompleteCommand",
                                         "Collect",
                                         "SummarizeCollection",
                                         "PlanPublicWorkflow",
                                         "PlanResearch",
                                         "Research",
                                         "CheckStoredSourceAccess"};
  ASSERT_EQ(s->method_count(), 13);
  EXPECT_EQ(testing::MethodCensus(s), want);  // bare names: every method is unary
  // Options whose schema is not linked in are kept as unknown fields, and ByteSizeLong counts
  // those too, so an unregistered option would also fail this check.
  for (int i = 0; i < s->method_count(); ++i) {
    const pb::MethodDescriptor* m = s->method(i);
    // No google.api.http rule, nor any other option.
    EXPECT_EQ(m->options().ByteSizeLong(), 0u) << m->name();
  }
}

// The listed values end at 3. Proto3 enums are open, so 7 is neither dropped nor mapped to the
// unspecified value on parsing, and a receiver has to expect numbers without a name.
TEST(BrowserSchema, EnumNumbersOutsideTheTableSurviveTheWire) {
  browser::v1::CheckStoredSourceAccessRequest req;
  req.set_use(static_cast<browser::v1::StoredSourceUse>(7));
  browser::v1::CheckStoredSourceAccessRequest back;
  ASSERT_TRUE(back.ParseFromString(req.SerializeAsString()));
  EXPECT_EQ(static_cast<int>(back.use()), 7);
}

}  // namespace
}  // namespace tessaron::browserapi
