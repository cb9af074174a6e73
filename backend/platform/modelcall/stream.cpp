/*
 * Turns a chat answer streamed as "data:" lines into one JSON completion body, handing each piece
 * to a callback as it arrives. streamChat posts the request and stacks readers on the response:
 * the silence timer, an optional wait hook, then the raw limit and the line splitter inside
 * assembleChatStream. Each payload becomes a chunk that Assembly first weighs against the body
 * limit, then stores and emits. A stream that breaks off still returns the body gathered so far
 * beside its error, while a request that fails outright returns only call_err. Cancelling the
 * caller's context takes precedence over the error it provokes.
 */
#include "backend/platform/modelcall/stream.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <typeinfo>
#include <vector>

#include "backend/platform/modelcall/stream_chunk.h"
#include "core/crypto.h"
#include "core/format.h"
#include "core/json.h"
#include "core/timer.h"
#include "core/utf8.h"

namespace tessaron::modelcall {

const core::Error ErrStreamRawLimit =
    core::Error::New("inference stream exceeds its raw byte limit");
const core::Error ErrStreamLineLimit = core::Error::New("inference stream line exceeds its limit");
const core::Error ErrStreamLimit = core::Error::New("inference stream exceeds its limit");
const core::Error ErrStreamInvalidChunk =
    core::Error::New("inference stream carried an invalid chunk");
const core::Error ErrStreamIdle = core::Error::New("inference stream idle timeout");

// A code of "overloaded" gives "inference stream failed: overloaded"; the message and type travel
// only in the attached detail.
core::Error NewStreamError(StreamError e) {
  std::string text = "inference stream failed";
  if (!e.Code.empty()) text += ": " + e.Code;
  return core::Error::WithDetail(std::move(text), std::move(e));
}

// Replaces a body that is too long by its size and digest, as cut JSON would not parse. The
// tessaron_truncated key must stay first: assembleChatStream recognises the replacement by that
// prefix.
std::string truncatedBody(std::string_view oversize) {
  return core::Format(R"({"tessaron_truncated":true,"limit":%d,"size":%d,"sha256":%q})",
                      static_cast<int64_t>(kStreamBodyLimit), static_cast<int64_t>(oversize.size()),
                      core::Sha256Hex(oversize));
}

namespace {

// The fixed text Body can write: its literals come to 156 bytes with every optional part present,
// and the quotes round six strings (id, model, finish, content, reasoning, refusal) make 168. A
// changed literal in Body has to be counted here.
constexpr size_t kFixedBytes = 168;
// The same for one tool call: 60 bytes of literals with the comma between calls, and 6 for the
// quotes round id, name and arguments.
constexpr size_t kPerCallBytes = 66;
// Large enough that a stream already received is taken in a few reads, not one per page.
constexpr size_t kFirstLineBuffer = 128 << 10;

// Budgets are kept in escaped size because that is what the body holds: a line feed is one byte in
// the text but two in JSON.
size_t esc(std::string_view s) { return s.empty() ? 0 : core::JsonStringLen(s); }

// ---- Reading: the raw limit and the lines ----

class RawLimit : public Reader {
 public:
  explicit RawLimit(Reader& in) : in_(in) {}
  ReadResult Read(char* buf, size_t n) override {
    // The limit covers every byte of the stream, skipped lines included. The error comes on the
    // read after the last allowed byte, so those bytes are still split into lines.
    if (left_ == 0) return {0, ErrStreamRawLimit};
    ReadResult r = in_.Read(buf, std::min(n, left_));
    left_ -= r.n;
    return r;
  }

 private:
  Reader& in_;
  size_t left_ = kStreamRawLimit;
};

// Lines split at LF with a CR before it dropped; the last line may lack its LF. The buffer
// starts at half the line limit and doubles up to it for a longer line.
class Lines {
 public:
  explicit Lines(Reader& in) : in_(in), buf_(kFirstLineBuffer, '\0') {}

  enum class Got { kLine, kEnd, kTooLong };

