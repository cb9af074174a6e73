// The assistant schema as the backend and the desktop both rely on it: every message with its
// fields in number order, the enums, the methods with their streaming flags, and presence of
// the optional catalogue members.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backend/services/assistant/api/assistant.pb.h"
#include "backend/services/assistant/api/client.h"

namespace tessaron::assistantv1 {
namespace {

using google::protobuf::FieldDescriptor;

// Any message of the schema leads to its file descriptor. Protobuf owns it for the life of the
// program, so callers must not delete it.
const google::protobuf::FileDescriptor* File() { return pb::Ask::descriptor()->file(); }

// Each message's fields in number order, numbered from 1 without gaps; "*" marks repeated,
// "?" marks an optional member with presence.
const std::vector<std::pair<std::string, std::string>> kMessages = {
    {"Ask",
     "conversation_id request_id message page document_id visible_text tool_protocol_version "
     "refresh_data workflow_id workflow_revision step_id relay_streaming browser_research "
     "browser_start_url browser_source_id"},
    {"ChatViaTunnelRequest", "ask inference_response inference_status"},
    {"ChatViaTunnelResponse", "inference_request organization_id reply progress"},
    {"Reply",
     "intent message feedback_delivered page document_id queries* suggestion brief "
     "proposed_artifact_id measurements* builder_message operation_results_json tool "
     "browser_workflow_proposal memory_action"},
    {"MemoryAction", "outcome scope scope_id field text reason version owner_label"},
    {"ChatTool", "kind args_json"},
    {"BrowserWorkflowProposal", "source_id definition_json model id origin generic"},
    {"QueryEvidence", "dataset_id query_id computed_at stale document_id saved_version"},
    {"StreamEvent", "thinking_delta text_delta text_reset step"},
    {"StreamStep", "id name label state"},
    {"InferenceHeartbeat", "elapsed_ms"},
    {"ChatRequest", "ask"},
    {"ChatResponse", "heartbeat reply stream"},
    {"AskHuddleBriefRequest", "conversation_id huddle_id question"},
    {"AskHuddleBriefResponse", "heartbeat reply"},
    {"PrepareReplyViaTunnelRequest", "ask run_id inference_response inference_status"},
    {"PrepareReplyViaTunnelResponse", "inference_request organization_id run"},
    {"PrepareReplyRequest", "ask run_id"},
    {"PrepareReplyResponse", "heartbeat run"},
    {"ListTurnsRequest", "conversation_id"},
    {"Turn", "request_id message reply document_id created_at replied_at rating"},
    {"ListTurnsResponse", "turns*"},
    {"TruncateConversationRequest", "conversation_id request_id"},
    {"TruncateConversationResponse", "hidden"},
    {"RateTurnRequest", "conversation_id request_id rating note"},
    {"RateTurnResponse", ""},
    {"ListAllTurnRatingsRequest", "page_size page_token since until rating"},
    {"CompanyTurnRating",
     "company_id company_name subject_id request_id conversation_id rating rated_at"},
    {"ListAllTurnRatingsResponse", "ratings* next_page_token"},
    {"ReviewDraft", "recipients* subject body"},
    {"ReviewRun",
     "id task_id workflow_revision conversation_id request_id message state revision draft "
     "draft_digest evidence created_at updated_at decided_at decided_by can_resume exhausted "
     "resume_after"},
    {"ListReviewRunsRequest", "conversation_id pending_only limit offset"},
    {"ListReviewRunsResponse", "runs*"},
    {"GetReviewRunRequest", "id"},
    {"GetReviewRunResponse", "run"},
    {"DecideReviewTaskRequest", "task_id request_id expected_revision draft_digest decision"},
    {"DecideReviewTaskResponse", "run"},
    {"ExecuteOperationRequest", "name arguments_json"},
    {"ExecuteOperationResponse", "result_json queries*"},
    {"WorkItemReference", "kind id"},
    {"ConversationMetadata", "conversation_id title pinned archived version updated_at work_item"},
    {"ListConversationsRequest", "include_archived limit page_token work_item"},
    {"ListConversationsResponse", "conversations* next_page_token"},
    {"SaveConversationMetadataRequest",
     "conversation_id request_id expected_version title? pinned? archived? work_item"},
    {"SaveConversationMetadataResponse", "conversation"},
};

// Rebuilds the default JSON name protobuf derives from a field name: each underscore is dropped
// and the next letter is raised, so tool_protocol_version becomes toolProtocolVersion. A field
// given its own json_name in the schema would fail the comparison.
std::string LowerCamel(const std::string& name) {
  std::string out;
  bool up = false;
  for (char c : name) {
    if (c == '_') {
      up = true;
    } else {
      // toupper returns an int, hence the cast, without which the two branches would have
      // different types.
      out += up ? static_cast<char>(toupper(c)) : c;
      up = false;
    }
  }
  return out;
}

TEST(AssistantSchema, FileAndMessages) {
  const auto* file = File();
  EXPECT_EQ(file->package(), "tessaron.assistant.v1");
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
  // The count is asserted before dependency(0) is read. It also keeps further imports out of the
  // schema.
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(), "google/protobuf/timestamp.proto");
  // The two counts work together: this one fails when the schema gains a message, the next when
  // the table does. A new message therefore needs a table entry and both numbers raised.
  EXPECT_EQ(file->message_type_count(), 45);
  EXPECT_EQ(kMessages.size(), 45u);

