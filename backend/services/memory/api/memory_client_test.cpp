/*
 * Tests the desktop's memory rules, first through a gRPC call and then directly. FakeMemory
 * answers behind a FakeBackend, and Attention makes the call and hands the answer to one of the
 * two counting functions. The remaining tests need no server: they check write results, text rules
 * and the shape of the schema.
 */
#include "backend/services/memory/api/memory_client.h"

#include <gtest/gtest.h>

#include "testing/fake_backend/fake_backend.h"

namespace tessaron::memory {
namespace {

// Answers ListMemoryProposals with a scripted status or list.
class FakeMemory : public v1::MemoryService::Service {
 public:
  // While this is OK the list is sent; any other value is returned without it. The test changes it
  // between calls.
  grpc::Status status = grpc::Status::OK;
  v1::ListMemoryProposalsResponse list;
  // Starts as a value Attention does not send, so finding PENDING here later proves that the
  // request's filter arrived.
  v1::MemoryProposalStatus asked = v1::MEMORY_PROPOSAL_STATUS_UNSPECIFIED;

  grpc::Status ListMemoryProposals(grpc::ServerContext*, const v1::ListMemoryProposalsRequest* req,
                                   v1::ListMemoryProposalsResponse* resp) override {
    // Recorded before the scripted failure is returned, so a refused call leaves its trace too.
    asked = req->status();
    if (!status.ok()) return status;
    *resp = list;
    return grpc::Status::OK;
  }
};

core::Result<int64_t> Attention(MemoryServiceClient& client) {
  // A ClientContext serves one call only, so each run makes a new one.
  grpc::ClientContext ctx;
  v1::ListMemoryProposalsRequest req;
  req.set_status(v1::MEMORY_PROPOSAL_STATUS_PENDING);
  v1::ListMemoryProposalsResponse resp;
  grpc::Status st = client.ListMemoryProposals(&ctx, req, &resp);
  // The list is read only after success; a failed call is judged by its status alone.
  if (!st.ok()) return WaitingApprovalsFromStatus(st);
  return CountWaitingApprovals(resp);
}

TEST(MemoryClientTest, AttentionCountOverTheWire) {
  // AddService gets only a pointer, so svc is declared before backend and is destroyed after it.
  FakeMemory svc;
  for (auto s : {v1::MEMORY_PROPOSAL_STATUS_PENDING, v1::MEMORY_PROPOSAL_STATUS_UNSPECIFIED,
                 v1::MEMORY_PROPOSAL_STATUS_APPROVED, v1::MEMORY_PROPOSAL_STATUS_REJECTED,
                 v1::MEMORY_PROPOSAL_STATUS_PENDING}) {
    svc.list.add_memory_proposals()->set_status(s);
  }
  testing::FakeBackend backend;
  backend.AddService(&svc);
  ASSERT_FALSE(backend.Start());
  auto client = NewMemoryServiceClient(backend.Dial());

  auto n = Attention(*client);
  ASSERT_TRUE(n.ok());
  // Of the five proposals two are pending and one is unspecified, which makes 3; the approved and
  // the rejected one don't count.
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(svc.asked, v1::MEMORY_PROPOSAL_STATUS_PENDING);
  EXPECT_EQ(backend.methods().back(), "/tessaron.memory.v1.MemoryService/ListMemoryProposals");

  struct Case {
    grpc::StatusCode code;
    bool counts_zero;
  } cases[] = {
      {grpc::StatusCode::PERMISSION_DENIED, true}, {grpc::StatusCode::FAILED_PRECONDITION, true},
      {grpc::StatusCode::UNIMPLEMENTED, true},     {grpc::StatusCode::UNAVAILABLE, false},
      {grpc::StatusCode::INTERNAL, false},
  };
  // The list still holds its five proposals, so an answer of 0 can only come from the status.
  for (const auto& c : cases) {
    svc.status = grpc::Status(c.code, "scripted");
    auto r = Attention(*client);
    EXPECT_EQ(r.ok(), c.counts_zero) << c.code;
    if (r.ok()) {
      EXPECT_EQ(*r, 0);
    }
  }
}

TEST(MemoryClientTest, WriteResults) {
  v1::PutBriefResponse neither, brief, proposal, both;
  // Calling mutable_brief() marks the field as present even though the brief stays empty, and
  // presence is what the check looks at.
  brief.mutable_brief();
  proposal.mutable_memory_proposal();
  both.mutable_brief();
  both.mutable_memory_proposal();
  // core::Is looks through the wrapping, so this holds whichever detail the check added.
  EXPECT_TRUE(core::Is(CheckWriteResult(neither), ErrInvalidWriteResult));
  EXPECT_FALSE(CheckWriteResult(brief));
  EXPECT_FALSE(CheckWriteResult(proposal));
  EXPECT_TRUE(CheckWriteResult(both));
  v1::PutDataNoteResponse note;
  // A data note's write has no exception for an empty answer, unlike the delete below.
  EXPECT_TRUE(CheckWriteResult(note));
  note.mutable_data_note();
  EXPECT_FALSE(CheckWriteResult(note));
  // An applied delete answers empty; a pending removal carries the proposal.
  v1::DeleteDataNoteResponse del;
  EXPECT_FALSE(CheckWriteResult(del));
  del.mutable_memory_proposal();
  EXPECT_FALSE(CheckWriteResult(del));
}

TEST(MemoryRulesTest, Table) {
  EXPECT_TRUE(IsWriteConflict("brief VERSION mismatch"));
  EXPECT_TRUE(IsWriteConflict("Memory changed since you loaded it"));
  EXPECT_FALSE(IsWriteConflict("permission denied"));

  // The line break at the end of the existing text is trimmed with the blanks, so exactly one
  // separates the two rules.
  EXPECT_EQ(AppendedBriefText("  existing rules \n", "new rule"), "existing rules\nnew rule");
  EXPECT_EQ(AppendedBriefText("   ", "only"), "only");

  EXPECT_EQ(BriefFieldCap(v1::BRIEF_SCOPE_COMPANY, "rules"), 2000);
  EXPECT_EQ(BriefFieldCap(v1::BRIEF_SCOPE_TEAM, "rules"), 1500);
  EXPECT_EQ(BriefFieldCap(v1::BRIEF_SCOPE_USER, "job"), 500);
  // "rules" is a company and team key; in the user scope it is unknown and has no cap.
  EXPECT_EQ(BriefFieldCap(v1::BRIEF_SCOPE_USER, "rules"), 0);

  v1::MemoryProposal p;
  EXPECT_FALSE(ConcernsDataNote(p));
  // The delete flag alone is enough, with no id, target or text set.
  p.set_data_note_delete(true);
  EXPECT_TRUE(ConcernsDataNote(p));

  EXPECT_EQ(DataNoteColumnLabel(R"(["orders","total"])"), "orders \u203A total");
  EXPECT_EQ(DataNoteColumnLabel("revenue"), "revenue");
  // Valid JSON that is not a list of names also comes back untouched: numbers here, an empty array
  // below.
  EXPECT_EQ(DataNoteColumnLabel("[1,2]"), "[1,2]");
  EXPECT_EQ(DataNoteColumnLabel("[]"), "[]");
}

TEST(MemorySchemaTest, Census) {
  const auto* file = v1::Brief::descriptor()->file();
  EXPECT_EQ(file->package(), "tessaron.memory.v1");
  // These counts cover top-level declarations; nested messages and enums are not included.
  EXPECT_EQ(file->message_type_count(), 36);
  EXPECT_EQ(file->enum_type_count(), 6);
  ASSERT_EQ(file->service_count(), 1);
  const auto* svc = file->service(0);
  std::vector<std::string> names;
  for (int i = 0; i < svc->method_count(); ++i) {
    // Either direction of streaming fails, so each method has to be a plain request and answer.
    EXPECT_FALSE(svc->method(i)->client_streaming() || svc->method(i)->server_streaming());
    names.push_back(svc->method(i)->name());
  }
  // Vectors compare in order, so this fixes the methods' declaration order too.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "ListBriefs", "GetBrief", "PutBrief", "ListBriefRevisions", "RestoreBriefRevision",
                "ListMemoryProposals", "DecideMemoryProposal", "ListDataNotes", "PutDataNote",
                "DeleteDataNote", "GetMemoryContext", "MarkDataNotesNeedReview",
                "EnqueueCompanyBriefDraft", "ApplyCompanyBriefDraft"}));
}

}  // namespace
}  // namespace tessaron::memory