  // The line is a view into the buffer and holds only until the next call, which may move or
  // reallocate the bytes.
  Got Next(std::string_view* line) {
    // The blank line that ends each event, without a search.
    if (start_ < end_ && buf_[start_] == '\n') {
      *line = std::string_view();
      ++start_;
      return Got::kLine;
    }
    for (;;) {
      std::string_view have(buf_.data() + start_, end_ - start_);
      size_t nl = have.find('\n');
      if (nl != std::string_view::npos) {
        *line = dropCR(have.substr(0, nl));
        start_ += nl + 1;
        return Got::kLine;
      }
      // Reached only when no LF is left, so lines that arrived together with an error are handed
      // out before the end is reported.
      if (ended_) {
        if (have.empty()) return Got::kEnd;
        *line = dropCR(have);
        start_ = end_;
        return Got::kLine;
      }
      // Moves the unfinished line to the front to free room behind it; the buffer then grows only
      // when one line fills it whole.
      if (start_ > 0) {
        std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
      }
      if (end_ == buf_.size()) {
        // The search above has already failed, so a full buffer at the limit holds no line end.
        if (buf_.size() >= kStreamLineLimit) return Got::kTooLong;
        buf_.resize(std::min(buf_.size() * 2, kStreamLineLimit));
      }
      ReadResult r = in_.Read(buf_.data() + end_, buf_.size() - end_);
      // Bytes are counted before the error is looked at, since a read may bring both.
      end_ += r.n;
      if (r.err) {
        ended_ = true;
        if (!r.err.SameAs(ErrEOF)) err_ = r.err;
      }
    }
  }

  // Why the input ended: empty for its plain end.
  const core::Error& err() const { return err_; }

 private:
  static std::string_view dropCR(std::string_view s) {
    if (s.ends_with("\r")) s.remove_suffix(1);
    return s;
  }
  Reader& in_;
  std::string buf_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
  core::Error err_;
};

// TrimSpace, without decoding runes for the served form ("data: {…}"): printable ASCII other
// than the space is never space.
std::string_view trimPayload(std::string_view s) {
  // A payload of one blank and {"a":1} loses the blank and is returned at once. Anything else at
  // either end, such as a second blank or a byte outside ASCII, goes to the full trim.
  auto solid = [](char c) { return c > ' ' && c < 0x7F; };
  std::string_view t = s.starts_with(' ') ? s.substr(1) : s;
  if (!t.empty() && solid(t.front()) && solid(t.back())) return t;
  return core::TrimSpace(s);
}

// Accepts an error given as a bare string or as an object. A code that is not a string is kept as
// its JSON text, so 429 becomes "429"; other shapes leave the fields empty.
StreamError streamErrorOf(const core::Json& e) {
  StreamError out;
  if (e.is_string()) {
    out.Message = e.get<std::string>();
    return out;
  }
  if (!e.is_object()) return out;
  if (auto it = e.find("code"); it != e.end() && !it->is_null()) {
    out.Code = it->is_string() ? it->get<std::string>() : core::WriteJsonOrNull(*it);
  }
  if (auto it = e.find("type"); it != e.end() && it->is_string()) out.Type = it->get<std::string>();
  if (auto it = e.find("message"); it != e.end() && it->is_string()) {
    out.Message = it->get<std::string>();
  }
  return out;
}

// ---- The assembly ----

struct AssembledCall {
  std::string id, name, arguments;
};

// Gathers the answer and keeps a running estimate of its JSON size. text_total_ sums the parts
// that only grow (texts, arguments, call ids and names); id, model, finish and usage are measured
// apart because they are replaced, not appended. The callback is held by reference and must
// outlive the object.
class Assembly {
 public:
  Assembly(const DeltaFunc& on_delta, std::string* provider)
      : on_delta_(on_delta), provider_(provider) {}

