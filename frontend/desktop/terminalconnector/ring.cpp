// A session's output rings and the text filter that turns raw terminal output into the text
// view.
#include <algorithm>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/terminalconnector/output.h"

namespace tessaron::terminalconnector {

namespace {

// Bytes 80 to BF continue a UTF-8 character. The ring uses this test to find boundaries: a
// position is inside a character when the byte there is a continuation byte.
bool Continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// Whether s (not empty) is the valid beginning of a UTF-8 character that needs more bytes.
bool IncompleteCharacter(std::string_view s) {
  auto b = static_cast<unsigned char>(s[0]);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    // The second byte has a narrower range after some lead bytes. After E0, values below A0 would
    // be overlong forms, and after ED, values above 9F would be surrogates.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    // After F0, values below 90 would be overlong, and after F4, values above 8F would exceed
    // U+10FFFF.
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  // With enough bytes present, the decoder can judge the character, so there is nothing to wait
  // for.
  if (s.size() >= n) return false;
  for (size_t i = 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (i == 1 ? (c < lo || c > hi) : !Continuation(c)) return false;
  }
  return true;
}

bool ControlCharacter(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// ---- Ring ----------------------------------------------------------------------------------

void Ring::Keep(size_t from) {
  // A new buffer, so a ring that once grew large does not keep its capacity.
  data_ = std::string(Data().substr(from));
  // The dropped bytes still count in the stream position, so cursors handed out earlier keep their
  // meaning.
  start_ += from;
  head_ = 0;
}

// Trimming just moves head_ forward over dead bytes at the front of data_, and start_ moves by the
// same amount. With a limit of 4,096, appending 5,000 bytes to an empty ring gives a cut of 904,
// so both become 904. The dead bytes are copied away once they reach half the limit or the next
// append would outgrow the buffer, which spreads the copying over many small appends.
void Ring::Append(std::string_view chunk, bool text) {
  if (head_ > 0 && (head_ >= limit_ / 2 || data_.size() + chunk.size() > data_.capacity())) {
    std::string kept;
    // Half a limit of spare room lets a full ring take further chunks before it has to be
    // compacted again.
    kept.reserve(limit_ + limit_ / 2);
    kept.append(Data());
    data_ = std::move(kept);
    head_ = 0;
  }
  data_.append(chunk);
  size_t held = data_.size() - head_;
  if (held <= limit_) return;
  size_t cut = head_ + (held - limit_);
  // Moving the cut forward, not back, keeps the ring within its limit and drops a split character
  // whole.
  if (text) {
    while (cut < data_.size() && Continuation(static_cast<unsigned char>(data_[cut]))) ++cut;
  }
  start_ += cut - head_;
  head_ = cut;
}

void Ring::AppendRaw(std::string_view chunk) { Append(chunk, false); }

void Ring::AppendText(std::string_view text) { Append(text, true); }

void Ring::Purge() {
  // Everything held counts as passed, so the end position stays the same and a reader with an
  // older cursor sees a truncated read.
  start_ += data_.size() - head_;
  data_ = std::string();
  head_ = 0;
}

void Ring::DropFront(size_t n, bool text) {
  std::string_view held = Data();
  // Dropping more than is held empties the ring without moving start_ beyond the end.
  size_t cut = std::min(n, held.size());
  if (text) {
    while (cut < held.size() && Continuation(static_cast<unsigned char>(held[cut]))) ++cut;
  }
  Keep(cut);
}

core::Result<RingRead> Ring::Read(uint64_t cursor, size_t limit, bool text) const {
  if (cursor > End()) return ErrInvalidRequest;
  std::string_view data = Data();
  // A cursor older than the ring is moved up to the first byte still held, and Truncated reports
  // the gap. In a ring that starts at 904, reading 10 bytes from 0 returns 904 to 913 with Next at
  // 914.
  uint64_t effective = std::max(cursor, start_);
  auto offset = static_cast<size_t>(effective - start_);
  if (text && offset < data.size() && Continuation(static_cast<unsigned char>(data[offset]))) {
    return ErrInvalidRequest;
  }
  size_t count = std::min(data.size() - offset, limit);
  if (text) {
    // Steps back to a boundary when the limit falls inside a character: "ab" plus a three-byte
    // character with limit 4 yields just "ab". A limit smaller than the first character yields
    // nothing with More set and Next unchanged, so a text reader needs a limit of at least four to
    // be sure of progress.
    while (count > 0 && offset + count < data.size() &&
           Continuation(static_cast<unsigned char>(data[offset + count]))) {
      --count;
    }
  }
  RingRead r;
  r.Bytes.assign(data.substr(offset, count));
  r.Next = effective + count;
  r.Truncated = cursor < start_;
  r.More = offset + count < data.size();
  return r;
}

// ---- Filter --------------------------------------------------------------------------------

void Filter::FlushPending(bool complete, std::string* out) {
  std::string_view p = pending_;
  while (!p.empty()) {
    // A character that may still be completed waits in pending_ for the next byte. When complete
    // is set it is decoded as it stands, so E2 82 becomes two U+FFFD.
    if (!complete && IncompleteCharacter(p)) break;
    size_t len = 0;
    char32_t c = core::DecodeRune(p, &len);
    if (len == 0) len = 1;
    p.remove_prefix(len);
    // Controls U+0080 to U+009F arrive as two-byte characters, so they can be recognised only
    // after decoding.
    if (c == '\n' || c == '\r' || c == '\t' || !ControlCharacter(c)) core::AppendRune(out, c);
  }
  pending_ = std::string(p);
}

// Works byte by byte and keeps its place in state_ and pending_, so escape sequences and
// characters may be split anywhere between calls.
std::string Filter::Append(std::string_view chunk) {
  std::string out;
  for (char ch : chunk) {
    auto b = static_cast<unsigned char>(ch);
    switch (state_) {
      case kText:
        if (b == 0x1B) {
          FlushPending(true, &out);
          state_ = kEscape;
        } else if (b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b != 0x7F)) {
          // Other controls are skipped without touching pending_, so E2 82 07 AC still yields one
          // whole character.
          pending_.push_back(ch);
          FlushPending(false, &out);
        }
        break;
      case kEscape:
        if (b == 'P' || b == 'X' || b == ']' || b == '^' || b == '_') {
          state_ = kString;
        } else if (b == '[') {
          state_ = kControlSequence;
        } else if (b >= 0x30 && b <= 0x7E) {
          state_ = kText;
        }
        break;
      case kControlSequence:
        if (b >= 0x40 && b <= 0x7E) state_ = kText;
        break;
      case kString:
        if (b == 0x07) {
          state_ = kText;
        } else if (b == 0x1B) {
          state_ = kStringEscape;
        }
        break;
      case kStringEscape:
        if (b == '\\') {
          // A further ESC keeps this state, so ESC ESC backslash also ends the string. Other bytes
          // return to the string.
          state_ = kText;
        } else if (b != 0x1B) {
          state_ = kString;
        }
        break;
      default:
        state_ = kText;
        break;
    }
  }
  return out;
}

std::string Filter::Flush() {
  std::string out;
  // For the end of the output: an unfinished character comes out as U+FFFD, while an unfinished
  // escape sequence adds nothing.
  FlushPending(true, &out);
  return out;
}

void Filter::Reset() {
  state_ = kText;
  pending_.clear();
}

}  // namespace tessaron::terminalconnector