  for (const auto& [name, fields] : kMessages) {
    // Adds the message's name to any failure in this round, as most checks below do not print it.
    SCOPED_TRACE(name);
    const auto* m = file->FindMessageTypeByName(name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->nested_type_count(), 0);
    // Splits the list at white space, so lists spread over several string literals need a space at
    // each join. An empty list, as for RateTurnResponse, gives no words and so expects a message
    // without fields.
    std::istringstream in(fields);
    std::vector<std::string> want;
    for (std::string f; in >> f;) want.push_back(f);
    // Must hold before the loop, which uses the table's length to index the message's fields.
    ASSERT_EQ(m->field_count(), static_cast<int>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
      std::string fname = want[i];
      // The mark is the last character and is taken off before names are compared. back() is valid
      // because >> never yields an empty word.
      bool repeated = fname.back() == '*';
      bool optional = fname.back() == '?';
      if (repeated || optional) fname.pop_back();
      // field(i) follows the order of declaration, so name and number together show that the
      // fields are declared in number order. Index 0 has number 1, and a gap or a swapped pair
      // fails here.
      const FieldDescriptor* f = m->field(static_cast<int>(i));
      EXPECT_EQ(f->name(), fname);
      EXPECT_EQ(f->number(), static_cast<int>(i) + 1) << fname;
      EXPECT_EQ(f->is_repeated(), repeated) << fname;
      // True only where the schema writes the keyword, so a field that gains or loses "optional"
      // is noticed even if its name and number stay the same.
      EXPECT_EQ(f->has_optional_keyword(), optional) << fname;
      EXPECT_EQ(f->json_name(), LowerCamel(fname));
    }
  }
}

TEST(AssistantSchema, OneofsAndTypes) {
  // Only the three server-stream responses have a oneof; the relay messages have none.
  for (const char* name : {"ChatResponse", "AskHuddleBriefResponse", "PrepareReplyResponse"}) {
    const auto* m = File()->FindMessageTypeByName(name);
    // Counts only oneofs written in the schema, not the ones protobuf makes up for optional
    // fields.
    ASSERT_EQ(m->real_oneof_decl_count(), 1) << name;
    EXPECT_EQ(m->oneof_decl(0)->name(), "event");
    // Equal counts mean that every field of the message sits in the oneof, so a response carries
    // at most one of them.
    EXPECT_EQ(m->oneof_decl(0)->field_count(), m->field_count());
  }
  for (const char* name : {"ChatViaTunnelRequest", "ChatViaTunnelResponse",
                           "PrepareReplyViaTunnelRequest", "PrepareReplyViaTunnelResponse"}) {
    // This count does include the ones made up for optional fields, so relay messages may not have
    // those either.
    EXPECT_EQ(File()->FindMessageTypeByName(name)->oneof_decl_count(), 0) << name;
  }
  // Protobuf wraps each proto3 optional field in a oneof of its own, named after the field with a
  // leading underscore. Three optional members therefore give three, in the order of the fields.
  const auto* save = pb::SaveConversationMetadataRequest::descriptor();
  ASSERT_EQ(save->oneof_decl_count(), 3);
  EXPECT_EQ(save->oneof_decl(0)->name(), "_title");
  EXPECT_EQ(save->oneof_decl(1)->name(), "_pinned");
  EXPECT_EQ(save->oneof_decl(2)->name(), "_archived");

  // Types the wire form depends on.
  struct Case {
    const char* message;
    const char* field;
    FieldDescriptor::Type type;
    // Short name of the expected message, or empty when there is none to compare. Enum rows leave
    // it empty too, so only their kind of type is checked.
    const char* message_type;
  };
  // Two fields share a name but not a type: workflow_revision is an int64 in Ask and a string in
  // ReviewRun. Changing a type listed here can break peers that still use the old one, even though
  // name and number stay the same.
  const Case cases[] = {
      {"Ask", "tool_protocol_version", FieldDescriptor::TYPE_UINT32, ""},
      {"Ask", "workflow_revision", FieldDescriptor::TYPE_INT64, ""},
      {"ChatViaTunnelRequest", "inference_response", FieldDescriptor::TYPE_BYTES, ""},
      {"ChatViaTunnelRequest", "inference_status", FieldDescriptor::TYPE_INT32, ""},
      {"ChatViaTunnelResponse", "inference_request", FieldDescriptor::TYPE_BYTES, ""},
      {"ChatViaTunnelResponse", "progress", FieldDescriptor::TYPE_MESSAGE, "StreamEvent"},
      {"PrepareReplyViaTunnelResponse", "run", FieldDescriptor::TYPE_MESSAGE, "ReviewRun"},
      {"QueryEvidence", "computed_at", FieldDescriptor::TYPE_MESSAGE, "Timestamp"},
      {"ReviewRun", "workflow_revision", FieldDescriptor::TYPE_STRING, ""},
      {"ReviewRun", "evidence", FieldDescriptor::TYPE_MESSAGE, "QueryEvidence"},
      {"TruncateConversationResponse", "hidden", FieldDescriptor::TYPE_INT32, ""},
      {"DecideReviewTaskRequest", "decision", FieldDescriptor::TYPE_ENUM, ""},
      {"WorkItemReference", "kind", FieldDescriptor::TYPE_ENUM, ""},
      {"InferenceHeartbeat", "elapsed_ms", FieldDescriptor::TYPE_INT64, ""},
  };
  for (const Case& c : cases) {
    // The message lookup is used at once, so a row must name a message that exists; a wrong field
    // name is caught by the assertion below.
    const auto* f = File()->FindMessageTypeByName(c.message)->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr) << c.message << "." << c.field;
    EXPECT_EQ(f->type(), c.type) << c.message << "." << c.field;
    // message_type() is null for a field that holds no message, so it may be read only for rows
    // that name one. name() leaves out the package, which is why Timestamp is enough.
    if (*c.message_type) {
      EXPECT_EQ(f->message_type()->name(), c.message_type);
    }
  }
}