  // Takes one chunk; an error ends the stream.
  core::Error Take(const Chunk& c) {
    // An error outranks whatever else the chunk carries, none of which is stored.
    if (c.has_error) return NewStreamError(streamErrorOf(c.error));
    if (c.has_provider && provider_ != nullptr) *provider_ = c.provider;
    text_only_ = onlyText(c);
    if (text_only_) return takeText(c.choices[0].content);

    // The id stays the first non-empty one and the model becomes the last; their escaped
    // sizes are kept beside them rather than counted again for every chunk.
    bool new_id = id_.empty() && !c.id.empty();
    bool new_model = !c.model.empty() && c.model != model_;
    size_t id_len = new_id ? esc(c.id) : id_len_;
    size_t model_len = new_model ? esc(c.model) : model_len_;
    const std::string& usage = c.has_usage ? c.usage : usage_;

    // The chunk is first played through without touching the assembled answer, so one that breaks
    // the body limit adds no text and emits no delta.
    size_t added = 0;
    size_t new_calls = 0;
    // A later finish replaces the earlier one, so the longer of the two is counted and the
    // estimate cannot fall short.
    size_t finish = finish_len_;
    // The calls this chunk would touch, as they would stand after it.
    struct Sim {
      std::string id, name;
    };
    std::map<int64_t, Sim> sim;
    for (const ChoiceDelta& ch : c.choices) {
      if (ch.index != 0) continue;
      finish = std::max(finish, esc(ch.finish));
      added += esc(ch.reasoning) + esc(ch.content) + esc(ch.refusal);
      for (const ToolDelta& t : ch.tools) {
        added += esc(t.arguments);
        // Two deltas in one chunk may touch the same call, so the second must see the id and name
        // left by the first, not those stored before the chunk.
        auto s = sim.find(t.index);
        if (s == sim.end()) {
          auto known = index_.find(t.index);
          if (known != index_.end()) {
            const AssembledCall& call = calls_[known->second];
            s = sim.emplace(t.index, Sim{call.id, call.name}).first;
          }
        }
        // An index in use opens another call when its id changes: index 0 with id "a", then index
        // 0 with id "b", makes two calls. An empty id continues the current one.
        bool starts =
            s == sim.end() || (!t.id.empty() && !s->second.id.empty() && t.id != s->second.id);
        if (starts) {
          ++new_calls;
          added += esc(t.id) + esc(t.name);
          sim[t.index] = Sim{t.id, t.name};
          continue;
        }
        if (s->second.id.empty() && !t.id.empty()) {
          added += esc(t.id);
          s->second.id = t.id;
        }
        // A name equal to the one held is a repeat and is ignored; otherwise it is a fragment, so
        // "get_" and "weather" make "get_weather". apply follows the same rule.
        if (!t.name.empty() && t.name != s->second.name) {
          added += esc(t.name);
          s->second.name += t.name;
        }
      }
    }
    // usage is counted unescaped because Body copies it in as raw JSON.
    size_t estimate = kFixedBytes + kPerCallBytes * (calls_.size() + new_calls) + id_len +
                      model_len + finish + usage.size() + text_total_ + added;
    if (estimate > kStreamBodyLimit) return ErrStreamLimit;

    if (new_id) {
      id_ = c.id;
      id_len_ = id_len;
    }
    if (new_model) {
      model_ = c.model;
      model_len_ = model_len;
    }
    if (c.has_usage) usage_ = c.usage;
    text_total_ += added;
    // From here state changes for good: a callback failure or too many tool calls leaves the
    // earlier parts of the chunk in the body.
    for (const ChoiceDelta& ch : c.choices) {
      if (ch.index != 0) continue;
      if (core::Error err = apply(ch)) return err;
    }
    return core::Error();
  }

  // The last chunk again with only its answer text changed: when that one took the text road,
  // so does this one, with nothing else to check.
  core::Error TakeRepeat(const Chunk& c) {
    // The text road changes neither id nor model, so a chunk that qualified for it still does when
    // only its text differs.
    if (!text_only_) return Take(c);
    if (c.has_provider && provider_ != nullptr) *provider_ = c.provider;
    return takeText(c.choices[0].content);
  }

