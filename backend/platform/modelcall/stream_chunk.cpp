#include "backend/platform/modelcall/stream_chunk.h"

#include <cstring>
#include <limits>

#include "core/utf8.h"

namespace tessaron::modelcall {

namespace {

// ---- The fast reader ----

// The bytes that end a run of a string's plain text: the quote, the backslash and the raw
// control characters.
struct RunEnds {
  bool at[256] = {};
  constexpr RunEnds() {
    for (int c = 0; c < 0x20; ++c) at[c] = true;
    at[static_cast<unsigned char>('"')] = true;
    at[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr RunEnds kEndsRun;

// A reader of the chunk shapes over the payload's bytes. Every method returns false for
// "not certain": the payload then goes to the full parser, which alone decides whether it is
// valid. So the grammar taken here is a strict subset of JSON, and each accepted form means
// exactly what the parser would make of it.
class FastReader {
 public:
  explicit FastReader(std::string_view s)
      : base_(s.data()), p_(s.data()), end_(s.data() + s.size()) {}

  // The last text of a choice that was read from a string: where its quotes stand in the
  // payload and which member it fills.
  struct Hole {
    bool found = false;
    size_t begin = 0, end = 0;
    size_t choice = 0, tool = 0;
    TextField field = TextField::kContent;
    bool reasoning_content_empty = false;  // of that choice, for kReasoning
  };
  const Hole& hole() const { return hole_; }

  // One string at the reader's place, decoded into *out; *used is the bytes it took and
  // *ascii whether they were all ASCII.
  static bool StringAt(std::string_view s, std::string* out, size_t* used, bool* ascii) {
    FastReader r(s);
    if (!r.string(out)) return false;
    *used = static_cast<size_t>(r.p_ - r.base_);
    *ascii = r.high_ < 0x80;
    return true;
  }

  bool Read(Chunk* c) {
    space();
    if (!object([&](std::string_view key, unsigned* seen) {
          if (key == "id") return once(seen, 1) && nullableString(&c->id);
          if (key == "model") return once(seen, 2) && nullableString(&c->model);
          if (key == "choices") return once(seen, 4) && choices(c);
          // A usage is compacted from its tree, and an error read from it: both come once in a
          // stream at most, so the full parser takes them.
          if (key == "usage") return once(seen, 8) && literal("null");
          if (key == "error") return once(seen, 16) && literal("null");
          if (key == "tessaron_upstream") return once(seen, 32) && upstream(c);
          return skip(0);
        })) {
      return false;
    }
    space();
    return p_ == end_;
  }

 private:
  static constexpr int kSkipDepth = 16;

  static bool once(unsigned* seen, unsigned bit) {
    // A key named twice takes its last value in the parser; rare enough to leave to it.
    if (*seen & bit) return false;
    *seen |= bit;
    return true;
  }

  void space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool peek(char ch) const { return p_ < end_ && *p_ == ch; }
  bool eat(char ch) {
    if (!peek(ch)) return false;
    ++p_;
    return true;
  }
  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // "{" members "}", each key handed to member(key, &seen) positioned at its value.
  template <typename Member>
  bool object(Member&& member) {
    if (!eat('{')) return false;
    space();
    if (eat('}')) return true;
    unsigned seen = 0;
    for (;;) {
      std::string_view key;
      if (!rawKey(&key)) return false;
      space();
      if (!eat(':')) return false;
      space();
      if (!member(key, &seen)) return false;
      space();
      if (eat(',')) {
        space();
        continue;
      }
      return eat('}');
    }
  }

  // "[" items "]", each item handed to item() positioned at it.
  template <typename Item>
  bool array(Item&& item) {
    if (!eat('[')) return false;
    space();
    if (eat(']')) return true;
    for (;;) {
      if (!item()) return false;
      space();
      if (eat(',')) {
        space();
        continue;
      }
      return eat(']');
    }
  }

  // A key without escapes, as its bytes.
  bool rawKey(std::string_view* key) {
    if (!eat('"')) return false;
    const char* start = p_;
    while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) {
      ++p_;
    }
    if (!peek('"')) return false;
    *key = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    return true;
  }

  static int hex(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  }

  // A string's decoded text into *out (or only its syntax checked when out is null). The
  // payload is valid UTF-8 already; a raw control character or a surrogate escape is left to
  // the parser.
  bool string(std::string* out) {
    if (!eat('"')) return false;
    if (out != nullptr) out->clear();
    for (;;) {
      // In locals: a store to a member through `this` could alias the bytes read, which would
      // keep the loop going through memory.
      const char* start = p_;
      const char* q = p_;
      unsigned char high = high_;
      while (q < end_ && !kEndsRun.at[static_cast<unsigned char>(*q)]) {
        high |= static_cast<unsigned char>(*q);
        ++q;
      }
      p_ = q;
      high_ = high;
      if (out != nullptr) out->append(start, static_cast<size_t>(p_ - start));
      if (p_ == end_) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (*p_ != '\\' || end_ - p_ < 2) return false;
      char e = p_[1];
      p_ += 2;
      char plain = 0;
      switch (e) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          if (end_ - p_ < 4) return false;
          char32_t r = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex(p_[i]);
            if (h < 0) return false;
            r = (r << 4) | static_cast<char32_t>(h);
          }
          if (r >= 0xD800 && r <= 0xDFFF) return false;
          p_ += 4;
          if (out != nullptr) core::AppendRune(out, r);
          continue;
        }
        default:
          return false;
      }
      if (out != nullptr) out->push_back(plain);
    }
  }