TEST(AssistantSchema, Enums) {
  ASSERT_EQ(File()->enum_type_count(), 2);
  const auto* decision = pb::ReviewDecision_descriptor();
  // The count comes first, because looking up a number that has no value gives null. Numbers are
  // what travels on the wire, so each name is tied to its own.
  ASSERT_EQ(decision->value_count(), 3);
  EXPECT_EQ(decision->FindValueByNumber(0)->name(), "REVIEW_DECISION_UNSPECIFIED");
  EXPECT_EQ(decision->FindValueByNumber(1)->name(), "REVIEW_DECISION_APPROVE");
  EXPECT_EQ(decision->FindValueByNumber(2)->name(), "REVIEW_DECISION_REJECT");
  const auto* kind = pb::WorkItemKind_descriptor();
  ASSERT_EQ(kind->value_count(), 4);
  // The position in the array is the expected number, so WORK_ITEM_KIND_RUN must be 3.
  const char* kinds[] = {"WORK_ITEM_KIND_UNSPECIFIED", "WORK_ITEM_KIND_TASK",
                         "WORK_ITEM_KIND_WORKFLOW", "WORK_ITEM_KIND_RUN"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kind->FindValueByNumber(i)->name(), kinds[i]);
  pb::WorkItemKind parsed;
  // Values can be read from their full name. The assertion matters because parsed has no value
  // until the call succeeds.
  ASSERT_TRUE(pb::WorkItemKind_Parse("WORK_ITEM_KIND_RUN", &parsed));
  EXPECT_EQ(parsed, pb::WORK_ITEM_KIND_RUN);
}