  // Usable at any point, also after an error: id, model, finish_reason and content are written
  // even when empty, the other parts only when they have something.
  std::string Body() const {
    std::string out;
    out.reserve(kFixedBytes + text_total_ + kPerCallBytes * calls_.size() + usage_.size());
    out += R"({"id":)";
    core::AppendJsonString(&out, id_);
    out += R"(,"model":)";
    core::AppendJsonString(&out, model_);
    out += R"(,"choices":[{"index":0,"finish_reason":)";
    core::AppendJsonString(&out, finish_);
    out += R"(,"message":{"role":"assistant","content":)";
    core::AppendJsonString(&out, content_);
    if (!reasoning_.empty()) {
      out += R"(,"reasoning_content":)";
      core::AppendJsonString(&out, reasoning_);
    }
    if (!refusal_.empty()) {
      out += R"(,"refusal":)";
      core::AppendJsonString(&out, refusal_);
    }
    if (!calls_.empty()) {
      out += R"(,"tool_calls":[)";
      for (size_t i = 0; i < calls_.size(); ++i) {
        if (i > 0) out += ',';
        out += R"({"id":)";
        core::AppendJsonString(&out, calls_[i].id);
        out += R"(,"type":"function","function":{"name":)";
        core::AppendJsonString(&out, calls_[i].name);
        out += R"(,"arguments":)";
        core::AppendJsonString(&out, calls_[i].arguments);
        out += "}}";
      }
      out += ']';
    }
    out += "}}]";
    if (!usage_.empty()) {
      out += R"(,"usage":)";
      out += usage_;
    }
    out += '}';
    // Measures the real text, whatever the estimate said.
    if (out.size() > kStreamBodyLimit) return truncatedBody(out);
    return out;
  }

 private:
  // A chunk that brings answer text alone, and neither a new id nor a new model: most of a
  // served stream. What the general road would do with it comes down to takeText.
  bool onlyText(const Chunk& c) const {
    // Usage sends a chunk down the general road because it has to be stored, as does a first id or
    // a changed model.
    if (c.choices.size() != 1 || c.has_usage) return false;
    const ChoiceDelta& ch = c.choices[0];
    return ch.index == 0 && ch.tools.empty() && ch.reasoning.empty() && ch.refusal.empty() &&
           ch.finish.empty() && (c.id.empty() || !id_.empty()) &&
           (c.model.empty() || c.model == model_);
  }
  core::Error takeText(const std::string& text) {
    // The sum from Take with nothing new but this text; both must count the same parts.
    size_t added = esc(text);
    size_t estimate = kFixedBytes + kPerCallBytes * calls_.size() + id_len_ + model_len_ +
                      finish_len_ + usage_.size() + text_total_ + added;
    if (estimate > kStreamBodyLimit) return ErrStreamLimit;
    text_total_ += added;
    if (text.empty()) return core::Error();
    if (content_.empty()) content_.reserve(kStreamBodyLimit);
    content_ += text;
    return emit(piece("text", text));
  }

  // The one delta handed out, filled afresh for each piece so its texts keep their storage.
  Delta& piece(const char* kind, const std::string& text) {
    // Set only when it changes: the kinds are a few constants, and the delta is handed out
    // read-only.
    if (kind != kind_) {
      // Addresses are compared, not letters, so an equal word at another address merely sets Kind
      // again.
      piece_.Kind = kind;
      kind_ = kind;
    }
    piece_.Text = text;
    // Clears what a tool call may have left, or the next text piece would carry its id and name.
    // The reference returned is overwritten by the next piece, so a callback must copy what it
    // wants to keep.
    piece_.ToolIndex = 0;
    piece_.ToolID.clear();
    piece_.ToolName.clear();
    return piece_;
  }

  // An exception from the callback becomes an ordinary stream error and ends the assembly. Without
  // a callback the body is still built.
  core::Error emit(const Delta& d) {
    if (!on_delta_) return core::Error();
    try {
      on_delta_(d);
    } catch (const std::exception& e) {
      return core::Errorf("inference stream callback panicked: %v", std::string(e.what()));
    } catch (...) {
      return core::Errorf("inference stream callback panicked: %v",
                          std::string("an exception of unknown type"));
    }
    return core::Error();
  }