  // null (leaving *out as it is) or a string.
  bool nullableString(std::string* out) {
    if (peek('n')) return literal("null");
    return string(out);
  }

  static bool digit(char ch) { return ch >= '0' && ch <= '9'; }

  // An integer the parser reads exactly: 0, or up to 18 digits with an optional minus. null
  // leaves *out as it is.
  bool index(int64_t* out) {
    if (peek('n')) return literal("null");
    bool minus = eat('-');
    if (p_ == end_ || !digit(*p_)) return false;
    if (*p_ == '0') {
      if (minus) return false;
      ++p_;
      *out = 0;
      return !(p_ < end_ && (digit(*p_) || *p_ == '.' || *p_ == 'e' || *p_ == 'E'));
    }
    int64_t v = 0;
    int n = 0;
    while (p_ < end_ && digit(*p_)) {
      if (++n > 18) return false;
      v = v * 10 + (*p_ - '0');
      ++p_;
    }
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    *out = minus ? -v : v;
    return true;
  }

  // A number without an exponent and of at most 20 characters, which the parser takes as it
  // is; only its syntax matters, since nothing reads it.
  bool skipNumber() {
    const char* start = p_;
    eat('-');
    if (p_ == end_ || !digit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    if (eat('.')) {
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) return false;
    return p_ - start <= 20;
  }

  // Any value nothing reads, checked for its syntax only.
  bool skip(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        return string(nullptr);
      case 'n':
        return literal("null");
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case '{':
        if (depth >= kSkipDepth) return false;
        return object([&](std::string_view, unsigned*) { return skip(depth + 1); });
      case '[':
        if (depth >= kSkipDepth) return false;
        return array([&] { return skip(depth + 1); });
      default:
        return skipNumber();
    }
  }

  bool choices(Chunk* c) {
    if (peek('n')) return literal("null");
    return array([&] {
      // A null choice counts as an empty one of index 0: the parser's reading.
      if (!peek('{')) return false;
      size_t at = c->choices.size();
      c->choices.emplace_back();
      return object([&](std::string_view key, unsigned* seen) {
        ChoiceDelta& cd = c->choices[at];
        if (key == "index") return once(seen, 1) && index(&cd.index);
        if (key == "finish_reason") return once(seen, 2) && nullableString(&cd.finish);
        if (key == "delta") return once(seen, 4) && delta(&cd, at);
        return skip(0);
      });
    });
  }

  bool delta(ChoiceDelta* cd, size_t choice) {
    if (peek('n')) return literal("null");
    std::string reasoning_content, reasoning;
    bool ok = object([&](std::string_view key, unsigned* seen) {
      if (key == "content") {
        return once(seen, 1) && text(&cd->content, choice, 0, TextField::kContent);
      }
      if (key == "reasoning_content") {
        return once(seen, 2) && text(&reasoning_content, choice, 0, TextField::kReasoningContent);
      }
      if (key == "reasoning") {
        return once(seen, 4) && text(&reasoning, choice, 0, TextField::kReasoning);
      }
      if (key == "refusal") {
        return once(seen, 8) && text(&cd->refusal, choice, 0, TextField::kRefusal);
      }
      if (key == "tool_calls") return once(seen, 16) && toolCalls(cd, choice);
      return skip(0);
    });
    if (hole_.found && hole_.choice == choice) {
      hole_.reasoning_content_empty = reasoning_content.empty();
    }
    cd->reasoning = reasoning_content.empty() ? std::move(reasoning) : std::move(reasoning_content);
    return ok;
  }

