// The one entry point of every tool call: the policy's veto, dispatch by exact name, timing,
// the outcome record, and the result text handed back to the model. Also the search tools'
// adapter and the turn's metadata.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {

// This one error stands for every way the arguments can fail to decode: too large, too deep,
// broken JSON or not an object. Its text reaches the model, and the word "invalid" in it makes
// classifyPilotToolOutcome file the call as "validation".
const core::Error ErrInvalidToolArguments = core::Error::New("invalid tool arguments");

namespace {

using core::Json;

// Arguments come from the model; nothing a tool may need is anywhere near these sizes.
constexpr size_t kMaxToolArgsBytes = 1 << 20;
// Counts open objects and arrays together: 64 may be open at once, and opening one more stops the
// parse.
constexpr size_t kMaxToolArgsDepth = 64;

// A plain, case-sensitive substring test, so callers lower the haystack first and write the
// needles in lower case.
bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The text under key when it is a string, else empty.
std::string stringField(const Json& obj, const char* key) {
  // find on a Json that is not an object gives end(), so a wrong shape reads as an absent field.
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Builds the first JSON value of a text with every number as its decimal text, so a tool reads
// "123456789012345678901" or "0.1" exactly as the model wrote it.
class NumbersAsTextBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(std::to_string(v))); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(std::to_string(v))); }
  // An integer too large for 64 bits also arrives here as a float. The rounded value is ignored
  // and the source text kept, so 0.10 stays "0.10" and 1e2 stays "1e2".
  bool number_float(number_float_t, const string_t& text) { return put(Json(text)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& k) {
    // The parser reports a key just before its value, so one key_ is enough even for nested
    // objects: place uses it up before the next key arrives.
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }

  // With a non-strict parse, success needs all three: no error reported, a whole first value seen
  // and no container left open.
  bool complete() const { return !failed_ && done_ && stack_.empty(); }
  // Moves the root out, which leaves the builder spent; call it once, after complete().
  Json take() { return std::move(root_); }

 private:
  // Puts a value where the parse now stands and returns its address: the root, the end of the open
  // array, or the slot under key_ in the open object. A repeated key overwrites the earlier value,
  // so the last one wins.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(Json v) {
    place(std::move(v));
    if (stack_.empty()) done_ = true;
    return true;
  }
  bool open(Json v) {
    if (stack_.size() >= kMaxToolArgsDepth) return false;
    // The pointer stays good while it is on the stack: a parent gains no new element until its
    // open child is closed, so no array reallocates under a pointer still in use.
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    // An empty stack after a close means the outermost container has ended, which is the whole
    // first value.
    if (stack_.empty()) done_ = true;
    return true;
  }

  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
  bool failed_ = false;
  bool done_ = false;
};

// Only the address matters: it is the context key, unique to this variable, so no other value in a
// context can be taken for the turn's metadata.
const char kTurnMetaKey = 0;
// Shared by all turns of the process and atomic, so turns started on different threads still get
// different serials.
std::atomic<uint64_t> turnSerials{0};

}  // namespace

// Gives an object or ErrInvalidToolArguments. Blank text and null count as "no arguments", so a
// tool without parameters can be called with either.
core::Result<Json> decodePilotToolArgsMap(std::string_view raw) {
  std::string_view text = core::TrimSpace(raw);
  if (text.empty() || text == "null") return Json::object();
  // The limit is checked on the trimmed text before parsing, so an oversized text costs no parse.
  // Exactly 1048576 bytes still pass.
  if (text.size() > kMaxToolArgsBytes) return ErrInvalidToolArguments;
  NumbersAsTextBuilder builder;
  bool ok = false;
  try {
    // Not strict: only the first value is read and whatever follows it is ignored.
    ok = Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || !builder.complete()) return ErrInvalidToolArguments;
  Json value = builder.take();
  // The earlier check catches only a bare null; one with text after it, such as "null ok", is
  // parsed and ends up here.
  if (value.is_null()) return Json::object();
  if (!value.is_object()) return ErrInvalidToolArguments;
  return value;
}