  // Each text is stored before it is emitted, so the body includes the piece on which a callback
  // failed.
  core::Error apply(const ChoiceDelta& ch) {
    if (!ch.reasoning.empty()) {
      reasoning_ += ch.reasoning;
      if (core::Error err = emit(piece("thinking", ch.reasoning))) return err;
    }
    if (!ch.content.empty()) {
      // Reserved at once (pages are touched only as the text comes), not grown by copying.
      if (content_.empty()) content_.reserve(kStreamBodyLimit);
      content_ += ch.content;
      if (core::Error err = emit(piece("text", ch.content))) return err;
    }
    // Refusal text goes into the body only; no delta is emitted for it.
    refusal_ += ch.refusal;
    for (const ToolDelta& t : ch.tools) {
      auto known = index_.find(t.index);
      // Must stay the same test as in Take, or the budget would count different calls from those
      // stored.
      bool starts = known == index_.end() || (!t.id.empty() && !calls_[known->second].id.empty() &&
                                              t.id != calls_[known->second].id);
      size_t pos;
      if (starts) {
        if (calls_.size() >= kStreamToolCallLimit) {
          return core::Errorf("inference stream exceeds %d tool calls",
                              static_cast<int64_t>(kStreamToolCallLimit));
        }
        calls_.emplace_back();
        pos = calls_.size() - 1;
        // The index now leads to the newest call; an earlier one under the same index stays in
        // calls_ but receives nothing more.
        index_[t.index] = pos;
      } else {
        pos = known->second;
      }
      AssembledCall& call = calls_[pos];
      Delta& d = piece("tool_call", t.arguments);
      // The callback sees the position in calls_, not the index on the wire: wire indexes 5 and 9
      // are reported as 0 and 1.
      d.ToolIndex = static_cast<int>(pos);
      if (call.id.empty() && !t.id.empty()) {
        call.id = t.id;
        d.ToolID = t.id;
      }
      if (!t.name.empty() && t.name != call.name) {
        call.name += t.name;
        d.ToolName = t.name;
      }
      call.arguments += t.arguments;
      // A delta that brings nothing new is not emitted, though the call it may have opened stays
      // recorded.
      if (d.Text.empty() && d.ToolID.empty() && d.ToolName.empty()) continue;
      if (core::Error err = emit(d)) return err;
    }
    if (!ch.finish.empty()) {
      finish_ = ch.finish;
      finish_len_ = esc(finish_);
    }
    return core::Error();
  }

  const DeltaFunc& on_delta_;
  std::string* provider_;
  std::string id_, model_, finish_;
  size_t id_len_ = 0, model_len_ = 0, finish_len_ = 0;
  Delta piece_;
  const char* kind_ = nullptr;  // the constant piece_.Kind was last set from
  bool text_only_ = false;      // whether the last chunk took the text road
  std::string content_, reasoning_, refusal_;
  std::vector<AssembledCall> calls_;
  // From the index on the wire to the position in calls_ of the latest call under it.
  std::map<int64_t, size_t> index_;
  std::string usage_;
  size_t text_total_ = 0;
};

}  // namespace

// Only the "[DONE]" line can end in success; every other way out returns an error with the partial
// body.
AssembledStream assembleChatStream(Reader& in, const DeltaFunc& on_delta, std::string* provider) {
  RawLimit raw(in);
  Lines lines(raw);
  Assembly a(on_delta, provider);
  ChunkReader chunks;
  bool first = true;
  for (;;) {
    std::string_view line;
    Lines::Got got = lines.Next(&line);
    if (got == Lines::Got::kTooLong) return {a.Body(), ErrStreamLineLimit};
    if (got == Lines::Got::kEnd) break;
    if (first) {
      first = false;
      // A byte order mark would hide the "data:" prefix; it is dropped from the first line only.
      if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    }
    // Skips blank lines, comments and other event fields. Each data line is taken as a whole
    // chunk; consecutive ones are not joined.
    if (!line.starts_with("data:")) continue;
    std::string_view payload = trimPayload(line.substr(5));
    if (payload.empty()) continue;
    if (payload == "[DONE]") {
      // The stream finished, but a body replaced for its size must not pass for an answer.
      std::string body = a.Body();
      if (body.starts_with(R"({"tessaron_truncated":)")) return {std::move(body), ErrStreamLimit};
      return {std::move(body), core::Error()};
    }
    const Chunk* chunk = chunks.Read(payload);
    if (chunk == nullptr) return {a.Body(), ErrStreamInvalidChunk};
    core::Error err = chunks.RepeatsContent() ? a.TakeRepeat(*chunk) : a.Take(*chunk);
    if (err) return {a.Body(), err};
  }
  // The input stopped without "[DONE]", so even a plain end is a failure, whether or not a finish
  // reason had come.
  const core::Error& why = lines.err();
  if (!why) {
    return {a.Body(),
            core::Errorf("inference stream ended before completion: %w", ErrUnexpectedEOF)};
  }
  if (why.SameAs(ErrStreamRawLimit)) return {a.Body(), ErrStreamRawLimit};
  return {a.Body(), core::Errorf("inference stream interrupted: %w", why)};
}

namespace {

// Only the address serves as the context key; the value is not read.
const char kStreamWaitHookKey = 0;

// The hook of WithStreamWaitHook, called before a read that has to go to the network.
class WaitHook : public Reader {
 public:
  WaitHook(Reader& in, const Response& resp, const std::function<void()>& hook)
      : in_(in), resp_(resp), hook_(hook) {}
  ReadResult Read(char* buf, size_t n) override {
    // Asks the response itself, as the reader in between holds no bytes of its own.
    if (resp_.Buffered() == 0) hook_();
    return in_.Read(buf, n);
  }

