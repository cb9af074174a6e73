// The tunnel-only chat: a fixed system message, the page's conversation, one chat-completions
// call through the tunnel's https forward and its first answer.
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/inference/inference.h"

namespace tessaron::inference {

// InferenceChat puts this in front of the page's turns on every call; it is not stored in the
// conversation the page sends.
const char kChatSystemMessage[] =
    "You are Tessaron, the assistant inside the Tessaron desktop app. Reply conversationally and "
    "helpfully; keep answers concise.";

namespace {

// Used twice in InferenceChat: as the deadline of the context, which also covers fetching the
// token, and as the client's limit for the HTTP call.
constexpr auto kChatLimit = std::chrono::seconds(120);
constexpr auto kConnectLimit = std::chrono::seconds(10);
constexpr size_t kMaxAnswer = 1 << 20;

}  // namespace

// The environment value wins even when a sign-in manager exists, and a blank one counts as unset.
// Without either, the call fails before the empty function could be invoked, which would throw.
core::Result<std::string> Gateway::inferenceToken(const core::Context& ctx) const {
  std::string fixed(core::TrimSpace(core::GetEnv("TESSARON_INFERENCE_TOKEN")));
  if (!fixed.empty()) return fixed;
  if (!o_.token) return core::Error::New("sign-in is not configured");
  return o_.token(ctx);
}

core::Result<InferenceChatWireResponse> Gateway::InferenceChat(
    const InferenceChatWireRequest& request) const {
  if (request.messages.empty()) return core::Error::New("a message is required");
  // A rejected origin refuses the chat just as a valid one does, so a mistyped setting never falls
  // back to the tunnel.
  if (!o_.origin.empty() || o_.originErr) return core::Error::New("InferenceChat is tunnel-only");
  auto forward = inferenceForward();
  if (!forward.ok()) return forward.error();
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), kChatLimit);
  // Cancels the context on every way out, early error returns included, so its timer does not stay
  // pending for the full 120 seconds.
  struct CancelOnReturn {
    core::CancelFunc f;
    ~CancelOnReturn() { f(); }
  } cancel_on_return{cancel};
  auto bearer = inferenceToken(ctx);
  if (!bearer.ok()) return core::Errorf("the platform session is unavailable: %w", bearer.error());

  modelcall::ClientOptions options;
  options.dial = core::Format("127.0.0.1:%d", forward->localPort);
  options.connect = kConnectLimit;
  options.overall = kChatLimit;
  options.no_proxy = true;
  options.root_cas = o_.testRootCAs;
  modelcall::Client client(std::move(options));

  std::vector<InferenceChatTurn> messages;
  messages.reserve(request.messages.size() + 1);
  messages.push_back({"system", kChatSystemMessage});
  messages.insert(messages.end(), request.messages.begin(), request.messages.end());
  auto answer = postChatCompletion(ctx, client, "https://" + forward->tlsHost, *bearer,
                                   inferenceModel(), messages);
  if (!answer.ok()) return answer.error();
  return InferenceChatWireResponse{answer->text, answer->model};
}

core::Result<ChatAnswer> postChatCompletion(const core::Context& ctx,
                                            const modelcall::Client& client,
                                            const std::string& base, const std::string& bearer,
                                            const std::string& model,
                                            const std::vector<InferenceChatTurn>& messages) {
  core::Json list = core::Json::array();
  for (const auto& m : messages) list.push_back({{"role", m.role}, {"content", m.content}});
  // A body that cannot be written as JSON ends the call here, before anything is sent.
  auto body = core::WriteJson({{"model", model}, {"messages", list}, {"max_tokens", 2048}});
  if (!body.ok()) return body.error();
  auto response =
      client.Send(ctx, "POST", base + "/v1/chat/completions",
                  {"Content-Type: application/json", "Authorization: Bearer " + bearer}, *body);
  if (!response.ok()) return core::Errorf("inference is unreachable: %w", response.error());

  // Only the first mebibyte is read; the rest of a longer answer is left unread.
  std::string text;
  char buf[16 * 1024];
  // The read size shrinks near the limit, so text never exceeds it: with 1,040,000 bytes held,
  // 8,576 remain and the read asks for those instead of 16,384.
  while (text.size() < kMaxAnswer) {
    modelcall::ReadResult r =
        (*response)->Read(buf, std::min(sizeof buf, kMaxAnswer - text.size()));
    // Bytes are appended before the error is looked at, so data delivered together with the end of
    // the stream is kept.
    text.append(buf, r.n);
    if (r.err.SameAs(modelcall::ErrEOF)) break;
    if (r.err) return core::Errorf("inference response: %w", r.err);
  }
  // The status must be taken before the reset, which destroys the response.
  int status = (*response)->status();
  response->reset();

  // Checked only after the body is read, because the error quotes the first 300 characters of it.
  if (status != 200) {
    return core::Errorf("inference returned %d: %s", static_cast<int64_t>(status),
                        core::FirstRunes(core::TrimSpace(text), 300));
  }
  auto doc = core::ParseJson(text);
  if (!doc.ok()) return core::Errorf("inference response: %w", doc.error());
  if (!doc->is_object()) {
    return core::Errorf("inference response: %w", core::ErrJsonType);
  }
  ChatAnswer out;
  if (core::Error err = core::ReadString(*doc, "model", &out.model)) {
    return core::Errorf("inference response: %w", err);
  }
  auto choices = doc->find("choices");
  // A wrong type is a malformed response, whereas a missing, null or empty list is reported below
  // as having no choices.
  if (choices != doc->end() && !choices->is_null() && !choices->is_array()) {
    return core::Errorf("inference response: %w", core::ErrJsonType);
  }
  if (choices == doc->end() || !choices->is_array() || choices->empty()) {
    return core::Error::New("inference returned no choices");
  }
  const core::Json& first = (*choices)[0];
  std::string reply;
  // A first choice or message of another shape is not a type error: reply stays empty and the call
  // ends with the empty-reply error. A content of 42 becomes the text "42".
  if (first.is_object()) {
    auto message = first.find("message");
    if (message != first.end() && message->is_object()) {
      auto content = message->find("content");
      // A missing or null content is no reply; another value than a text is shown as its JSON.
      if (content != message->end() && !content->is_null()) {
        reply =
            content->is_string() ? content->get<std::string>() : core::WriteJsonOrNull(*content);
      }
    }
  }
  reply = std::string(core::TrimSpace(reply));
  if (reply.empty()) return core::Error::New("inference returned an empty reply");
  out.text = std::move(reply);
  return out;
}

}  // namespace tessaron::inference