// Methods are compared by position, so a new one must enter the table at the place where the
// schema declares it.
TEST(AssistantSchema, MethodsInOrder) {
  ASSERT_EQ(File()->service_count(), 1);
  const auto* svc = File()->service(0);
  EXPECT_EQ(svc->full_name(), "tessaron.assistant.v1.AssistantService");
  struct M {
    const char* name;
    bool client_streaming;
    bool server_streaming;
  };
  // The two ViaTunnel methods stream both ways, Chat, PrepareReply and AskHuddleBrief stream only
  // from the server, and the other ten are plain calls. Changing a flag changes the signatures of
  // the generated client and server code.
  const M want[] = {
      {"ChatViaTunnel", true, true},
      {"ExecuteOperation", false, false},
      {"ListTurns", false, false},
      {"ListConversations", false, false},
      {"SaveConversationMetadata", false, false},
      {"TruncateConversation", false, false},
      {"RateTurn", false, false},
      {"ListAllTurnRatings", false, false},
      {"PrepareReplyViaTunnel", true, true},
      {"ListReviewRuns", false, false},
      {"GetReviewRun", false, false},
      {"DecideReviewTask", false, false},
      {"Chat", false, true},
      {"PrepareReply", false, true},
      {"AskHuddleBrief", false, true},
  };
  // Keeps method(i) within range below. The number is also the length of the table, so it must be
  // raised in both places when a method is added.
  ASSERT_EQ(svc->method_count(), 15);
  for (int i = 0; i < 15; ++i) {
    const auto* m = svc->method(i);
    EXPECT_EQ(m->name(), want[i].name);
    EXPECT_EQ(m->client_streaming(), want[i].client_streaming) << m->name();
    EXPECT_EQ(m->server_streaming(), want[i].server_streaming) << m->name();
    // Messages follow the method's name, and no method has an HTTP mapping.
    EXPECT_EQ(m->input_type()->name(), std::string(want[i].name) + "Request");
    EXPECT_EQ(m->output_type()->name(), std::string(want[i].name) + "Response");
    // Any option set on a method would take up bytes, so zero rules out an HTTP mapping and every
    // other option as well.
    EXPECT_EQ(m->options().ByteSizeLong(), 0u);
  }
}

// A plain proto3 field set to its default is not written and cannot be told from one never set.
// These members must keep the difference, as a save uses it to tell "set to false" from "leave
// alone".
TEST(AssistantSchema, OptionalPresenceSurvivesTheWireAndJson) {
  pb::SaveConversationMetadataRequest sent;
  sent.set_conversation_id("c1");
  sent.set_pinned(false);
  sent.set_title("");
  pb::SaveConversationMetadataRequest got;
  // A full trip through the wire form, so the checks below speak of what a receiver sees, not of
  // the message that was filled in.
  ASSERT_TRUE(got.ParseFromString(sent.SerializeAsString()));
  EXPECT_TRUE(got.has_pinned());
  EXPECT_FALSE(got.pinned());
  EXPECT_TRUE(got.has_title());
  EXPECT_FALSE(got.has_archived());

  std::string json;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(sent, &json).ok());
  // Fields come in the order of their numbers, so title precedes pinned although it was set later.
  // Both are printed despite holding default values because they have presence; expected_version
  // has none and is left out at 0.
  EXPECT_EQ(json, R"({"conversationId":"c1","title":"","pinned":false})");
  pb::SaveConversationMetadataRequest from_json;
  // Reading the JSON back keeps presence too: a member that is written counts as set even when
  // false, and one left out stays absent.
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(json, &from_json).ok());
  EXPECT_TRUE(from_json.has_pinned());
  EXPECT_FALSE(from_json.has_archived());
}

}  // namespace
}  // namespace tessaron::assistantv1
