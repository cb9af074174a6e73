// The frames between the extraction pool and its helper processes. A request carries a file's
// name, media type, options and bytes; an answer carries the extracted record, an extractor's
// error or a refusal. Both are length-prefixed binary, little-endian:
//
//   frame   = magic(4) kind(1) length(u64) payload(length)
//   string  = length(u32) bytes
//
// The helper's answer is outside input to the program: decodeExtractAnswer checks every length
// against what is left and against the output budget, and every field of the record, and never
// throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "frontend/desktop/extract/extract.h"

namespace tessaron::extract {

inline constexpr char kExtractRequestMagic[4] = {'T', 'X', 'Q', '1'};
inline constexpr char kExtractAnswerMagic[4] = {'T', 'X', 'A', '1'};
inline constexpr size_t kExtractFrameHeaderBytes = 4 + 1 + 8;

enum class ExtractAnswerKind : uint8_t {
  record = 0,       // the extracted record
  failure = 1,      // ExtractBytes returned an error; the payload is its text
  tooMuchText = 2,  // the record was larger than the request's output budget
  pageCount = 3,    // a PDF longer than the request's split size: its page count (u64)
  messages = 4      // the parsed messages of a mail request
};

// What a request asks, carried in its frame header's kind.
enum class ExtractRequestKind : uint8_t {
  extract = 0,      // ExtractBytes of the file
  mailMessage = 1,  // ParseEMLBytes of one message
  mailbox = 2       // ParseMboxBytes of whole mbox messages
};

struct ExtractRequest {
  ExtractRequestKind kind = ExtractRequestKind::extract;
  std::string fileName;
  std::string mediaType;
  std::string title;
  std::string contextHeader;
  int64_t maxBytes = 0;
  int64_t maxRowChunks = 0;
  int64_t rowsPerChunk = 0;
  int64_t cpuLimitMs = 0;    // the helper's CPU time for this file
  int64_t outputBudget = 0;  // largest record payload the parent takes
  int64_t firstPage = 0;     // above 0: only these pages of a PDF, counted from 1
  int64_t lastPage = 0;
  int64_t splitPages = 0;  // above 0: a PDF with more pages is answered with its page count
  std::string bytes;
};

// The whole frame of a request.
std::string encodeExtractRequest(const ExtractRequest& r);
// The frame of a request up to its bytes, which follow it on the wire (byteCount of them); the
// bytes field of r is not read.
std::string encodeExtractRequestHead(const ExtractRequest& r, uint64_t byteCount);
// The payload of a request frame (after the header) and the header's kind.
core::Result<ExtractRequest> decodeExtractRequest(std::string_view payload, uint8_t kind = 0);

// The payload of an answer of kind record.
std::string encodeExtractedRecord(const ExtractedFile& f);
// Reads a record payload; budget bounds the chunk count and every length.
core::Result<ExtractedFile> decodeExtractedRecord(std::string_view payload);

// A frame header: magic, kind, length.
std::string encodeFrameHeader(const char magic[4], uint8_t kind, uint64_t length);
// Checks a header's magic and reads its kind and length.
core::Error decodeFrameHeader(std::string_view header, const char magic[4], uint8_t* kind,
                              uint64_t* length);

// A whole answer (header and payload) as the parent reads it: the record, the extractor's error,
// or an error saying the output budget was passed. Lengths above budget are refused before the
// payload is looked at.
// An answer of kind pageCount sets *pageCount (when given; otherwise it is malformed) and
// comes back as an empty record.
core::Result<ExtractedFile> decodeExtractAnswer(std::string_view frame, uint64_t budget,
                                                int64_t* pageCount = nullptr);

// The payload of an answer of kind messages: the parsed messages with their attachments.
std::string encodeEmailInputs(const std::vector<EmailInput>& mails);
// Reads a messages payload: every count is checked against the bytes that follow it.
core::Result<std::vector<EmailInput>> decodeEmailInputs(std::string_view payload);
// A whole answer to a mail request: the messages, the parser's error, or an error saying the
// output budget was passed.
core::Result<std::vector<EmailInput>> decodeMailAnswer(std::string_view frame, uint64_t budget);

inline constexpr int64_t kMaxPDFPages = 10'000'000;

}  // namespace tessaron::extract

namespace tessaron::extract {

// The helper's exit status when an allocation failed under its address-space limit.
inline constexpr int kExtractionHelperOutOfMemory = 86;
// The helper's exit status for a request it could not read.
inline constexpr int kExtractionHelperBadRequest = 87;

}  // namespace tessaron::extract
