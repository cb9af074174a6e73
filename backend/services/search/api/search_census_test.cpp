/*
 * Checks the search schema through its descriptors, without running a service. One test pins
 * declaration counts and the HTTP mapping of each method; the other pins field presence, packed
 * encoding and the zero value of the file-level enums. An intended schema change has to be made in
 * these expectations too.
 */
#include <gtest/gtest.h>

#include "backend/services/search/api/search.pb.h"
#include "google/api/annotations.pb.h"

namespace tessaron::search {
namespace {

namespace pb = google::protobuf;

TEST(SearchSchemaTest, Census) {
  const pb::FileDescriptor* file = tessaron::search::v1::QueryRequest::descriptor()->file();
  EXPECT_EQ(file->package(), "tessaron.search.v1");
  EXPECT_EQ(file->enum_type_count(), 3);
  EXPECT_EQ(file->message_type_count(), 21);
  ASSERT_EQ(file->service_count(), 1);
  const pb::ServiceDescriptor* svc = file->service(0);
  EXPECT_EQ(svc->name(), "SearchService");

  // Rows follow the order in which the service declares its methods, since the loop pairs them by
  // index.
  struct Route {
    std::string method, verb, path;
  } want[] = {
      {"Query", "post", "/v1/search/query"},
      {"OpenContext", "post", "/v1/search/open"},
      {"Timeline", "post", "/v1/search/timeline"},
      {"UpsertDocuments", "post", "/v1/search/documents:upsert"},
      {"TombstoneDocuments", "post", "/v1/search/documents:tombstone"},
      {"GetSourceFreshness", "get", "/v1/search/sources"},
  };
  // Stops the test before the loop could index past the six rows above.
  ASSERT_EQ(svc->method_count(), 6);
  for (int i = 0; i < svc->method_count(); ++i) {
    const pb::MethodDescriptor* m = svc->method(i);
    EXPECT_EQ(m->name(), want[i].method);
    EXPECT_FALSE(m->client_streaming() || m->server_streaming());
    // A method without the annotation yields a default rule, whose empty path then fails the
    // comparison.
    const auto& rule = m->options().GetExtension(google::api::http);
    std::string path = want[i].verb == "get" ? rule.get() : rule.post();
    EXPECT_EQ(path, want[i].path) << m->name();
    // A body of "*" maps the request message to the HTTP body; a GET must leave it empty.
    EXPECT_EQ(rule.body(), want[i].verb == "get" ? "" : "*") << m->name();
  }
}

TEST(SearchSchemaTest, OptionalPresenceAndPackedKinds) {
  const pb::Descriptor* q = tessaron::search::v1::QueryRequest::descriptor();
  // Presence tells an unset flag from an explicit false, which historical_mode cannot do.
  EXPECT_TRUE(q->FindFieldByName("include_attachments")->has_presence());
  EXPECT_FALSE(q->FindFieldByName("historical_mode")->has_presence());
  EXPECT_TRUE(q->FindFieldByName("doc_kinds")->is_packed());
  EXPECT_TRUE(
      tessaron::search::v1::ChunkInput::descriptor()->FindFieldByName("embedding")->is_packed());
  // Every enumeration opens with its UNSPECIFIED zero.
  const pb::FileDescriptor* file = q->file();
  for (int i = 0; i < file->enum_type_count(); ++i) {
    const pb::EnumValueDescriptor* zero = file->enum_type(i)->FindValueByNumber(0);
    ASSERT_NE(zero, nullptr);
    EXPECT_NE(zero->name().find("_UNSPECIFIED"), std::string::npos);
  }
}

}  // namespace
}  // namespace tessaron::search
