// What the three direct provider loops share: the posting client, the bounded readers of an
// answer, the event-stream lines, the history window and the limits, and running one tool with
// its label and trace entry. Internal to the package.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/modelcall/http.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat::direct {

using ProgressFunc = std::function<void(const std::string&)>;

// Reads with the JSON decoders of the package: a key given twice keeps its last value, as a
// provider's client library reads it.
core::JsonReadOptions lenientRead();

// Reads key of obj as a string; missing or null leaves *out as it is, another type is an error.
core::Error readString(const core::Json& obj, const char* key, std::string* out);
// The JSON text of a value, as the tools and the next request take it.
std::string rawJson(const core::Json& value);
// The value of raw when it decodes to an object, else an empty object.
core::Json objectOrEmpty(std::string_view raw);

// Posts body with the headers through http (or the default client when it has no send).
core::Result<DirectHttpResponse> post(const DirectHttpClient& http, const core::Context& ctx,
                                      const std::string& url,
                                      const std::vector<std::string>& headers,
                                      const core::Json& body);

// Up to limit bytes of the body; bytes past the limit are left unread. A read error other than
// the end of the body is returned.
core::Result<std::string> readAtMost(modelcall::Reader& body, size_t limit);
// Reads and throws away up to the drain limit of an error answer.
void drain(modelcall::Reader& body);

// The payloads of an event stream's "data:" lines, trimmed, empty ones skipped, up to "[DONE]".
// The stream may hold 8 MiB and a line 1 MiB; going past either is a read error.
class DataLines {
 public:
  explicit DataLines(modelcall::Reader& body);
  DataLines(const DataLines&) = delete;
  DataLines& operator=(const DataLines&) = delete;

  // False at the end: "[DONE]", the end of the body, or an error (err()).
  bool Next(std::string_view* payload);
  // Why the stream ended; empty for "[DONE]" and the plain end.
  const core::Error& err() const { return err_; }

 private:
  bool nextLine(std::string_view* line);
  modelcall::Reader& in_;
  size_t left_;
  std::string buf_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
  bool done_ = false;
  core::Error err_;
};

// The conversation before the question: role (true: the user) and trimmed text, from the last
// turns of the policy's history window, blank ones left out.
struct HistoryMessage {
  bool user = false;
  std::string text;
};
std::vector<HistoryMessage> historyWindow(const chatdojo::Policy& policy,
                                          const std::vector<PriorTurn>& priorTurns);

// Runs one tool the model asked for: its label to onProgress, the tool, and its record (and
// artifact kind) into the trace when there is one. Returns the result text.
std::string runTool(const PilotChat& chat, const core::Context& ctx, std::string_view name,
                    std::string_view args, const ProgressFunc& onProgress,
                    PilotChatRunTrace* trace);

inline constexpr int64_t kReasoningTokens = 6144;
inline constexpr int64_t kRetryTokens = 12288;

}  // namespace tessaron::pilotchat::direct
