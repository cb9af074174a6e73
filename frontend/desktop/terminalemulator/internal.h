// Internals of the terminal emulator shared between its files, its tests, its fuzz target and
// its benchmark: the embedded files, the one-time check of the scripts, the text path in front
// of the interpreter (the UTF-8 tail and the control guard), and the run budget's knobs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/desktop/terminalemulator/terminalemulator.h"

namespace tessaron::terminalemulator {

// ---- Limits --------------------------------------------------------------------------------

inline constexpr int kMinColumns = 2;
inline constexpr int kMaxColumns = 1000;
inline constexpr int kMinRows = 1;
inline constexpr int kMaxRows = 1000;
inline constexpr int kMaxCells = 20000;
inline constexpr size_t kMaxFeedBytes = 16384;
inline constexpr int kMaxSequence = 4096;  // code points after the opening ESC or C1 code
inline constexpr size_t kMaxReplies = 32;
inline constexpr size_t kMaxReplyBytes = 8192;
inline constexpr size_t kMaxTimers = 64;
inline constexpr size_t kMaxCallbacks = 256;
inline constexpr size_t kMaxSnapshotBytes = 32768;
inline constexpr size_t kMaxProvenanceBytes = 16384;
inline constexpr std::chrono::milliseconds kRunBudget{10000};
// The interpreter counts no call depth; a stack of this size stops recursion near a thousand
// frames.
inline constexpr uint64_t kStackBytes = 256 * 1024;
// The heap's minimum before a collection, per engine (at most eight engines run at once).
inline constexpr const char* kHeapOption = "smallHeapSize=8388608";

inline constexpr std::string_view kAdapterName = "tessaron-terminal-adapter.js";

// ---- Embedded files ------------------------------------------------------------------------

// The files of the embedded "assets" folder by their path ("assets/headless.js", ...).
using AssetFiles = std::map<std::string, std::string_view, std::less<>>;
const AssetFiles& embeddedAssets();
// The adapter script's source.
std::string_view adapterScript();

// ---- The scripts ---------------------------------------------------------------------------

// The two dependency scripts after their check, in the order they run.
struct Program {
  std::string name;    // "headless.js", "graphemes.js"
  std::string source;  // checked for syntax under that name
};
struct Programs {
  core::Error failed;  // ErrUnavailable when the check failed
  std::vector<Program> scripts;
};

// Checks the files against "assets/provenance.json" (at most 16 KiB; exactly two artifacts,
// "headless.js" then "graphemes.js", with their sizes and SHA-256 digests, and exactly three
// licence texts with theirs) and each script's syntax. Every failure is ErrUnavailable.
Programs programs(const AssetFiles& files);
// programs(embeddedAssets()), once per process.
const Programs& verifiedPrograms();
// Whether content has this SHA-256: 64 lower-case hexadecimal characters, exactly.
bool assetHashMatches(std::string_view content, std::string_view sha256);

// ---- The text path -------------------------------------------------------------------------

// Bounds every control sequence: counting every code point after the ESC or C1 code that opens
// it, up to and including its terminator, a sequence may not exceed 4,096. Kept across calls.
struct ControlGuard {
  uint8_t state = 0;  // 0 ground, 1 after ESC, 2 CSI, 3 control string, 4 ESC in a string
  int count = 0;
  bool osc = false;  // the string is an OSC, which BEL may end
  // False when the code point takes a sequence past the limit.
  bool accept(char32_t c);
};

// Decodes *tail followed by data as UTF-8 into UTF-16: each invalid byte becomes U+FFFD. Unless
// finishing, a trailing sequence that is incomplete but could still become valid is kept in
// *tail instead (finishing, it decodes as invalid). Every code point passes the guard, when one
// is given; false when it refuses one (*out is then meaningless).
bool decodeFeed(std::string* tail, std::string_view data, bool finishing, ControlGuard* guard,
                std::u16string* out);

// The size of core::WriteJson(ToJson(frame)), counted without writing it.
size_t frameJsonSize(const Frame& frame);

// UTF-16 to UTF-8, a lone surrogate as U+FFFD.
void appendUTF16(std::string* out, std::u16string_view text);
// The UTF-8 length of UTF-16 text, a lone surrogate as U+FFFD.
size_t utf8LengthOf(std::u16string_view text);

// ---- Running engines -----------------------------------------------------------------------

struct EngineOptions {
  std::chrono::milliseconds budget = kRunBudget;  // of one run, and of New's set-up in total
};

// New with its checked programs and budget given: the tests' way to a failed check and to a
// short budget.
core::Result<std::unique_ptr<Engine>> newEngine(const core::Context& ctx, Config config,
                                                const Programs& programs,
                                                const EngineOptions& options);

struct EngineAccess {
  static std::unique_ptr<Engine> Make(std::unique_ptr<Engine::Impl> impl);
  // Runs a script of the test's own in the engine under the run budget, as a step of its own:
  // its outcome as the engine's rules map it (a failure is sticky), and the completion value as
  // text; *replies, when given, gets the replies the script made.
  static core::Result<std::string> Evaluate(Engine& engine, const core::Context& ctx,
                                            std::string_view source, Replies* replies = nullptr);
};

}  // namespace tessaron::terminalemulator