 private:
  Reader& in_;
  const Response& resp_;
  const std::function<void()>& hook_;
};

// The answer's body behind a timer of silence: every read that brings bytes restarts it, and
// when it runs out it marks the body idle and cancels the exchange's context, which aborts the
// pending read. The timer keeps running while the caller's callback works.
class IdleBody : public Reader {
 public:
  IdleBody(Reader& in, const core::Context& caller, core::CancelFunc cancel,
           std::chrono::milliseconds limit)
      : in_(in), caller_(caller), cancel_(std::move(cancel)), limit_(limit) {
    // Must precede arm: the timer measures silence from this stamp, and the initial zero could
    // look like a long one.
    last_.store(nowNs());
    arm(limit_);
  }
  // The pending callback uses this object's fields, so the queue is stopped while they still
  // exist.
  ~IdleBody() override { timers_.Stop(); }

  ReadResult Read(char* buf, size_t n) override {
    ReadResult r = in_.Read(buf, n);
    if (r.n > 0 && !idle_.load()) last_.store(nowNs());
    if (!r.err || r.err.SameAs(ErrEOF)) return r;
    // Tested before the caller's context: the abort that woke this read came from the timer, so it
    // is reported as idleness and not as a transport failure.
    if (idle_.load()) return {r.n, NewTransportError(ErrStreamIdle)};
    // After the caller's own cancellation the error goes back unwrapped; streamChat puts the
    // context's error in its place.
    if (caller_.Done()) return r;
    return {r.n, NewTransportError(r.err)};
  }

 private:
  static int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // One timer per silence: when it fires early (bytes came since), it waits out the rest.
  void arm(std::chrono::nanoseconds after) {
    timers_.After(after, [this] {
      auto quiet = std::chrono::nanoseconds(nowNs() - last_.load());
      // With a limit of 30 s and the last bytes at 20 s, the timer fires at 30 s, finds 10 s of
      // silence and is set for 20 s more, to fire at 50 s.
      if (quiet >= limit_) {
        // The mark is set before the cancel, so that the read this aborts finds it.
        idle_.store(true);
        cancel_();
        return;
      }
      arm(limit_ - quiet);
    });
  }