  bool toolCalls(ChoiceDelta* cd, size_t choice) {
    if (peek('n')) return literal("null");
    return array([&] {
      if (!peek('{')) return false;
      size_t at = cd->tools.size();
      cd->tools.emplace_back();
      return object([&](std::string_view key, unsigned* seen) {
        ToolDelta& td = cd->tools[at];
        if (key == "index") return once(seen, 1) && index(&td.index);
        if (key == "id") return once(seen, 2) && nullableString(&td.id);
        if (key == "function") return once(seen, 4) && function(&td, choice, at);
        return skip(0);
      });
    });
  }

  bool function(ToolDelta* td, size_t choice, size_t tool) {
    if (peek('n')) return literal("null");
    return object([&](std::string_view key, unsigned* seen) {
      if (key == "name") return once(seen, 1) && nullableString(&td->name);
      if (key == "arguments") {
        return once(seen, 2) && text(&td->arguments, choice, tool, TextField::kArguments);
      }
      return skip(0);
    });
  }

  bool upstream(Chunk* c) {
    if (peek('n')) return literal("null");
    c->has_provider = true;
    return object([&](std::string_view key, unsigned* seen) {
      if (key == "provider") return once(seen, 1) && nullableString(&c->provider);
      return skip(0);
    });
  }

  // A text member of choice `choice` (and tool call `tool`): null, or a string whose place is
  // noted as the hole.
  bool text(std::string* out, size_t choice, size_t tool, TextField field) {
    if (peek('n')) return literal("null");
    size_t begin = static_cast<size_t>(p_ - base_);
    if (!string(out)) return false;
    hole_.found = true;
    hole_.begin = begin;
    hole_.end = static_cast<size_t>(p_ - base_);
    hole_.choice = choice;
    hole_.tool = tool;
    hole_.field = field;
    return true;
  }

  const char* base_;
  const char* p_;
  const char* end_;
  unsigned char high_ = 0;  // every byte of the strings read, or-ed: ASCII alone when < 0x80
  Hole hole_;
};

// ---- The full parser ----

// Typed reads that accept a missing key or null as the zero value and refuse any other type.
bool readString(const core::Json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}
bool readIndex(const core::Json& obj, int64_t* out) {
  auto it = obj.find("index");
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  if (it->is_number_unsigned() &&
      it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return false;
  }
  *out = it->get<int64_t>();
  return true;
}
const core::Json* member(const core::Json& obj, const char* key, bool* ok,
                         core::Json::value_t want) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  if (it->type() != want) {
    *ok = false;
    return nullptr;
  }
  return &*it;
}

}  // namespace

bool readChunkFast(std::string_view payload, Chunk* c) { return FastReader(payload).Read(c); }

const Chunk* ChunkReader::Read(std::string_view payload) {
  repeat_ = memo_ && sameAroundHole(payload);
  if (repeat_) return &chunk_;
  memo_ = false;
  std::string clean;
  if (!core::ValidUTF8(payload)) {
    // An invalid byte inside a text reads as U+FFFD, one per byte.
    clean = core::ToValidUTF8(payload);
    payload = clean;
  }
  chunk_ = Chunk();
  FastReader fast(payload);
  if (fast.Read(&chunk_)) {
    const FastReader::Hole& h = fast.hole();
    if (h.found) {
      memo_ = true;
      last_.assign(payload);
      hole_begin_ = h.begin;
      hole_end_ = h.end;
      hole_choice_ = h.choice;
      hole_tool_ = h.tool;
      hole_field_ = h.field;
      hole_sets_reasoning_ = h.reasoning_content_empty;
    }
    return &chunk_;
  }
  chunk_ = Chunk();
  if (!parseChunkFull(payload, &chunk_)) return nullptr;
  return &chunk_;
}