// Turns a search error into the result the model sees. Apart from ErrInvalidArgument, the texts
// are fixed, because a wrapped error may carry a local path that must not reach the model. The
// wording also feeds classifyPilotToolOutcome: "blocked" makes a refusal, and "not found" gives
// the kind not_found.
Json formatPilotSearchToolError(const core::Error& err) {
  auto blocked = [](const char* text) { return Json{{"error", text}, {"status", "blocked"}}; };
  auto plain = [](std::string text) { return Json{{"error", std::move(text)}}; };
  if (core::Is(err, localsearch::ErrPermissionDenied)) {
    return blocked("permission denied: sign in with verified workspace access to search history");
  }
  // Both causes share one text, so the answer does not tell which of the two rules stopped the
  // call.
  if (core::Is(err, localsearch::ErrPathDenied) ||
      core::Is(err, localsearch::ErrSensitiveExcluded)) {
    return blocked("access denied: sensitive or protected source is blocked");
  }
  if (core::Is(err, localsearch::ErrPathOutsideRoots)) {
    return blocked("access denied: requested file is outside authorized folders");
  }
  if (core::Is(err, localsearch::ErrNotFound)) {
    return plain("requested search receipt or document was not found");
  }
  // The one error passed on in its own words, since it tells the model which argument to correct.
  if (core::Is(err, localsearch::ErrInvalidArgument)) return plain(err.text());
  if (core::Is(err, localsearch::ErrCloudPlaceholder)) {
    return plain("cloud-only file placeholder cannot be opened without hydrating");
  }
  if (core::Is(err, localsearch::ErrStoreClosed)) {
    return plain("local search index is currently closed");
  }
  if (core::Is(err, core::ErrCanceled) || core::Is(err, core::ErrDeadlineExceeded)) {
    return plain("workspace history search timed out or was cancelled");
  }
  // Any error not matched above ends here, and its own text is dropped.
  return plain("workspace history search is temporarily unavailable");
}

// Every failure, of the decoding or of the tool, becomes a result object with an "error" field, so
// the caller handles it like any other tool result.
Json dispatchPilotSearchTool(const core::Context& ctx, std::string_view raw,
                             const SearchTool& tool) {
  auto args = decodePilotToolArgsMap(raw);
  if (!args.ok()) return Json{{"error", args.error().text()}};
  // Cloud hits carry receipts the user is shown as verified; only the program's own federated
  // merge may supply them, never the model's arguments.
  args->erase("cloud_hits");
  auto result = tool(ctx, *args);
  if (!result.ok()) return formatPilotSearchToolError(result.error());
  return std::move(*result);
}

// Derives the record from the result's fields alone. A failure is a non-blank "error", a boolean
// false "ok" or a refusing "status"; it returns early, so a failed call never gets an
// ArtifactKind.
chatdojo::ToolCallRecord classifyPilotToolOutcome(std::string_view name, const Json& result,
                                                  int64_t durationMs) {
  chatdojo::ToolCallRecord r;
  r.Name = std::string(name);
  r.DurationMs = durationMs;
  r.OK = true;
  if (result.is_object()) {
    const std::string status = stringField(result, "status");
    const std::string s = core::ToLower(core::TrimSpace(status));
    const std::string e(core::TrimSpace(stringField(result, "error")));
    const std::string reason(core::TrimSpace(stringField(result, "reason")));
    auto ok = result.find("ok");
    // Only a real boolean counts: {"ok": "false"} holds a string and does not mark a failure.
    const bool okFalse = ok != result.end() && ok->is_boolean() && !ok->get<bool>();
    const bool statusRefusal = s == "blocked" || s == "rejected_two_gate";
    if (!e.empty() || okFalse || statusRefusal) {
      r.OK = false;
      // The first non-blank text wins: error, then reason, then the status as written. h is its
      // lowered copy for matching, while m keeps the case for the record.
      const std::string m = !e.empty() ? e : !reason.empty() ? reason : status;
      const std::string h = core::ToLower(m);
      auto any = [&](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(),
                           [&](std::string_view w) { return contains(h, w); });
      };
      // The order of these tests decides mixed messages: "approval is required first" holds both
      // "approval" and "required", and is a refusal because this test comes first.
      if (statusRefusal || any({"block", "denied", "approval", "refused", "two-gate"})) {
        r.ErrorKind = "blocked";
        r.Refused = true;
        r.RefusalReason = chatdojo::RedactTextWithTerms(m, {});
      } else if (any({"not found", "no ", "missing"})) {
        r.ErrorKind = "not_found";
      } else if (any({"invalid", "required", "provide "})) {
        r.ErrorKind = "validation";
      } else {
        r.ErrorKind = "exec_error";
      }
      return r;
    }
    // Must come before the wider test below, as "needs_chat_approval" also contains "approval".
    if (s == "needs_chat_approval") {
      r.ArtifactKind = "staged_action";
    } else if (contains(s, "approval")) {
      r.ArtifactKind = "draft_task";
    }
  }
  // The tool's name is tested last and overrides the kind taken from the status:
  // propose_meeting_tickets with needs_chat_approval is "meeting_tickets", not "staged_action".
  if (name == "mend_workflow") {
    r.ArtifactKind = "workflow_mend";
  } else if (name == "queue_draft_task") {
    r.ArtifactKind = "draft_task";
  } else if (name == "propose_meeting_tickets") {
    r.ArtifactKind = "meeting_tickets";
  } else if (name == "create_or_edit_dashboard") {
    r.ArtifactKind = "dashboard";
  }
  return r;
}

