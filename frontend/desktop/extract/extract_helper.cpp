// The helper process's side of the extraction pool: its limits, and one file at a time read from
// the parent, extracted and answered.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/strings.h"
#include "frontend/desktop/extract/extract_wire.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {

namespace {

// False at the end of the input before any byte, or on an error.
bool readFull(int fd, char* data, size_t n, bool* atStart) {
  size_t have = 0;
  while (have < n) {
    ssize_t got = ::read(fd, data + have, n - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (atStart != nullptr) *atStart = have == 0 && got == 0;
      return false;
    }
    have += static_cast<size_t>(got);
  }
  return true;
}

bool writeFull(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool answer(int out, ExtractAnswerKind kind, std::string_view payload) {
  return writeFull(out, encodeFrameHeader(kExtractAnswerMagic, static_cast<uint8_t>(kind),
                                          payload.size())) &&
         writeFull(out, payload);
}

// The CPU time this file may use: the soft limit moves with the time already spent, the hard
// limit stays where it is so that a later file can be given its own allowance.
void limitCPU(int64_t millis) {
  if (millis <= 0) return;
  struct rusage ru {};
  if (::getrusage(RUSAGE_SELF, &ru) != 0) return;
  const rlim_t spent = static_cast<rlim_t>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + 1);
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_CPU, &lim) != 0) return;
  rlim_t soft = spent + static_cast<rlim_t>((millis + 999) / 1000);
  if (lim.rlim_max != RLIM_INFINITY && soft > lim.rlim_max) soft = lim.rlim_max;
  lim.rlim_cur = soft;
  (void)::setrlimit(RLIMIT_CPU, &lim);
}

// The address space of the whole helper. Under AddressSanitizer, whose shadow memory alone is
// far larger than any limit, the parent bounds the helper through the sanitizer's own options.
void limitMemory(int64_t bytes) {
#ifndef TESSARON_EXTRACT_ASAN
  if (bytes <= 0) return;
  struct rlimit lim {
    static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)
  };
  (void)::setrlimit(RLIMIT_AS, &lim);
#else
  (void)bytes;
#endif
}

// A mail request: the messages, with their attachments' decoded bytes, for the parent to index.
bool answerMail(ExtractRequest& request, int out) {
  std::vector<EmailInput> mails;
  if (request.kind == ExtractRequestKind::mailbox) {
    // A message lost to an over-long line is lost alone, as in the program.
    mails = std::move(ParseMboxBytes(request.bytes).messages);
  } else {
    auto parsed = ParseEMLBytes(request.bytes);
    if (!parsed.ok()) return answer(out, ExtractAnswerKind::failure, parsed.error().text());
    mails.push_back(std::move(*parsed));
  }
  request.bytes.clear();
  request.bytes.shrink_to_fit();
  std::string payload = encodeEmailInputs(mails);
  if (request.outputBudget > 0 && payload.size() > static_cast<uint64_t>(request.outputBudget)) {
    return answer(out, ExtractAnswerKind::tooMuchText, {});
  }
  return answer(out, ExtractAnswerKind::messages, payload);
}

}  // namespace

int RunExtractionHelper(int in, int out, const std::vector<std::string>& args,
                        const ExtractionHelperHook& hook) {
  std::set_new_handler([] { ::_exit(kExtractionHelperOutOfMemory); });
  // A helper killed by its limits leaves no core file behind.
  struct rlimit noCore {
    0, 0
  };
  (void)::setrlimit(RLIMIT_CORE, &noCore);
  for (const std::string& a : args) {
    if (core::HasPrefix(a, "--memory-limit=")) {
      limitMemory(std::strtoll(a.c_str() + 15, nullptr, 10));
    }
  }
  for (;;) {
    std::string header(kExtractFrameHeaderBytes, '\0');
    bool atStart = false;
    if (!readFull(in, header.data(), header.size(), &atStart)) {
      return atStart ? 0 : kExtractionHelperBadRequest;
    }
    uint8_t kind = 0;
    uint64_t length = 0;
    if (decodeFrameHeader(header, kExtractRequestMagic, &kind, &length) ||
        length > (uint64_t{1} << 32)) {
      return kExtractionHelperBadRequest;
    }
    std::string payload(static_cast<size_t>(length), '\0');
    if (!readFull(in, payload.data(), payload.size(), nullptr)) return kExtractionHelperBadRequest;
    auto request = decodeExtractRequest(payload, kind);
    if (!request.ok()) return kExtractionHelperBadRequest;
    payload.clear();
    payload.shrink_to_fit();

    limitCPU(request->cpuLimitMs);
    if (hook && hook(request->fileName, request->bytes, out)) continue;
    if (request->kind != ExtractRequestKind::extract) {
      if (!answerMail(*request, out)) return 0;  // the parent has gone
      continue;
    }

    ExtractOptions options;
    options.MaxBytes = request->maxBytes;
    options.MaxRowChunks =
        static_cast<int>(std::clamp<int64_t>(request->maxRowChunks, 0, INT32_MAX));
    options.RowsPerChunk =
        static_cast<int>(std::clamp<int64_t>(request->rowsPerChunk, 0, INT32_MAX));
    options.Title = request->title;
    options.ContextHeader = request->contextHeader;
    const ExtractOptions withDefaults = options.withDefaults();
    const bool pdf = extractsAsPDF(request->fileName, request->mediaType) &&
                     request->bytes.size() <= static_cast<uint64_t>(withDefaults.MaxBytes);
    if (pdf && request->splitPages > 0) {
      const int64_t pages = pdfPageCount(request->bytes);
      if (pages > request->splitPages && pages <= kMaxPDFPages) {
        std::string count;
        for (int i = 0; i < 8; ++i) count.push_back(static_cast<char>((pages >> (8 * i)) & 0xFF));
        if (!answer(out, ExtractAnswerKind::pageCount, count)) return 0;
        continue;
      }
    }
    core::Result<ExtractedFile> extracted = ExtractedFile{};
    if (pdf && request->firstPage > 0) {
      ExtractedFile part =
          extractPDFPageRange(core::Context::Background(), request->fileName, request->bytes,
                              withDefaults, request->firstPage, request->lastPage);
      finishExtractedFile(&part, request->fileName, withDefaults);
      extracted = std::move(part);
    } else {
      extracted = ExtractBytes(core::Context::Background(), request->fileName, request->mediaType,
                               request->bytes, options);
    }
    request->bytes.clear();
    request->bytes.shrink_to_fit();
    bool sent = false;
    if (!extracted.ok()) {
      sent = answer(out, ExtractAnswerKind::failure, extracted.error().text());
    } else {
      std::string record = encodeExtractedRecord(*extracted);
      if (request->outputBudget > 0 &&
          record.size() > static_cast<uint64_t>(request->outputBudget)) {
        sent = answer(out, ExtractAnswerKind::tooMuchText, {});
      } else {
        sent = answer(out, ExtractAnswerKind::record, record);
      }
    }
    if (!sent) return 0;  // the parent has gone
  }
}

}  // namespace tessaron::extract
