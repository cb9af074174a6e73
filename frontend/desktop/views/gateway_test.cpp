// The gateway's roads against a scripted views backend on loopback: the unary table behind a
// backend without the stream, the stream's own failures, the inline limit, restarts and the
// fence, relayed model calls, time-outs, and the local actions.
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/grpccall/grpccall.h"
#include "backend/services/dashboards/api/v2/frames.h"
#include "core/format.h"
#include "frontend/desktop/views/views_test_support.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"

namespace tessaron::views {
namespace {

using testing::GatewayFixture;
using testing::RelayStream;
using testing::TransferStream;
namespace v2 = dashboards::v2;
using namespace std::chrono_literals;
// Matches the largest document chunk the stream accepts: the broken-stream test sends MiB + 1
// bytes in one frame and has it refused.
constexpr int64_t MiB = 1'048'576;

// Folds value and error sentence into one string so a single comparison covers either outcome. It
// does not tell which of the two it was; where that matters, tests check ok() or the status code.
std::string Text(const core::Result<std::string>& r) { return r.ok() ? *r : r.error().text(); }

// Decodes JSON the way a caller's request arrives. A decoding failure is recorded without stopping
// the test, since a fatal assertion cannot be used in a function that returns a value; the caller
// then goes on with an empty request.
ViewsRequest Request(const std::string& json) {
  auto r = DecodeViewsRequest(json);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? *r : ViewsRequest();
}

// The smallest request most tests need: an action and the id d-1, with the other fields left at
// their defaults. Tests add to the result what their case turns on.
ViewsRequest Action(const std::string& action) {
  ViewsRequest r;
  r.Action = action;
  r.ID = "d-1";
  return r;
}

// Builds the busy status with its delay where a gRPC client looks for it: a RetryInfo packed into
// a google.rpc.Status, serialised into the binary error details. The inner code and message repeat
// the outer ones, so both views of the status agree.
grpc::Status RetryLater(int seconds) {
  google::rpc::RetryInfo info;
  info.mutable_retry_delay()->set_seconds(seconds);
  google::rpc::Status detail;
  detail.set_code(grpc::StatusCode::RESOURCE_EXHAUSTED);
  detail.set_message("busy");
  detail.add_details()->PackFrom(info);
  return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "busy", detail.SerializeAsString());
}

using GatewayTest = GatewayFixture;

// No transfer handler is scripted here, so actions that prefer the stream have to fall back. Each
// row checks both directions of the table: which fields go into the unary request and how the
// typed reply becomes the JSON that Views returns.
TEST_F(GatewayTest, ABackendWithoutTheStreamIsServedByTheUnaryTable) {
  // One request fills the fields for all rows at once. A row therefore fails if its action forgets
  // a field, and also if it sends one that its table entry does not list.
  const std::string all = R"({"id":"d-1","request_id":"r-1","surface":"views","kind":"dashboard",
    "title":"Sales","content":{"blocks":[]},"expected_version":3,"save":true,"folder_id":"f-1",
    "message":"Looks good","sharing":{"mode":"team"},"enabled":true,"cadence":"daily",
    "timezone":"Europe/Berlin","notify":true,"email":"a@b.c","role":"viewer",
    "invitation_id":"i-1","source_id":"s-1","source_version":2,"trashed":true,"pinned":true,
    "refresh":true,"saved":true,"preview_only":true,"preserve_workbook":true,
    "apply_changes":true})";
  struct Case {
    const char* action;
    const char* method;
    const char* request;  // the request message's text form: every field the table lists
    // An empty text is an empty reply message, which several actions turn into "{}".
    const char* reply;
    const char* value;
  };
  // Escaped twice: the raw string keeps the backslashes, and the protobuf text parser removes
  // them, so document_json holds {"id":"d-1"}.
  const char* doc = R"(document_json: "{\"id\":\"d-1\"}")";
  const char* docValue = R"({"id":"d-1"})";
  const char* ask = R"(id: "d-1" request_id: "r-1")";
  (void)ask;
  // Request fields do not always keep their names on the wire: the folder action sends title as
  // name, comment sends message as text, and put sends content as content_json. Reply fields can
  // also be dropped, as cleanup_pending is for delete-document, whose value is "{}".
  const std::vector<Case> cases = {
      {"get", "GetDocument", R"(id: "d-1")", doc, docValue},
      {"metadata", "GetDocument", R"(id: "d-1" metadata_only: true)", doc, docValue},
      {"put", "PutDocument",
       R"(id: "d-1" request_id: "r-1" surface: "views" kind: "dashboard" title: "Sales"
          content_json: "{\"blocks\":[]}" expected_version: 3 save: true folder_id: "f-1")",
       doc, docValue},
      {"data", "GetDocumentData", R"(id: "d-1" refresh: true saved: true)",
       R"(results_json: "[1]")", "[1]"},
      {"move", "MoveDocument", R"(id: "d-1" request_id: "r-1" folder_id: "f-1")", "", "{}"},
      {"trash", "SetDocumentTrash",
       R"(id: "d-1" request_id: "r-1" expected_version: 3 trashed: true)", "version: 9",
       R"({"version":9})"},
      {"rename", "RenameDocument",
       R"(id: "d-1" request_id: "r-1" title: "Sales" expected_version: 3)", "", "{}"},
      {"revert", "RevertDocument", R"(id: "d-1" request_id: "r-1" expected_version: 3)", doc,
       docValue},
      {"folder", "PutFolder",
       R"(id: "d-1" request_id: "r-1" surface: "views" name: "Sales" expected_version: 3)",
       R"(folder_json: "{\"id\":\"f-1\"}")", R"({"id":"f-1"})"},
      {"invite", "InviteDashboard",
       R"(id: "d-1" request_id: "r-1" expected_version: 3 email: "a@b.c" role: "viewer")", doc,
       docValue},
      {"library", "ListLibrary", R"(surface: "views")", R"(library_json: "{\"documents\":[]}")",
       R"({"documents":[]})"},
      {"preview", "PreviewDocument", R"(id: "d-1")", R"(preview_json: "{}")", "{}"},
      {"sharing", "SetSharing",
       R"(id: "d-1" request_id: "r-1" expected_version: 3 sharing_json: "{\"mode\":\"team\"}")",
       doc, docValue},
      {"comment", "AddComment", R"(id: "d-1" request_id: "r-1" text: "Looks good")", doc, docValue},
      {"history", "ListHistory", R"(id: "d-1")", R"(history_json: "[]")", "[]"},
      {"home-pin", "SetHomePin", R"(id: "d-1" request_id: "r-1" pinned: true)", "", "{}"},
      {"schedule", "SetSchedule",
       R"(id: "d-1" request_id: "r-1" expected_version: 3 enabled: true cadence: "daily"
          timezone: "Europe/Berlin" notify: true)",
       doc, docValue},
      {"attach-file", "AttachFile",
       R"(id: "d-1" request_id: "r-1" source_id: "s-1" source_version: 2 expected_version: 3)", doc,
       docValue},
      {"invitations", "ListDashboardInvitations", R"(id: "d-1")", "", "{}"},
      {"company-home", "SetCompanyHome", R"(id: "d-1" request_id: "r-1")", "", "{}"},
      {"home-library", "ListHome", "", R"(home_json: "{\"pins\":[]}")", R"({"pins":[]})"},
      {"trash-folder", "SetFolderTrash",
       R"(id: "d-1" request_id: "r-1" expected_version: 3 trashed: true)", "version: 12",
       R"({"version":12})"},
      {"run-file-work", "RunFileWork",
       R"(id: "d-1" request_id: "r-1" source_id: "s-1" source_version: 2 expected_version: 3)", doc,
       docValue},
      {"trash-library", "ListTrash", "", R"(library_json: "{}")", "{}"},
      {"delete-folder", "DeleteFolder",
       R"(id: "d-1" request_id: "r-1" surface: "views" expected_version: 3)", "", "{}"},
      {"file-versions", "ListFileVersions", R"(id: "d-1")", R"(versions_json: "[]")", "[]"},
      {"folder-sharing", "SetFolderSharing",
       R"(id: "d-1" surface: "views" request_id: "r-1" expected_version: 3
          sharing_json: "{\"mode\":\"team\"}")",
       R"(folder_json: "{\"id\":\"f-1\"}")", R"({"id":"f-1"})"},
      {"delete-document", "DeleteDocument", R"(id: "d-1" expected_version: 3 request_id: "r-1")",
       "cleanup_pending: true", "{}"},
      {"create-from-file", "CreateViewFromFile",
       R"(id: "d-1" request_id: "r-1" source_id: "s-1" source_version: 2 title: "Sales"
          surface: "views" preserve_workbook: true)",
       doc, docValue},
      {"cancel-invitation", "CancelDashboardInvitation", R"(id: "d-1" invitation_id: "i-1")", "",
       "{}"},
      {"refresh-file-view", "RefreshFileView",
       R"(id: "d-1" request_id: "r-1" source_id: "s-1" source_version: 2 expected_version: 3
          preview_only: true)",
       doc, docValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Forgets the previous row's call, so the size check below proves that this action made
    // exactly one unary call.
    views_.ClearSeen();
    views_.Reply(c.method, c.reply);
    ViewsRequest r = Request(all);
    r.Action = c.action;
    auto out = Views(MakeDeps(), r);
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_EQ(*out, c.value);
    std::vector<testing::SeenUnary> seen = views_.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    // New() on the recorded request gives an empty message of the same concrete type, so the
    // expected text can be parsed without naming the type in the table.
    std::unique_ptr<google::protobuf::Message> want(seen[0].request->New());
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.request, want.get()));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*want, *seen[0].request))
        << seen[0].request->ShortDebugString();
  }
  // The stream was asked first only for the stream's actions.
  size_t streams = 0;
  // backend_ is not cleared between rows, so this counts the stream attempts of the whole loop. An
  // action wrongly added to or taken from the stream's set changes the sum even though its unary
  // answer stays right.
  for (const std::string& m : backend_.methods()) {
    streams += m == "/tessaron.dashboards.v2.ViewsService/TransferDocument" ? 1 : 0;
  }
  EXPECT_EQ(streams, 6u);  // get, put, revert, sharing, comment, schedule

  // Listed invitations keep their non-empty fields.
  views_.Reply("ListDashboardInvitations",
               R"(invitations { id: "i-1" email: "a@b.c" role: "viewer" })");
  EXPECT_EQ(*Views(MakeDeps(), Action("invitations")),
            R"({"invitations":[{"id":"i-1","email":"a@b.c","role":"viewer"}]})");
  // An action neither road knows.
  EXPECT_EQ(Text(Views(MakeDeps(), Action("frobnicate"))), kUnknownAction);
}