// Sorting the keys makes the text independent of the order in which a tool filled its result.
// Fails on values JSON cannot hold, such as NaN.
core::Result<std::string> writeToolResult(const Json& result) {
  return core::WriteJson(sortedKeys(result));
}

ToolOutcome PilotChat::executePilotToolTracked(const core::Context& ctx, std::string_view name,
                                               std::string_view args) const {
  const auto start = std::chrono::steady_clock::now();
  const chatdojo::Policy policy = activePolicy();
  const std::string tool(name);
  Json result;
  // The veto comes before any lookup, so a disabled name is reported as blocked even when no tool
  // is registered under it.
  if (policy.IsToolDisabled(name)) {
    result = Json{{"error", core::Format("blocked: tool %q is disabled by active policy", tool)},
                  {"status", "blocked"}};
  } else if (auto raw = deps_.tools.raw.find(tool); raw != deps_.tools.raw.end()) {
    try {
      result = raw->second(ctx, args);
    } catch (const std::exception&) {
      // A tool reports its problems in its result; one that throws anyway must not end the turn.
      result = Json{{"error", "tool execution failed"}};
    }
  } else if (auto search = deps_.tools.search.find(tool); search != deps_.tools.search.end()) {
    result = dispatchPilotSearchTool(ctx, args, search->second);
  } else {
    result = Json{{"error", core::Format("unknown tool %q", tool)}};
  }
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  ToolOutcome out;
  // The record is made from the result object before it is written as text, so ms leaves out the
  // writing.
  out.record = classifyPilotToolOutcome(name, result, ms);
  auto text = writeToolResult(result);
  if (!text.ok()) {
    out.result = R"({"error":"tool serialization failed"})";
    // Only the outcome fields are replaced; the name, duration and ArtifactKind from the
    // classification stay.
    out.record.OK = false;
    out.record.ErrorKind = "serialize_error";
    return out;
  }
  out.result = std::move(*text);
  return out;
}

// Returns a derived context and leaves ctx as it was. The serial is incremented before use, so the
// first turn gets 1 and 0 is left to mean "no turn".
core::Context withPilotChatTurnMeta(const core::Context& ctx, std::string_view conversationID,
                                    std::string_view requestID) {
  PilotChatTurnMeta meta{std::string(core::TrimSpace(conversationID)),
                         std::string(core::TrimSpace(requestID)), ++turnSerials};
  return ctx.WithValue(&kTurnMetaKey, std::move(meta));
}

// A context without metadata yields empty ids and serial 0, so callers need no null check.
PilotChatTurnMeta pilotChatTurnMetaFromCtx(const core::Context& ctx) {
  const PilotChatTurnMeta* meta = ctx.ValueAs<PilotChatTurnMeta>(&kTurnMetaKey);
  return meta ? *meta : PilotChatTurnMeta{};
}

}  // namespace tessaron::pilotchat