  Reader& in_;
  const core::Context& caller_;
  core::CancelFunc cancel_;
  std::chrono::nanoseconds limit_;
  std::atomic<int64_t> last_{0};
  std::atomic<bool> idle_{false};
  core::TimerQueue timers_;
};

// The media type of a Content-Type value, lower-cased without parameters; empty when missing
// or malformed.
std::string mediaType(std::string_view value) {
  // "Application/JSON; charset=utf-8" comes out as "application/json"; without a semicolon the
  // whole value is taken.
  std::string_view t = value.substr(0, value.find(';'));
  t = core::TrimSpace(t);
  size_t slash = t.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == t.size()) return {};
  std::string out;
  for (char c : t) {
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("!#$%&'*+-.^_`|~/").find(c) != std::string_view::npos;
    if (!token) return {};
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The loop lets a slash through as an ordinary character, so a second one is caught here.
  if (std::count(out.begin(), out.end(), '/') != 1) return {};
  return out;
}

}  // namespace

StreamOutcome streamChat(const InferenceEngine& engine, const core::Context& ctx,
                         std::string_view body, const DeltaFunc& on_delta, std::string* provider) {
  auto [call, cancel] = core::Context::WithCancel(ctx);
  // Ends the exchange's context on every way out. It is declared before the response and the idle
  // reader, so it runs after both are gone.
  struct CancelOnReturn {
    core::CancelFunc f;
    ~CancelOnReturn() { f(); }
  } cancel_on_return{cancel};

  StreamOutcome out;
  auto response = engine.post(call, engine.streamClient(), body);
  if (!response.ok()) {
    out.call_err = ctx.Done() ? ctx.Err() : response.error();
    return out;
  }
  std::unique_ptr<Response> resp = std::move(*response);
  noteGatewayResponse(ctx, *resp, std::chrono::system_clock::now());
  std::chrono::milliseconds limit = engine.stream_idle_limit.count() > 0
                                        ? engine.stream_idle_limit
                                        : std::chrono::milliseconds(kStreamIdleLimit);
  // Declared after the response it reads from, so it is destroyed first and its timer stops before
  // the response goes.
  IdleBody idle(*resp, ctx, cancel, limit);
  int status = resp->status();
  // An error status or a plain JSON answer is no event stream: it is read whole and returned with
  // its status, without a delta, though still under the idle limit.
  if (status != 200 || mediaType(resp->Header("Content-Type")) == "application/json") {
    auto read = readInferenceBody(idle);
    if (!read.ok()) {
      out.call_err = ctx.Done() ? ctx.Err() : read.error();
      return out;
    }
    out.body = std::move(*read);
    out.status = status;
    return out;
  }
  const auto* hook = ctx.ValueAs<std::function<void()>>(&kStreamWaitHookKey);
  AssembledStream a;
  if (hook != nullptr && *hook) {
    WaitHook hooked(idle, *resp, *hook);
    a = assembleChatStream(hooked, on_delta, provider);
  } else {
    a = assembleChatStream(idle, on_delta, provider);
  }
  out.body = std::move(a.body);
  out.status = status;
  // Looks at the caller's context and not the derived one, which the idle timer cancels too. The
  // partial body is kept either way.
  out.stream_err = a.err && ctx.Done() ? ctx.Err() : a.err;
  return out;
}

core::Context WithStreamWaitHook(const core::Context& ctx, std::function<void()> hook) {
  return ctx.WithValue(&kStreamWaitHookKey, std::move(hook));
}

InferenceStreamExchange StreamExchangeOf(std::shared_ptr<const InferenceEngine> engine) {
  // The captured pointer keeps the engine alive as long as the function is.
  return [engine](const core::Context& ctx, std::string_view body,
                  const std::function<void(const Delta&)>& on_delta) -> ExchangeResult {
    StreamOutcome o = streamChat(*engine, ctx, body, on_delta);
    // A failed call has no body, a broken stream has its partial one, and both report status 0. A
    // status other than 200 that was read in full comes back without an error, so the caller must
    // look at it.
    if (o.call_err) return {"", 0, o.call_err};
    if (o.stream_err) return {std::move(o.body), 0, o.stream_err};
    return {std::move(o.body), o.status, core::Error()};
  };
}

// The idle limit is set while the engine can still be changed, before it is shared as const; zero
// or less makes streamChat use its default.
core::Result<InferenceStreamExchange> NewInferenceStreamTransport(
    InferenceConfig cfg, std::chrono::milliseconds idle_limit) {
  auto engine = newInferenceClient(std::move(cfg));
  if (!engine.ok()) return engine.error();
  (*engine)->stream_idle_limit = idle_limit;
  return StreamExchangeOf(std::shared_ptr<const InferenceEngine>(std::move(*engine)));
}

}  // namespace tessaron::modelcall