// These actions exist on the stream alone. Falling back must end in a sentence for the user,
// without a unary call and without using up what was staged.
TEST_F(GatewayTest, WithoutTheStreamImportsAndCompositionsHaveNoUnaryRoad) {
  std::string h = Stage("a.csv", "1,2\n");
  ViewsRequest import = Action("import-file");
  import.OriginalHandle = h;
  EXPECT_EQ(Text(Views(MakeDeps(), import)), kUnknownAction);
  // The failed import left its original for a retry.
  EXPECT_TRUE(leaseUpload(MakeDeps(), h, false).ok());

  ViewsRequest compose = Action("compose");
  // The same failure has two sentences, chosen by inferenceOrigin: the tunnel wording while it is
  // unset, the other once it is set.
  Deps d = MakeDeps();
  EXPECT_EQ(Text(Views(d, compose)), kComposeNeedsUpdateTunnel);
  d.inferenceOrigin = true;
  EXPECT_EQ(Text(Views(d, compose)), kComposeNeedsUpdate);
  EXPECT_TRUE(views_.Seen().empty());
}

// Malformed transfers are checked at two levels: transferDocument must give INTERNAL with the
// precise reason, while Views replaces that reason with the general kServiceFailed sentence.
TEST_F(GatewayTest, ABrokenStreamEndsWithItsOwnStatus) {
  // Builds one response frame. The document chunk, the inference request and the organisation are
  // separate fields, so a case can combine them in ways a well-formed stream would not.
  auto frame = [](std::string chunk, std::string request = "", std::string org = "") {
    v2::TransferDocumentResponse r;
    r.set_document_chunk(std::move(chunk));
    r.set_inference_request(std::move(request));
    r.set_inference_organization_id(std::move(org));
    return r;
  };
  struct Case {
    const char* name;
    std::vector<v2::TransferDocumentResponse> frames;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"no document byte", {}, "empty document transfer"},
      {"empty frame", {frame("{"), frame("")}, "invalid document transfer size"},
      {"chunk over a mebibyte",
       {frame(std::string(MiB + 1, ' '))},
       "invalid document transfer size"},
      {"model call on a document stream", {frame("", "{}", "org-1")}, "invalid inference transfer"},
      {"organisation alone", {frame("{", "", "org-1")}, "invalid inference transfer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler reads the client's side to its end, writes the case's frames and returns OK. The
    // INTERNAL status expected below therefore comes from the gateway's own checks on the frames,
    // not from the backend.
    views_.transfer = [&](grpc::ServerContext*, TransferStream* s) {
      v2::test::ReadAll(s);
      for (const auto& f : c.frames) s->Write(f);
      return grpc::Status::OK;
    };
    auto out = transferDocument(core::Context::Background(), MakeDeps(), Action("get"));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(grpccall::StatusCodeOf(out.error()), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(grpccall::StatusOf(out.error())->error_message(), c.text);
    EXPECT_EQ(Text(Views(MakeDeps(), Action("get"))), kServiceFailed);
  }
  // A document that is not JSON is an invalid response, not a broken stream.
  views_.transfer = [](grpc::ServerContext*, TransferStream* s) {
    v2::test::ReadAll(s);
    // The bytes arrive in a well-formed frame and the stream ends with OK; only the JSON stops
    // after the colon.
    v2::test::SendDocument(s, "{\"id\":");
    return grpc::Status::OK;
  };
  EXPECT_EQ(Text(Views(MakeDeps(), Action("get"))), kInvalidResponse);

  // A composition's broken relay: a frame without its inner frame, answers out of range.
  views_.relay = [](grpc::ServerContext*, RelayStream* s) {
    // The opening command is read before anything is answered. The response then written has no
    // inner frame set, which must be told apart from a frame that is present but empty.
    v2::ComposeDocumentViaTunnelRequest in;
    s->Read(&in);
    s->Write(v2::ComposeDocumentViaTunnelResponse());
    return grpc::Status::OK;
  };
  auto out = transferDocument(core::Context::Background(), MakeDeps(), Action("compose"));
  EXPECT_EQ(grpccall::StatusOf(out.error())->error_message(), "missing composition frame");
}

// Checks both sides of the limit. At 1 MiB a chunk, 488 full chunks carry 511,705,088 bytes and
// the last carries 294,912, together 512,000,000; with the command frame in front, 490 frames
// arrive.
TEST_F(GatewayTest, APutOfExactlyTheInlineLimitGoesIn489Chunks) {
  // Atomic because the handler runs on a server thread while the test reads the counters on its
  // own.
  std::atomic<int64_t> frames{0}, bytes{0}, last{0};
  views_.transfer = [&](grpc::ServerContext*, TransferStream* s) {
    v2::TransferDocumentRequest f;
    while (s->Read(&f)) {
      ++frames;
      bytes += static_cast<int64_t>(f.content_chunk().size());
      // The command frame has no content, so it counts as a frame but must not overwrite the size
      // of the last chunk.
      if (!f.content_chunk().empty()) last = static_cast<int64_t>(f.content_chunk().size());
    }
    v2::test::SendDocument(s, R"({"id":"d-1","kind":"dashboard"})");
    return grpc::Status::OK;
  };
  ViewsRequest put = Action("put");
  put.Content.assign(static_cast<size_t>(kMaxInlineContentBytes), ' ');
  // Quotes at both ends make the run of spaces one valid JSON string of exactly the limit, so the
  // size is the only thing under test.
  put.Content.front() = '"';
  put.Content.back() = '"';
  auto out = transferDocument(core::Context::Background(), MakeDeps(), put);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(frames.load(), 1 + 489);
  EXPECT_EQ(bytes.load(), kMaxInlineContentBytes);
  EXPECT_EQ(last.load(), 294'912);

  frames = 0;
  // A space after the closing quote is still valid JSON, so only the length, now one byte over,
  // can be the reason for the refusal.
  put.Content.push_back(' ');
  auto over = transferDocument(core::Context::Background(), MakeDeps(), put);
  EXPECT_EQ(grpccall::StatusCodeOf(over.error()), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(grpccall::StatusOf(over.error())->error_message(), kInlineContentTooLarge);
  // The size is checked before anything is sent: not even the command frame reached the backend.
  EXPECT_EQ(frames.load(), 0);
}

// A staged handle is accepted where content belongs, and not together with inline content. The
// refusals come first and leave the upload usable, because the same handle succeeds in the put
// that follows.
TEST_F(GatewayTest, StagedContentTravelsOnlyWithAPutOrAnImport) {
  std::vector<v2::TransferDocumentRequest> seen;
  views_.transfer = [&](grpc::ServerContext*, TransferStream* s) {
    seen = v2::test::ReadAll(s);
    v2::test::SendDocument(s, R"({"id":"d-1"})");
    return grpc::Status::OK;
  };
  // The wrapper adds 15 bytes to the mebibyte of x, which forces a second chunk: 1,048,576 bytes
  // and then 15.
  const std::string content = "{\"sheets\":[\"" + std::string(MiB, 'x') + "\"]}";
  std::string h = Stage("content.json", content, /*workbook=*/true);
  ViewsRequest get = Action("get");
  get.ContentUploadHandle = h;
  auto refused = transferDocument(core::Context::Background(), MakeDeps(), get);
  EXPECT_EQ(grpccall::StatusOf(refused.error())->error_message(), kInvalidStagedCommand);
  ViewsRequest both = Action("put");
  both.ContentUploadHandle = h;
  both.Content = "{}";
  EXPECT_FALSE(transferDocument(core::Context::Background(), MakeDeps(), both).ok());
  // Both refusals happened before a stream was opened far enough to run the handler.
  EXPECT_TRUE(seen.empty());

  ViewsRequest put = Action("put");
  put.ContentUploadHandle = h;
  ASSERT_TRUE(transferDocument(core::Context::Background(), MakeDeps(), put).ok());
  // The command frame and two content chunks; joined in order, the chunks must give back the
  // staged bytes unchanged.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].content_chunk() + seen[2].content_chunk(), content);
  EXPECT_EQ(originalUploadCount(&owner_), 0);  // the completed transfer discarded it

  // Nothing staged and nothing inline: the command alone.
  ASSERT_TRUE(transferDocument(core::Context::Background(), MakeDeps(), Action("put")).ok());
  // The handler replaces seen on each transfer, so this one frame belongs to the last put alone.
  EXPECT_EQ(seen.size(), 1u);
}

// Time here is the fixture's clock. The transfer sleeps on it in a second thread while the test
// moves it forward, so the wait between attempts can be checked to the millisecond.
TEST_F(GatewayTest, ABusyBackendIsAskedAgainAfterItsDelayUpToTheCap) {
  std::atomic<int> attempts{0};
  std::atomic<bool> always{false};
  views_.transfer = [&](grpc::ServerContext*, TransferStream* s) {
    v2::test::ReadAll(s);
    // The first attempt is refused with a two-second delay and the next succeeds, unless always is
    // set, in which case each attempt is refused.
    if (++attempts == 1 || always) return RetryLater(2);
    v2::test::SendDocument(s, "{}");
    return grpc::Status::OK;
  };
  // Starts as an error, so a transfer that never stored its result cannot pass for a success.
  core::Result<std::string> out = core::Error::New("not run");
  std::thread t(
      [&] { out = transferDocument(core::Context::Background(), MakeDeps(), Action("get")); });
  // Waits until the transfer is really asleep; otherwise the clock could be moved before there is
  // a wait for it to end.
  ASSERT_TRUE(clock_.WaitForSleeps(1));
  clock_.Advance(1999ms);  // the delay has not passed
  // A real pause that gives a retry sent too early time to reach the backend and be counted.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(attempts.load(), 1);
  clock_.Advance(1001ms);  // 3 s: the delay and the most the random extra adds
  // Joining also makes out safe to read, since the other thread writes it.
  t.join();
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(attempts.load(), 2);

  // A backend that keeps asking: let each wait pass; after the cap the status is the answer.
  attempts = 0;
  always = true;
  std::thread capped(
      [&] { out = transferDocument(core::Context::Background(), MakeDeps(), Action("get")); });
  for (int i = 1; i <= dashboards::v2::kMaxTransferRestarts; ++i) {
    // The count of sleeps goes on from the first half, which used one, so the i-th wait of this
    // transfer is sleep 1 + i. Advancing 3 s covers the 2 s delay and the largest random extra.
    ASSERT_TRUE(clock_.WaitForSleeps(1 + i));
    clock_.Advance(3s);
  }
  capped.join();
  // The cap counts restarts, not attempts: the first attempt comes on top, and the last refusal is
  // returned without another wait.
  EXPECT_EQ(attempts.load(), dashboards::v2::kMaxTransferRestarts + 1);
  EXPECT_EQ(grpccall::StatusCodeOf(out.error()), grpc::StatusCode::RESOURCE_EXHAUSTED);
}

// The clock is never advanced here, so the join can return only because pausing the fence ends the
// wait. A transfer already under way ends as CANCELLED, while one begun during the pause is
// refused as UNAVAILABLE.
TEST_F(GatewayTest, AnOrganisationSwitchDuringTheWaitCancelsTheTransfer) {
  views_.transfer = [&](grpc::ServerContext*, TransferStream* s) {
    v2::test::ReadAll(s);
    return RetryLater(2);
  };
  core::Result<std::string> out = core::Error::New("not run");
  std::thread t(
      [&] { out = transferDocument(core::Context::Background(), MakeDeps(), Action("get")); });
  ASSERT_TRUE(clock_.WaitForSleeps(1));
  fence_->pause();
  t.join();
  EXPECT_EQ(grpccall::StatusCodeOf(out.error()), grpc::StatusCode::CANCELLED);
  // While paused nothing starts.
  auto paused = transferDocument(core::Context::Background(), MakeDeps(), Action("get"));
  EXPECT_EQ(grpccall::StatusCodeOf(paused.error()), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(Text(Views(MakeDeps(), Action("get"))), kServiceFailed);
  fence_->resume();
}

// A scripted backend asks for model calls one at a time and waits for each answer before it goes
// on. The gateway runs each through exchange and must stop at four in one composition.
TEST_F(GatewayTest, ACompositionRelaysFourModelCallsAndRefusesAFifth) {
  std::atomic<int> wanted{4};
  views_.relay = [&](grpc::ServerContext*, RelayStream* s) {
    v2::ComposeDocumentViaTunnelRequest in;
    if (!s->Read(&in)) return grpc::Status::OK;
    for (int i = 0; i < wanted; ++i) {
      v2::ComposeDocumentViaTunnelResponse call;
      call.mutable_frame()->set_inference_request(R"({"model":"qwen3.8-27b",)"
                                                  R"("tessaron_data_policy":"internal_only"})");
      call.mutable_frame()->set_inference_organization_id("org-1");
      s->Write(call);
      // Takes the answer to the call just written. A failed read means the gateway has ended the
      // stream, as it does on the fifth request, and the handler then leaves without sending a
      // document.
      if (!s->Read(&in)) return grpc::Status::OK;
    }
    v2::ComposeDocumentViaTunnelResponse doc;
    doc.mutable_frame()->set_document_chunk(R"({"id":"d-1","kind":"dashboard"})");
    s->Write(doc);
    return grpc::Status::OK;
  };
  std::atomic<int> calls{0};
  Deps d = MakeDeps();
  d.exchange = [&](const core::Context& ctx, std::string_view) {
    ++calls;
    // The organisation named in the frame must reach the exchange through its context, since the
    // exchange gets no other argument that carries it.
    EXPECT_EQ(modelcall::InferenceOrganization(ctx), "org-1");
    return modelcall::ExchangeResult{R"({"choices":[]})", 200, core::Error()};
  };
  ViewsRequest compose = Action("compose");
  compose.Kind = "dashboard";
  compose.Message = "chart revenue by month";
  EXPECT_EQ(Text(Views(d, compose)), R"({"id":"d-1","kind":"dashboard"})");
  EXPECT_EQ(calls.load(), 4);

  wanted = 5;
  calls = 0;
  auto fifth = transferDocument(core::Context::Background(), d, compose);
  EXPECT_EQ(grpccall::StatusOf(fifth.error())->error_message(), "invalid inference transfer");
  // Still four: the fifth request was refused before it reached the exchange.
  EXPECT_EQ(calls.load(), 4);

  // An answer the backend could not take back is not relayed.
  wanted = 1;
  // A copy, so the working exchange in d stays as it was. Status 600 lies outside the HTTP range,
  // and the gateway rejects it itself instead of passing it on.
  Deps odd = d;
  odd.exchange = [](const core::Context&, std::string_view) {
    return modelcall::ExchangeResult{"{}", 600, core::Error()};
  };
  auto bad = transferDocument(core::Context::Background(), odd, compose);
  EXPECT_EQ(grpccall::StatusOf(bad.error())->error_message(), "invalid inference response");

  // No exchange: the sentence says what to do.
  d.exchange = nullptr;
  wanted = 1;
  EXPECT_EQ(Text(Views(d, compose)), kConnectTunnel);
  d.inferenceOrigin = true;
  EXPECT_EQ(Text(Views(d, compose)), kInferenceUnavailable);
}

// The limit is read where it takes effect, as the deadline the backend sees. Only a composition of
// a dashboard gets 250 s and other compositions get 100 s; the put and get cases get 300 s
// whatever their kind.
TEST_F(GatewayTest, EachActionRunsUnderItsTimeOut) {
  std::atomic<double> seconds{0};
  // Stores the time left when the handler starts, which is slightly less than the full limit
  // because the call has already travelled; the tolerance of 2 s below allows for that.
  auto record = [&](grpc::ServerContext* c) {
    seconds =
        std::chrono::duration<double>(c->deadline() - std::chrono::system_clock::now()).count();
  };
  views_.transfer = [&](grpc::ServerContext* c, TransferStream* s) {
    record(c);
    v2::test::ReadAll(s);
    v2::test::SendDocument(s, "{}");
    return grpc::Status::OK;
  };
  views_.relay = [&](grpc::ServerContext* c, RelayStream* s) {
    record(c);
    v2::ComposeDocumentViaTunnelRequest in;
    s->Read(&in);
    v2::ComposeDocumentViaTunnelResponse doc;
    doc.mutable_frame()->set_document_chunk("{}");
    s->Write(doc);
    return grpc::Status::OK;
  };
  struct Case {
    const char* action;
    const char* kind;
    int64_t seconds;
  };
  for (const Case& c :
       {Case{"compose", "dashboard", 250}, Case{"compose", "workbook", 100},
        Case{"compose", "", 100}, Case{"put", "dashboard", 300}, Case{"get", "", 300}}) {
    SCOPED_TRACE(std::string(c.action) + " " + c.kind);
    ViewsRequest r = Action(c.action);
    r.Kind = c.kind;
    auto out = Views(MakeDeps(), r);
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_NEAR(seconds.load(), static_cast<double>(c.seconds), 2);
  }
  // The unary road shares the call's deadline.
  views_.Reply("ListLibrary", R"(library_json: "{}")");
  ASSERT_TRUE(Views(MakeDeps(), Action("library")).ok());
  EXPECT_NEAR(std::chrono::duration<double>(views_.Seen().back().timeout).count(), 300, 1);
}

// The same NOT_FOUND reads differently by action: metadata returns the whole status text with its
// code, so a caller can recognise it, while get shows just the backend's message.
TEST_F(GatewayTest, MetadataOfAGoneDocumentIsTheStatusItself) {
  views_.Answer("GetDocument", [](const auto&, auto*) {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "document d-1 was deleted");
  });
  EXPECT_EQ(Text(Views(MakeDeps(), Action("metadata"))),
            "rpc error: code = NotFound desc = document d-1 was deleted");
  EXPECT_EQ(Text(Views(MakeDeps(), Action("get"))), "document d-1 was deleted");
}

// Separates what the gateway answers by itself from what needs a backend. With neither backend nor
// views set, an action that gets past the backend check fails with its own sentence instead of
// kBackendNotConfigured.
TEST_F(GatewayTest, LocalActionsNeedNoBackendButEverythingElseDoes) {
  Deps none = MakeDeps();
  none.backend = nullptr;
  none.views = nullptr;
  ViewsRequest begin;
  begin.Action = "workbook-begin";
  begin.FileName = "a.xlsx";
  begin.FileSize = 10;
  EXPECT_EQ(Text(Views(none, begin)), kFileTooLarge);  // reached the staging, which needs one
  ViewsRequest close = Action("close-content");
  // An unknown handle gets the same sentence as pages that were closed, as the last test shows
  // after a deletion.
  close.ContentHandle = "nope";
  EXPECT_EQ(Text(Views(none, close)), kReopenWorkbook);
  EXPECT_EQ(Text(Views(none, Action("get"))), kBackendNotConfigured);
  EXPECT_EQ(authorizeDocumentDelivery(none, "d-1").text(), kDeliveryUnavailable);

  // The mock pilot takes every call while its switch is on.
  Deps mock = MakeDeps();
  std::vector<std::string> asked;
  // The mock stands in front of both kinds of action: workbook-begin, otherwise handled locally,
  // and library, otherwise sent to the backend. Its value is returned as it is.
  mock.mock = [&](const ViewsRequest& r) -> core::Result<std::string> {
    asked.push_back(r.Action);
    return std::string("{}");
  };
  EXPECT_EQ(*Views(mock, begin), "{}");
  EXPECT_EQ(*Views(mock, Action("library")), "{}");
  EXPECT_EQ(asked, (std::vector<std::string>{"workbook-begin", "library"}));
  // The backend stayed untouched for the whole test, the calls without a mock included.
  EXPECT_TRUE(backend_.methods().empty());
}

// An UNAUTHENTICATED status does two things: the caller gets the sign-in sentence, and sessionLost
// runs exactly once for the refused call.
TEST_F(GatewayTest, ARefusedSessionIsReportedLost) {
  views_.transfer = [](grpc::ServerContext*, TransferStream* s) {
    v2::test::ReadAll(s);
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "expired");
  };
  int lost = 0;
  Deps d = MakeDeps();
  d.sessionLost = [&] { ++lost; };
  EXPECT_EQ(Text(Views(d, Action("get"))), kSignInAgain);
  EXPECT_EQ(lost, 1);
}

// Follows a large workbook through its life: it arrives in slices, is handed out with a page
// handle in place of its content, is read through that handle, and loses its pages when it is
// deleted.
TEST_F(GatewayTest, ALargeWorkbookFromTheStreamIsPagedAndItsDeletionClosesThePages) {
  const std::string content = "\"" + std::string(9 * MiB, 'c') + "\"";
  views_.transfer = [&](grpc::ServerContext*, TransferStream* s) {
    v2::test::ReadAll(s);
    const std::string doc = R"({"id":"wb-1","kind":"workbook","content":)" + content + "}";
    // The JSON around the content adds 44 bytes to the nine mebibytes, so the loop sends nine full
    // slices and one of 44 bytes; substr shortens the last by itself.
    for (size_t off = 0; off < doc.size(); off += MiB) {
      v2::test::SendDocument(s, doc.substr(off, MiB));
    }
    return grpc::Status::OK;
  };
  views_.Reply("GetDocument", "document_json: '{}'");
  views_.Reply("DeleteDocument", "");
  auto out = Views(MakeDeps(), Action("get"));
  ASSERT_TRUE(out.ok()) << out.error().text();
  core::Json packed = *core::ParseJson(*out);
  EXPECT_EQ(packed["id"], "wb-1");
  EXPECT_FALSE(packed.contains("content"));
  ViewsRequest read = Action("read-content");
  // The handle comes from the packed answer. The read is sent with the default id d-1 and still
  // works, so it is the handle that finds the pages.
  read.ContentHandle = packed["_content_pages"]["handle"];
  read.ContentField = "content";
  ASSERT_TRUE(Views(MakeDeps(), read).ok());

  ViewsRequest del = Action("delete-document");
  // Must be the id inside the document, not the d-1 that Action fills in, for the deletion to
  // match the workbook whose pages are open.
  del.ID = "wb-1";
  EXPECT_EQ(*Views(MakeDeps(), del), "{}");
  // The very request that succeeded above now fails, which shows that the deletion closed the
  // pages and not merely the document.
  EXPECT_EQ(Text(Views(MakeDeps(), read)), kReopenWorkbook);
}

}  // namespace
}  // namespace tessaron::views
