// The binary frames between the extraction pool and its helpers.
#include "frontend/desktop/extract/extract_wire.h"

#include <cstring>
#include <string>
#include <string_view>

#include "core/format.h"
#include "core/json.h"
#include "core/time.h"

namespace tessaron::extract {

namespace {

// Turns extraction requests, extracted records and parsed mail into flat byte strings and back. An
// encoder appends fields in a fixed order: little-endian integers and strings prefixed with their
// length, with no tags or names, so each decoder has to read the same fields in the same order. A
// frame is a short header (magic, kind, payload length) followed by the payload. Answers pass a
// shared check of header, budget and length before their kind picks a payload decoder. Decoders
// test counts against the bytes left before reserving memory, and refuse truncated or trailing
// bytes.
void putU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putI64(std::string* out, int64_t v) { putU64(out, static_cast<uint64_t>(v)); }
void putStr(std::string* out, std::string_view s) {
  putU32(out, static_cast<uint32_t>(s.size()));
  out->append(s);
}

// Reads fields front to back; any read past the end marks the reader failed and gives zeros.
class fieldReader {
 public:
  // Keeps a view and not a copy, so the bytes must outlive the reader; the strings that str()
  // returns are copies of their own.
  explicit fieldReader(std::string_view data) : data_(data) {}
  bool failed() const { return failed_; }
  bool atEnd() const { return pos_ == data_.size(); }
  size_t left() const { return data_.size() - pos_; }

  uint64_t u64() { return little(8); }
  int64_t i64() { return static_cast<int64_t>(little(8)); }
  uint32_t u32() { return static_cast<uint32_t>(little(4)); }
  uint8_t u8() { return static_cast<uint8_t>(little(1)); }
  std::string str() {
    const uint32_t n = u32();
    // A failed length read gives n = 0, which looks like an empty string, so the flag is tested
    // too. Comparing n with left() avoids adding an untrusted length to pos_.
    if (failed_ || n > left()) {
      failed_ = true;
      return {};
    }
    std::string s(data_.substr(pos_, n));
    pos_ += n;
    return s;
  }

