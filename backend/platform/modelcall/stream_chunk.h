// One data line of the gateway's event stream, as the assembler reads it. A served answer is
// tens of thousands of small chunks of a few known shapes, so building and freeing a whole JSON
// tree for each was most of the cost of a stream. `readChunkFast` reads those shapes straight
// into a Chunk; whatever it is not certain of (escapes of surrogates, odd numbers, repeated
// keys, a usage or an error, deep nesting, anything malformed) it leaves to `parseChunkFull`,
// the JSON parser over a tree, which decides validity. Both give the same Chunk for every
// payload the fast reader takes.
//
// Internal to the package; the header exists so the two readers can be held equal by tests and
// by the differential fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tessaron::modelcall {

struct ToolDelta {
  int64_t index = 0;
  std::string id, name, arguments;
  bool operator==(const ToolDelta&) const = default;
};
struct ChoiceDelta {
  int64_t index = 0;
  std::string finish, reasoning, content, refusal;
  std::vector<ToolDelta> tools;
  bool operator==(const ChoiceDelta&) const = default;
};
struct Chunk {
  std::string id, model;
  std::vector<ChoiceDelta> choices;
  bool has_usage = false;
  std::string usage;  // compacted, HTML-escaped
  bool has_error = false;
  core::Json error;
  bool has_provider = false;
  std::string provider;
  bool operator==(const Chunk&) const = default;
};

// The payload (valid UTF-8) read without a tree. False leaves the payload to parseChunkFull;
// *c is then unspecified.
bool readChunkFast(std::string_view payload, Chunk* c);

// The payload (valid UTF-8) through the full parser; false when it is not a chunk.
bool parseChunkFull(std::string_view payload, Chunk* c);

// The fast reader, else the full parser; invalid UTF-8 reads as one U+FFFD per byte.
bool parseChunk(std::string_view payload, Chunk* c);

// The texts of a choice that differ from one chunk to the next.
enum class TextField { kContent, kReasoningContent, kReasoning, kRefusal, kArguments };

// parseChunk over the data lines of one stream. A served stream repeats one chunk with only its
// text changed, so the reader keeps the last payload the fast reader took and where its last
// text string stood: a payload equal to it around that string is read by decoding that string
// alone. Every answer equals parseChunk's.
class ChunkReader {
 public:
  // The chunk, valid until the next call, or null when the payload is not a chunk.
  const Chunk* Read(std::string_view payload);
  // Whether the last chunk read is the one before it with only its first choice's "content"
  // changed.
  bool RepeatsContent() const { return repeat_ && hole_field_ == TextField::kContent; }

 private:
  bool sameAroundHole(std::string_view payload);

  Chunk chunk_;
  bool memo_ = false;
  bool repeat_ = false;
  std::string last_;
  size_t hole_begin_ = 0, hole_end_ = 0;
  size_t hole_choice_ = 0, hole_tool_ = 0;
  TextField hole_field_ = TextField::kContent;
  bool hole_sets_reasoning_ = false;
  std::string text_;
};

}  // namespace tessaron::modelcall