// The payload is the last one read with only the hole's string changed: the reader then reads
// every byte before and after it exactly as before (nothing it does depends on a text's
// value), so the chunk is the last one with that one member replaced. The bytes around the
// string are the last payload's, which was valid UTF-8 and is cut there at ASCII quotes, so
// only the string itself needs checking.
bool ChunkReader::sameAroundHole(std::string_view payload) {
  if (payload.size() <= hole_begin_ ||
      std::memcmp(payload.data(), last_.data(), hole_begin_) != 0) {
    return false;
  }
  // The text is decoded straight into its member; a payload refused here leaves the chunk to
  // be read afresh, so a member written on the way does not matter.
  ChoiceDelta& cd = chunk_.choices[hole_choice_];
  std::string* into = &text_;
  switch (hole_field_) {
    case TextField::kContent:
      into = &cd.content;
      break;
    case TextField::kRefusal:
      into = &cd.refusal;
      break;
    case TextField::kArguments:
      into = &cd.tools[hole_tool_].arguments;
      break;
    case TextField::kReasoningContent:
      into = &cd.reasoning;
      break;
    case TextField::kReasoning:
      if (hole_sets_reasoning_) into = &cd.reasoning;
      break;
  }
  size_t used = 0;
  bool ascii = false;
  if (!FastReader::StringAt(payload.substr(hole_begin_), into, &used, &ascii)) return false;
  if (!ascii && !core::ValidUTF8(payload.substr(hole_begin_, used))) return false;
  size_t after = hole_begin_ + used;
  size_t tail = last_.size() - hole_end_;
  if (payload.size() - after != tail ||
      std::memcmp(payload.data() + after, last_.data() + hole_end_, tail) != 0) {
    return false;
  }
  // An empty "reasoning_content" would hand the choice's reasoning to "reasoning", which was
  // not kept.
  if (hole_field_ == TextField::kReasoningContent && into->empty()) return false;
  return true;
}

bool parseChunkFull(std::string_view payload, Chunk* c) {
  core::JsonReadOptions opts;
  opts.refuse_duplicate_keys = false;
  opts.max_depth = 64;
  auto doc = core::ParseJson(payload, opts);
  if (!doc.ok()) return false;
  if (doc->is_null()) return true;
  if (!doc->is_object()) return false;
  const core::Json& d = *doc;
  bool ok = readString(d, "id", &c->id) && readString(d, "model", &c->model);
  if (const core::Json* choices = member(d, "choices", &ok, core::Json::value_t::array)) {
    for (const core::Json& ch : *choices) {
      if (ch.is_null()) {
        c->choices.emplace_back();
        continue;
      }
      if (!ch.is_object()) return false;
      ChoiceDelta cd;
      ok = ok && readIndex(ch, &cd.index) && readString(ch, "finish_reason", &cd.finish);
      if (const core::Json* delta = member(ch, "delta", &ok, core::Json::value_t::object)) {
        std::string reasoning_content, reasoning;
        ok = ok && readString(*delta, "content", &cd.content) &&
             readString(*delta, "reasoning_content", &reasoning_content) &&
             readString(*delta, "reasoning", &reasoning) &&
             readString(*delta, "refusal", &cd.refusal);
        cd.reasoning = reasoning_content.empty() ? reasoning : reasoning_content;
        if (const core::Json* tools =
                member(*delta, "tool_calls", &ok, core::Json::value_t::array)) {
          for (const core::Json& t : *tools) {
            ToolDelta td;
            if (!t.is_null()) {
              if (!t.is_object()) return false;
              ok = ok && readIndex(t, &td.index) && readString(t, "id", &td.id);
              if (const core::Json* fn = member(t, "function", &ok, core::Json::value_t::object)) {
                ok = ok && readString(*fn, "name", &td.name) &&
                     readString(*fn, "arguments", &td.arguments);
              }
            }
            cd.tools.push_back(std::move(td));
          }
        }
      }
      if (!ok) return false;
      c->choices.push_back(std::move(cd));
    }
  }
  if (auto it = d.find("usage"); it != d.end() && !it->is_null()) {
    c->has_usage = true;
    c->usage = core::WriteJsonOrNull(*it);
  }
  if (auto it = d.find("error"); it != d.end() && !it->is_null()) {
    c->has_error = true;
    c->error = *it;
  }
  if (const core::Json* up = member(d, "tessaron_upstream", &ok, core::Json::value_t::object)) {
    c->has_provider = true;
    ok = ok && readString(*up, "provider", &c->provider);
  }
  return ok;
}

bool parseChunk(std::string_view payload, Chunk* c) {
  std::string clean;
  if (!core::ValidUTF8(payload)) {
    // An invalid byte inside a text reads as U+FFFD, one per byte.
    clean = core::ToValidUTF8(payload);
    payload = clean;
  }
  if (readChunkFast(payload, c)) return true;
  *c = Chunk();
  return parseChunkFull(payload, c);
}

}  // namespace tessaron::modelcall