 private:
  uint64_t little(int n) {
    // Failure is sticky: once a read falls short, later ones return zero without moving pos_.
    // Callers can therefore read a run of fields and test failed() once, before they use the
    // values.
    if (failed_ || left() < static_cast<size_t>(n)) {
      failed_ = true;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      // The cast to unsigned char comes first because a signed char such as 0xFF would widen to
      // all ones and spoil the higher bytes. Bytes 02 01 00 00 give 2 + (1 << 8) = 258.
      v |= static_cast<uint64_t>(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
    }
    pos_ += static_cast<size_t>(n);
    return v;
  }

  std::string_view data_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Wraps ErrExtractionAnswer so that callers can match every malformed answer with core::Is,
// whatever the detail text says.
core::Error malformed(std::string_view what) { return core::Wrap(ErrExtractionAnswer, what); }

bool oneOf(std::string_view v, std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed) {
    if (v == a) return true;
  }
  return false;
}

// The smallest encoded chunk: ten empty strings, the ordinal and the time.
constexpr size_t kMinChunkBytes = 10 * 4 + 8 + 8;
// The smallest encoded message: nine empty strings, four empty lists and the date.
constexpr size_t kMinMessageBytes = 9 * 4 + 4 * 4 + 8;
// The smallest encoded attachment: three empty strings.
constexpr size_t kMinAttachmentBytes = 3 * 4;

// An extractor's own message, shown in the run's report: printable ASCII only, bounded.
core::Error failureText(std::string_view payload) {
  std::string text;
  // Works on bytes, not characters: a newline becomes one '?', and a two-byte UTF-8 letter becomes
  // two. Bytes past the first 512 are dropped.
  for (char ch : payload.substr(0, 512)) text.push_back(ch >= 0x20 && ch < 0x7F ? ch : '?');
  if (text.empty()) return malformed("empty failure");
  // Not wrapped in ErrExtractionAnswer: the frame was well formed, and the text is the extractor's
  // own error.
  return core::Error::New(text);
}

void putList(std::string* out, const std::vector<std::string>& v) {
  putU32(out, static_cast<uint32_t>(v.size()));
  for (const std::string& s : v) putStr(out, s);
}

}  // namespace

// Writes 4 bytes of magic, 1 of kind and 8 of length, 13 in all. The length counts the payload
// only, not the header.
std::string encodeFrameHeader(const char magic[4], uint8_t kind, uint64_t length) {
  std::string out(magic, 4);
  out.push_back(static_cast<char>(kind));
  putU64(&out, length);
  return out;
}

// Checks only size and magic. The kind and length come back as sent, so the caller has to judge
// both; on failure neither output is written.
core::Error decodeFrameHeader(std::string_view header, const char magic[4], uint8_t* kind,
                              uint64_t* length) {
  if (header.size() != kExtractFrameHeaderBytes || std::memcmp(header.data(), magic, 4) != 0) {
    return malformed("bad frame header");
  }
  fieldReader r(header.substr(4));
  *kind = r.u8();
  *length = r.u64();
  return {};
}

// Encodes everything but the file's bytes, so exactly byteCount bytes must follow the result. The
// count appears twice: as the last field, and within the frame length. With four empty strings the
// fields take 4 * 4 + 9 * 8 = 88 bytes, so a file of 100 bytes gives a frame length of 188.
std::string encodeExtractRequestHead(const ExtractRequest& q, uint64_t byteCount) {
  std::string body;
  putStr(&body, q.fileName);
  putStr(&body, q.mediaType);
  putStr(&body, q.title);
  putStr(&body, q.contextHeader);
  putI64(&body, q.maxBytes);
  putI64(&body, q.maxRowChunks);
  putI64(&body, q.rowsPerChunk);
  putI64(&body, q.cpuLimitMs);
  putI64(&body, q.outputBudget);
  putI64(&body, q.firstPage);
  putI64(&body, q.lastPage);
  putI64(&body, q.splitPages);
  putU64(&body, byteCount);
  return encodeFrameHeader(kExtractRequestMagic, static_cast<uint8_t>(q.kind),
                           body.size() + byteCount) +
         body;
}

std::string encodeExtractRequest(const ExtractRequest& q) {
  return encodeExtractRequestHead(q, q.bytes.size()) + q.bytes;
}

core::Result<ExtractRequest> decodeExtractRequest(std::string_view payload, uint8_t kind) {
  // Tested before the cast below, so no value above mailbox becomes a request kind. A kind added
  // after mailbox needs this bound moved.
  if (kind > static_cast<uint8_t>(ExtractRequestKind::mailbox)) {
    return core::Errorf("%w: unknown request kind", ErrInvalidArgument);
  }
  fieldReader r(payload);
  ExtractRequest q;
  q.kind = static_cast<ExtractRequestKind>(kind);
  q.fileName = r.str();
  q.mediaType = r.str();
  q.title = r.str();
  q.contextHeader = r.str();
  q.maxBytes = r.i64();
  q.maxRowChunks = r.i64();
  q.rowsPerChunk = r.i64();
  q.cpuLimitMs = r.i64();
  q.outputBudget = r.i64();
  q.firstPage = r.i64();
  q.lastPage = r.i64();
  q.splitPages = r.i64();
  const uint64_t n = r.u64();
  // The file's bytes must fill the rest of the payload exactly. This also keeps the subtraction in
  // the next statement from wrapping. The numeric fields are passed on without range checks.
  if (r.failed() || n != r.left()) return core::Errorf("%w: bad request", ErrInvalidArgument);
  q.bytes.assign(payload.substr(payload.size() - n));
  return q;
}

// The order written here is the format: a field added, moved or dropped needs the same change in
// decodeExtractedRecord.
std::string encodeExtractedRecord(const ExtractedFile& f) {
  std::string out;
  putStr(&out, f.DocKind);
  putStr(&out, f.MediaType);
  putStr(&out, f.ExtractStatus);
  putI64(&out, f.ExtractedChars);
  out.push_back(f.OCRAttempted ? 1 : 0);
  putStr(&out, f.EntityTokens);
  putU32(&out, static_cast<uint32_t>(f.Chunks.size()));
  for (const ChunkRecord& c : f.Chunks) {
    putStr(&out, c.ParentDocID);
    putStr(&out, c.ThreadKey);
    putStr(&out, c.VisibilityScope);
    putStr(&out, c.OwnerSubjectID);
    putStr(&out, c.ChunkKind);
    putI64(&out, c.Ordinal);
    // With the replace handler, invalid UTF-8 in a locator becomes a replacement character, where
    // the default handler would throw. The other strings are sent byte for byte.
    putStr(&out, c.Locator.dump(-1, ' ', false, core::Json::error_handler_t::replace));
    putStr(&out, c.Title);
    putStr(&out, c.ContextHeader);
    putStr(&out, c.Body);
    putStr(&out, c.SHA256);
    // An unset time travels as an empty string, which the decoder takes as "leave the field at its
    // default".
    putStr(&out,
           c.OccurredAt == core::Time{} ? std::string() : core::FormatRFC3339Nano(c.OccurredAt));
    putI64(&out, 0);  // room for a later field without a new frame kind
  }
  return out;
}

core::Result<ExtractedFile> decodeExtractedRecord(std::string_view payload) {
  fieldReader r(payload);
  ExtractedFile f;
  f.DocKind = r.str();
  f.MediaType = r.str();
  f.ExtractStatus = r.str();
  f.ExtractedChars = r.i64();
  const uint8_t ocr = r.u8();
  f.EntityTokens = r.str();
  const uint32_t count = r.u32();
  // Comes before the value checks, since a short payload yields empty strings and would otherwise
  // be reported as an unknown kind.
  if (r.failed()) return malformed("truncated record");
  if (!oneOf(f.DocKind, {"document", "spreadsheet", "pdf", "email", "transcript"})) {
    return malformed("unknown document kind");
  }
  if (!oneOf(f.ExtractStatus, {"ok", "too_large", "unsupported", "needs_ocr"})) {
    return malformed("unknown status");
  }
  if (f.ExtractedChars < 0 || ocr > 1) return malformed("bad counts");
  f.OCRAttempted = ocr == 1;
  // Bounds the reserve below by the bytes really present. kMinChunkBytes is 56, no more than an
  // encoded chunk takes, so 112 bytes left allow a count of at most 2.
  if (count > r.left() / kMinChunkBytes) return malformed("more chunks than bytes");
  f.Chunks.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ChunkRecord c;
    c.ParentDocID = r.str();
    c.ThreadKey = r.str();
    c.VisibilityScope = r.str();
    c.OwnerSubjectID = r.str();
    c.ChunkKind = r.str();
    const int64_t ordinal = r.i64();
    const std::string locator = r.str();
    c.Title = r.str();
    c.ContextHeader = r.str();
    c.Body = r.str();
    c.SHA256 = r.str();
    const std::string occurred = r.str();
    (void)r.i64();
    if (r.failed()) return malformed("truncated chunk");
    // The range is checked while the value is still 64 bits wide, because the cast to int could
    // otherwise change it.
    if (ordinal < 0 || ordinal > INT32_MAX) return malformed("bad ordinal");
    c.Ordinal = static_cast<int>(ordinal);
    if (c.ChunkKind.empty()) return malformed("chunk without kind");
    // Duplicate keys are refused, so a locator has one value per key.
    auto loc = core::ParseJson(locator, {.refuse_duplicate_keys = true, .max_depth = 4});
    if (!loc.ok() || !loc->is_object()) return malformed("bad locator");
    for (const auto& [key, value] : loc->items()) {
      (void)key;
      // Locators are flat: {"page": 2, "ocr": true} passes, while null, a fraction, an array or a
      // nested object is refused even within the depth limit above.
      if (!value.is_number_integer() && !value.is_string() && !value.is_boolean()) {
        return malformed("bad locator value");
      }
    }
    c.Locator = std::move(*loc);
    if (!occurred.empty()) {
      auto t = core::ParseRFC3339(occurred);
      if (!t.ok()) return malformed("bad time");
      c.OccurredAt = *t;
    }
    f.Chunks.push_back(std::move(c));
  }
  // Bytes left after the last announced chunk mean that count and content disagree, so the whole
  // record is refused.
  if (!r.atEnd()) return malformed("trailing bytes");
  return f;
}

namespace {

// An answer frame's header checked against the budget, and its payload: the part every answer
// decoder shares before it reads its own kind.
core::Error openAnswerFrame(std::string_view frame, uint64_t budget, uint8_t* kind,
                            std::string_view* payload) {
  if (frame.size() < kExtractFrameHeaderBytes) return malformed("truncated frame");
  uint64_t length = 0;
  if (core::Error err = decodeFrameHeader(frame.substr(0, kExtractFrameHeaderBytes),
                                          kExtractAnswerMagic, kind, &length)) {
    return err;
  }
  // Comes before the length comparison, so an announced length over the budget is reported as too
  // much text even when the payload is cut short.
  if (length > budget) return ErrExtractionTooMuchText;
  *payload = frame.substr(kExtractFrameHeaderBytes);
  // Catches both a cut payload and extra bytes after it.
  if (payload->size() != length) return malformed("frame length does not match");
  return {};
}

}  // namespace

// Only a valid page count writes through pageCount. A caller that passes a pointer should set a
// value outside the valid range first, to tell that answer from a record.
core::Result<ExtractedFile> decodeExtractAnswer(std::string_view frame, uint64_t budget,
                                                int64_t* pageCount) {
  uint8_t kind = 0;
  std::string_view payload;
  if (core::Error err = openAnswerFrame(frame, budget, &kind, &payload)) return err;
  switch (static_cast<ExtractAnswerKind>(kind)) {
    case ExtractAnswerKind::record:
      return decodeExtractedRecord(payload);
    case ExtractAnswerKind::failure:
      return failureText(payload);
    case ExtractAnswerKind::tooMuchText:
      return ErrExtractionTooMuchText;
    case ExtractAnswerKind::pageCount: {
      fieldReader r(payload);
      const uint64_t n = r.u64();
      // A null pageCount means the caller expects no such answer, so one is malformed. The payload
      // must be exactly 8 bytes, and the value is bounded while unsigned, before the cast to
      // int64_t.
      if (pageCount == nullptr || r.failed() || !r.atEnd() || n < 1 ||
          n > static_cast<uint64_t>(kMaxPDFPages)) {
        return malformed("bad page count");
      }
      *pageCount = static_cast<int64_t>(n);
      // The result is an empty placeholder; the answer itself is in *pageCount.
      return ExtractedFile{};
    }
    // Mail is no answer to a file request, so it ends as malformed, as does a kind byte outside
    // the enum.
    case ExtractAnswerKind::messages:
      break;
  }
  return malformed("unknown answer kind");
}

std::string encodeEmailInputs(const std::vector<EmailInput>& mails) {
  std::string out;
  putU32(&out, static_cast<uint32_t>(mails.size()));
  for (const EmailInput& m : mails) {
    putStr(&out, m.MessageID);
    putStr(&out, m.InReplyTo);
    putList(&out, m.References);
    putStr(&out, m.ThreadKey);
    putStr(&out, m.From);
    putList(&out, m.To);
    putList(&out, m.Cc);
    putStr(&out, m.Subject);
    // Sends the clock's raw tick count, which keeps the full precision; 0 stands for an unset
    // date.
    putI64(&out, m.Date == core::Time{} ? 0 : m.Date.time_since_epoch().count());
    putStr(&out, m.Body);
    putStr(&out, m.ExternalURI);
    putStr(&out, m.FilePath);
    putStr(&out, m.VisibilityScope);
    putStr(&out, m.OwnerSubjectID);
    putU32(&out, static_cast<uint32_t>(m.Attachments.size()));
    for (const AttachmentInput& a : m.Attachments) {
      putStr(&out, a.FileName);
      putStr(&out, a.MediaType);
      putStr(&out, a.Content);
    }
  }
  return out;
}

core::Result<std::vector<EmailInput>> decodeEmailInputs(std::string_view payload) {
  fieldReader r(payload);
  // Reads what putList wrote. Each string needs at least its 4-byte length, so 40 bytes left allow
  // at most 10 entries, and a larger count is refused before the loop.
  auto list = [&](std::vector<std::string>* out) {
    const uint32_t n = r.u32();
    if (r.failed() || n > r.left() / 4) return false;
    for (uint32_t i = 0; i < n && !r.failed(); ++i) out->push_back(r.str());
    return !r.failed();
  };
  const uint32_t count = r.u32();
  if (r.failed()) return malformed("truncated messages");
  // Same guard as for chunks: with a minimum of 60 bytes per message, 120 bytes left allow at most
  // 2.
  if (count > r.left() / kMinMessageBytes) return malformed("more messages than bytes");
  std::vector<EmailInput> mails;
  mails.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    EmailInput m;
    m.MessageID = r.str();
    m.InReplyTo = r.str();
    if (!list(&m.References)) return malformed("truncated message");
    m.ThreadKey = r.str();
    m.From = r.str();
    if (!list(&m.To) || !list(&m.Cc)) return malformed("truncated message");
    m.Subject = r.str();
    const int64_t date = r.i64();
    m.Body = r.str();
    m.ExternalURI = r.str();
    m.FilePath = r.str();
    m.VisibilityScope = r.str();
    m.OwnerSubjectID = r.str();
    const uint32_t attachments = r.u32();
    // Must precede the use of the attachment count and the date, which are zero after a failed
    // read.
    if (r.failed()) return malformed("truncated message");
    if (attachments > r.left() / kMinAttachmentBytes)
      return malformed("more attachments than bytes");
    // Counterpart of the encoder's 0 for an unset date.
    if (date != 0) m.Date = core::Time(core::Time::duration(date));
    m.Attachments.reserve(attachments);
    for (uint32_t k = 0; k < attachments; ++k) {
      AttachmentInput a;
      a.FileName = r.str();
      a.MediaType = r.str();
      a.Content = r.str();
      if (r.failed()) return malformed("truncated attachment");
      m.Attachments.push_back(std::move(a));
    }
    mails.push_back(std::move(m));
  }
  if (!r.atEnd()) return malformed("trailing bytes");
  return mails;
}

// The mail counterpart of decodeExtractAnswer: failures and too much text are handled alike, but
// here a record or a page count is the wrong kind and is refused.
core::Result<std::vector<EmailInput>> decodeMailAnswer(std::string_view frame, uint64_t budget) {
  uint8_t kind = 0;
  std::string_view payload;
  if (core::Error err = openAnswerFrame(frame, budget, &kind, &payload)) return err;
  switch (static_cast<ExtractAnswerKind>(kind)) {
    case ExtractAnswerKind::messages:
      return decodeEmailInputs(payload);
    case ExtractAnswerKind::failure:
      return failureText(payload);
    case ExtractAnswerKind::tooMuchText:
      return ErrExtractionTooMuchText;
    case ExtractAnswerKind::record:
    case ExtractAnswerKind::pageCount:
      break;
  }
  return malformed("unknown answer kind");
}

}  // namespace tessaron::extract
