// The skeleton the direct provider loops share: the libcurl client, bounded reads, the
// event-stream lines, the history window and tool running.
#include "frontend/desktop/pilotchat/direct_loop.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "core/format.h"
#include "core/utf8.h"

namespace tessaron::pilotchat {

const core::Error ErrDirectStreamLimit = core::Error::New("sse stream exceeds its 8 MiB limit");
const core::Error ErrDirectLineLimit = core::Error::New("sse line exceeds its 1 MiB limit");

namespace {

// A response that keeps its client alive: the transfer ends (with the response) before the
// connection cache it borrowed from.
class ClientBody : public modelcall::Reader {
 public:
  ClientBody(std::shared_ptr<const modelcall::Client> client,
             std::unique_ptr<modelcall::Response> response)
      : client_(std::move(client)), response_(std::move(response)) {}
  modelcall::ReadResult Read(char* buf, size_t n) override { return response_->Read(buf, n); }

 private:
  // Members are destroyed in reverse order, so response_ goes first while client_ still holds the
  // client. Swapping these two declarations would break that.
  std::shared_ptr<const modelcall::Client> client_;
  std::unique_ptr<modelcall::Response> response_;
};

}  // namespace

// The lambda holds a shared pointer, so copies of the returned DirectHttpClient use one client,
// and each response body holds it as well.
DirectHttpClient newDirectHttpClient(std::chrono::milliseconds limit) {
  modelcall::ClientOptions options;
  options.overall = limit;
  auto client = std::make_shared<const modelcall::Client>(options);
  DirectHttpClient http;
  http.send = [client](const core::Context& ctx, const std::string& url,
                       const std::vector<std::string>& headers,
                       const std::string& body) -> core::Result<DirectHttpResponse> {
    auto sent = client->Send(ctx, "POST", url, headers, body);
    if (!sent.ok()) return sent.error();
    DirectHttpResponse r;
    // Status and content type are read before the response is moved into the body on the line
    // after them.
    r.status = (*sent)->status();
    r.contentType = (*sent)->Header("Content-Type");
    r.body = std::make_unique<ClientBody>(client, std::move(*sent));
    return r;
  };
  return http;
}

// Looks for the type anywhere in the header and ignores case, so "text/event-stream;
// charset=utf-8" matches; a null response counts as no stream.
bool isPilotSSEResponse(const DirectHttpResponse* response) {
  return response != nullptr &&
         core::ToLower(response->contentType).find("text/event-stream") != std::string::npos;
}

// Matches by substring after trimming and lower-casing: "gemini-4-neon" is a reasoning model,
// "gemini-2.5-flash" is not.
bool isPilotGeminiReasoningModel(std::string_view model) {
  const std::string m = core::ToLower(core::TrimSpace(model));
  for (std::string_view word : {"neon", "gemini-3", "gemini-4"}) {
    if (m.find(word) != std::string::npos) return true;
  }
  return false;
}

namespace direct {

// Accepts repeated keys in provider answers and tool results, which would otherwise make the whole
// text fail to parse.
core::JsonReadOptions lenientRead() {
  core::JsonReadOptions o;
  o.refuse_duplicate_keys = false;
  return o;
}

// A missing or null key succeeds and leaves *out untouched, so callers should pass a string that
// already holds its default.
core::Error readString(const core::Json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return core::Error();
  if (!it->is_string()) return core::Errorf("%w: %q is not a string", core::ErrJsonType, key);
  *out = it->get<std::string>();
  return core::Error();
}

std::string rawJson(const core::Json& value) {
  return core::WriteJsonOrNull(value, {.escape_html = false});
}

core::Json objectOrEmpty(std::string_view raw) {
  auto parsed = core::ParseJson(raw, lenientRead());
  if (parsed.ok() && parsed->is_object()) return std::move(*parsed);
  return core::Json::object();
}

core::Result<DirectHttpResponse> post(const DirectHttpClient& http, const core::Context& ctx,
                                      const std::string& url,
                                      const std::vector<std::string>& headers,
                                      const core::Json& body) {
  // A key or setting with a line break in it would add headers of its own to the request.
  for (const std::string& h : headers) {
    if (h.find_first_of("\r\n") != std::string::npos) {
      return core::Error::New("a request header holds a line break");
    }
  }
  auto encoded = core::WriteJson(body, {.escape_html = false});
  if (!encoded.ok()) return encoded.error();
  // Checked after encoding and right before sending, so a context that has already ended makes no
  // request.
  if (auto err = ctx.Err()) return err;
  // The fallback may go out of scope on return because the body of its response keeps the client
  // alive.
  DirectHttpClient fallback;
  const DirectHttpClient& use = http.send ? http : (fallback = newDirectHttpClient());
  auto r = use.send(ctx, url, headers, *encoded);
  // Callers dereference the body without a test of their own, and this check is what allows it.
  if (r.ok() && !r->body) return core::Error::New("http response without a body");
  return r;
}

// Reaching the limit is not an error: the caller gets the first limit bytes and cannot tell that
// more followed.
core::Result<std::string> readAtMost(modelcall::Reader& body, size_t limit) {
  std::string out;
  char buf[16 << 10];
  while (out.size() < limit) {
    modelcall::ReadResult r = body.Read(buf, std::min(sizeof buf, limit - out.size()));
    // Appended before the error is looked at, since a read may deliver its last bytes together
    // with the end of the body.
    out.append(buf, r.n);
    if (r.err) {
      if (r.err.SameAs(modelcall::ErrEOF)) break;
      return r.err;
    }
  }
  return out;
}

void drain(modelcall::Reader& body) { (void)readAtMost(body, kDirectDrainLimit); }

namespace {
// Starting size only; nextLine doubles it when a line does not fit, so four doublings take 64 KiB
// to 1 MiB.
constexpr size_t kFirstLineBuffer = 64 << 10;
}  // namespace

DataLines::DataLines(modelcall::Reader& body)
    : in_(body), left_(kDirectStreamLimit), buf_(kFirstLineBuffer, '\0') {}

// Unread bytes lie in buf_ between start_ and end_. The returned view points into that buffer, so
// it holds only until the next call, which may move or resize it.
bool DataLines::nextLine(std::string_view* line) {
  for (;;) {
    std::string_view have(buf_.data() + start_, end_ - start_);
    size_t nl = have.find('\n');
    if (nl != std::string_view::npos) {
      *line = have.substr(0, nl);
      start_ += nl + 1;
    } else if (ended_) {
      // At the end of the stream, leftover bytes without a line feed still count as a last line.
      if (have.empty()) return false;
      *line = have;
      start_ = end_;
    } else {
      // Moves the unfinished line to the front, so the buffer has to grow only when that one line
      // fills it.
      if (start_ > 0) {
        std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
      }
      if (end_ == buf_.size()) {
        if (buf_.size() >= kDirectStreamLineLimit) {
          err_ = ErrDirectLineLimit;
          return false;
        }
        buf_.resize(std::min(buf_.size() * 2, kDirectStreamLineLimit));
      }
      if (left_ == 0) {
        // A stream that goes on past its limit is cut, and a cut answer is no answer: one more
        // byte tells a stream that ends exactly at the limit from one that was cut.
        char probe;
        modelcall::ReadResult r = in_.Read(&probe, 1);
        if (r.n > 0) {
          err_ = ErrDirectStreamLimit;
          return false;
        }
        if (r.err && !r.err.SameAs(modelcall::ErrEOF)) {
          err_ = r.err;
          return false;
        }
        if (r.err) ended_ = true;
        continue;
      }
      // Bounded by the free room and by what is left of the stream limit, so left_ cannot fall
      // below zero.
      modelcall::ReadResult r = in_.Read(buf_.data() + end_, std::min(buf_.size() - end_, left_));
      end_ += r.n;
      left_ -= r.n;
      if (r.err) {
        ended_ = true;
        // A plain end goes round again to hand out the lines still buffered; any other error stops
        // at once and discards them.
        if (!r.err.SameAs(modelcall::ErrEOF)) {
          err_ = r.err;
          return false;
        }
      }
      continue;
    }
    if (line->ends_with('\r')) line->remove_suffix(1);
    return true;
  }
}

// Lines without "data:" are ignored, and each data line is a payload of its own. False means the
// end, a "[DONE]" line or a failure, so callers must look at err() afterwards. Once false, it
// stays false.
bool DataLines::Next(std::string_view* payload) {
  if (done_) return false;
  std::string_view line;
  while (nextLine(&line)) {
    if (!line.starts_with("data:")) continue;
    std::string_view p = core::TrimSpace(line.substr(5));
    if (p.empty()) continue;
    if (p == "[DONE]") break;
    *payload = p;
    return true;
  }
  done_ = true;
  return false;
}

std::vector<HistoryMessage> historyWindow(const chatdojo::Policy& policy,
                                          const std::vector<PriorTurn>& priorTurns) {
  // A negative setting counts as zero, which sends no history.
  const size_t limit = static_cast<size_t>(std::max<int64_t>(0, policy.EffectiveMaxHistoryTurns()));
  // Keeps the newest turns: 5 turns with a limit of 3 start at index 2.
  const size_t from = priorTurns.size() > limit ? priorTurns.size() - limit : 0;
  std::vector<HistoryMessage> out;
  out.reserve((priorTurns.size() - from) * 2);
  for (size_t i = from; i < priorTurns.size(); ++i) {
    std::string user(core::TrimSpace(priorTurns[i].message));
    std::string reply(core::TrimSpace(priorTurns[i].reply));
    // Blank sides are left out, so two messages from the same side can follow each other.
    if (!user.empty()) out.push_back({true, std::move(user)});
    if (!reply.empty()) out.push_back({false, std::move(reply)});
  }
  return out;
}

std::string runTool(const PilotChat& chat, const core::Context& ctx, std::string_view name,
                    std::string_view args, const ProgressFunc& onProgress,
                    PilotChatRunTrace* trace) {
  // Shows the tool's label through the same callback that carries answer text, before the tool
  // starts.
  if (onProgress) onProgress(pilotToolLabel(name));
  ToolOutcome outcome = chat.executePilotToolTracked(ctx, name, args);
  if (trace != nullptr) {
    if (!outcome.record.ArtifactKind.empty()) {
      // Copied first, because the record itself is moved into the trace below.
      trace->artifacts.push_back(outcome.record.ArtifactKind);
    }
    trace->tools.push_back(std::move(outcome.record));
  }
  return std::move(outcome.result);
}

}  // namespace direct
}  // namespace tessaron::pilotchat
