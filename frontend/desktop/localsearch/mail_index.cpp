// Indexing one parsed message: the mail document with its body chunks and one document per
// attachment, tied together by the thread key and written in one batch.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/filepath.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

namespace {

// Passed to splitTextBounded for the mail body. Attachment text arrives already cut into chunks by
// the extractor, so this value has no effect on it.
constexpr size_t kBodyPieceBytes = 1800;
// Counted in bytes, with three added to each piece for the " | " separator. The last piece is
// charged for a separator it doesn't get, so the joined string is at most 1997 bytes.
constexpr size_t kCombinedEntityBudget = 2000;

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// An RFC 3339 time begins with YYYY-MM-DD, so its first ten characters are the day.
std::string ymd(core::Time t) { return core::FormatRFC3339(t).substr(0, 10); }

// The pool a call reads attachments in. Attachments are outside input: without a pool of the
// caller's they are still read in a helper process, by a pool of one helper made when the first
// attachment needs it and ended with the call (one for a whole batch). No attachment is then
// parsed in this process, and the program needs no PDF reader of its own (poppler and the
// libraries it brings are loaded by the helpers only). A pool that cannot be made is tried once.
class CallPool {
 public:
  explicit CallPool(ExtractionPool* given) : given_(given) {}

  // The caller's pool wins; otherwise the call's own pool is made on first use and handed out
  // again after that. The pointer is borrowed: an own pool lives as long as this object, so it
  // must not be kept past the call. The state changes without a lock, so one CallPool belongs to
  // one thread at a time.
  core::Result<ExtractionPool*> Get() {
    if (given_ != nullptr) return given_;
    if (!tried_) {
      // Set before the attempt, so a failure counts too and later calls return the stored error
      // without starting another pool.
      tried_ = true;
      ExtractionPoolOptions options;
      options.Workers = 1;
      auto made = ExtractionPool::New(std::move(options));
      if (made.ok()) {
        own_ = std::move(*made);
      } else {
        failed_ = made.error();
      }
    }
    if (own_) return own_.get();
    return failed_;
  }

 private:
  ExtractionPool* const given_;
  bool tried_ = false;
  std::shared_ptr<ExtractionPool> own_;
  core::Error failed_;
};

// Declared early because the public entry points call it before its definition. Both unnamed
// namespace blocks in this file are the same namespace, so the two signatures must stay equal.
core::Result<IndexedEmailResult> buildEmailItemsIn(const Store& store, const core::Context& ctx,
                                                   const GuardrailPolicy& policy,
                                                   std::shared_ptr<OCRProvider> ocr,
                                                   const EmailInput& email,
                                                   std::vector<UpsertItem>* out, CallPool& pool);

// The last element of a name, split at "/" and "\" (senders on Windows write such names),
// trailing separators ignored.
std::string lastElement(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  return std::string(baseName(name));
}

// An empty vector gives an empty array, not null; the callers here test for emptiness first where
// they want something else.
core::Json stringArray(const std::vector<std::string>& v) {
  core::Json a = core::Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace

// Blank fields get a fixed word so the header keeps its shape. An undated mail shows
// "unknown-date" here, while its records and the mail's own header carry the time of indexing.
std::string BuildAttachmentContextHeader(std::string_view attachmentName, const EmailInput& email) {
  std::string from = trimmed(email.From);
  std::string subject = trimmed(email.Subject);
  std::string name = lastElement(core::TrimSpace(attachmentName));
  return core::Format("From: %s · Subject: %s · Date: %s · Attachment: %s",
                      from.empty() ? "Unknown" : from, subject.empty() ? "(no subject)" : subject,
                      email.Date == core::Time{} ? "unknown-date" : ymd(email.Date),
                      name.empty() ? "." : name);
}

// Merges two "|" separated token lists, dropping repeats without regard to case and keeping the
// first spelling. "Acme | INV-7" with "acme | Bob" gives "Acme | INV-7 | Bob", charged as 7 + 8 +
// 6 = 21 bytes. The attachment's tokens come first and so have first claim on the budget.
std::string combineEntityStrings(std::string_view attachmentTokens, std::string_view emailTokens) {
  std::vector<std::string> taken;
  std::vector<std::string> seen;
  size_t total = 0;
  for (std::string_view text : {attachmentTokens, emailTokens}) {
    size_t start = 0;
    // With "<=" an empty text or a trailing bar yields one empty piece, which is skipped; start
    // then passes the size and the loop ends.
    while (start <= text.size()) {
      size_t bar = text.find('|', start);
      if (bar == std::string_view::npos) bar = text.size();
      std::string piece = trimmed(text.substr(start, bar - start));
      // Must move on before the checks below, as their "continue" would otherwise read the same
      // piece forever.
      start = bar + 1;
      if (piece.empty()) continue;
      std::string lower = core::ToLower(piece);
      bool dup = false;
      for (const auto& s : seen) dup = dup || s == lower;
      if (dup) continue;
      // With 1990 bytes taken, a 10-byte piece would make 2003 and ends this text, while a 7-byte
      // piece from the next text still fits at exactly 2000.
      if (total + piece.size() + 3 > kCombinedEntityBudget) break;  // the next text is tried
      total += piece.size() + 3;
      seen.push_back(std::move(lower));
      taken.push_back(std::move(piece));
    }
  }
  return join(taken, " | ");
}

// Tenant and owner are part of the key, so the same message held by two owners becomes two
// documents. Any change to this format changes the IDs, and messages indexed earlier would no
// longer be replaced.
std::string emailDocumentID(const EmailInput& e) {
  std::string prefix = "email:" + e.TenantID + ":" + e.OwnerSubjectID + ":";
  if (!e.MessageID.empty()) return deterministicUUID(prefix + e.MessageID);
  // Without a Message-ID the message's own content names it, so indexing the same message
  // again replaces its document instead of adding a copy.
  std::string content = e.From;
  for (const std::string& part :
       {join(e.To, ", "), join(e.Cc, ", "),
        e.Date == core::Time{} ? std::string() : core::FormatRFC3339Nano(e.Date), e.Subject,
        e.Body}) {
    // The zero byte marks where a field ends, so "ab" followed by "c" hashes differently from "a"
    // followed by "bc". A missing date adds an empty field; using the current time would give a
    // new ID on each run.
    content.push_back('\0');
    content += part;
  }
  return deterministicUUID(prefix + "sha256:" + sha256Hex(content));
}

// Everything is built before anything is written, so an excluded message or an ended context
// returns its error with the store untouched.
core::Result<IndexedEmailResult> Store::IndexEmailWithAttachments(const core::Context& ctx,
                                                                  const GuardrailPolicy& policy,
                                                                  std::shared_ptr<OCRProvider> ocr,
                                                                  const EmailInput& email,
                                                                  ExtractionPool* pool) {
  std::vector<UpsertItem> items;
  auto result = buildEmailItems(*this, ctx, policy, std::move(ocr), email, &items, pool);
  if (!result.ok()) return result.error();
  if (core::Error err = UpsertBatch(ctx, std::move(items))) return err;
  return result;
}

// The results stand in the order of the messages. A message that fails to build leaves its error
// in its own slot and the others go on, but too many messages, an ended context seen between
// messages or a failed write fails the whole call.
core::Result<std::vector<core::Result<IndexedEmailResult>>> Store::IndexEmailsWithAttachments(
    const core::Context& ctx, const GuardrailPolicy& policy, std::shared_ptr<OCRProvider> ocr,
    const std::vector<EmailInput>& emails, ExtractionPool* pool) {
  if (emails.size() > kMaxEmailBatch) {
    return core::Errorf("%w: at most %d messages in one batch, got %d", ErrInvalidArgument,
                        static_cast<int>(kMaxEmailBatch), static_cast<int>(emails.size()));
  }
  std::vector<core::Result<IndexedEmailResult>> results;
  results.reserve(emails.size());
  std::vector<UpsertItem> items;
  CallPool attachments(pool);
  for (const EmailInput& email : emails) {
    if (ctx.Done()) return ctx.Err();
    // The OCR provider is copied and not moved, since the next message needs it too.
    results.push_back(buildEmailItemsIn(*this, ctx, policy, ocr, email, &items, attachments));
  }
  if (core::Error err = UpsertBatch(ctx, std::move(items))) return err;
  return results;
}

// Entry point for building without writing. The pool may be null, and items are appended to out,
// which keeps what it already holds.
core::Result<IndexedEmailResult> buildEmailItems(const Store& store, const core::Context& ctx,
                                                 const GuardrailPolicy& policy,
                                                 std::shared_ptr<OCRProvider> ocr,
                                                 const EmailInput& email,
                                                 std::vector<UpsertItem>* out,
                                                 ExtractionPool* pool) {
  CallPool attachments(pool);
  return buildEmailItemsIn(store, ctx, policy, std::move(ocr), email, out, attachments);
}

namespace {

// The sensitivity check comes first, so an excluded message has no attachment read. Items collect
// in a local vector and reach out at the very end, so every early return leaves out as it was; the
// batch call relies on this when it carries on after a failed message.
core::Result<IndexedEmailResult> buildEmailItemsIn(const Store& store, const core::Context& ctx,
                                                   const GuardrailPolicy& policy,
                                                   std::shared_ptr<OCRProvider> ocr,
                                                   const EmailInput& email,
                                                   std::vector<UpsertItem>* out, CallPool& pool) {
  std::string reason;
  if (CheckEmailSensitivity(email.From, email.To, email.Cc, policy, &reason)) {
    return core::Errorf("%w: %s", ErrSensitiveExcluded, reason);
  }
  if (ctx.Done()) return ctx.Err();

  const std::string threadKey = ComputeThreadKey(email);
  const std::string docID = emailDocumentID(email);
  // One time for the mail, its attachments and all their chunks. For an undated mail it moves with
  // each run, while the document ID stays the same.
  const core::Time occurred = email.Date == core::Time{} ? store.now() : email.Date;
  const std::vector<std::string> participants = collectParticipants(email.From, email.To, email.Cc);
  std::string tenant = trimmed(email.TenantID);
  if (tenant.empty()) tenant = store.tenantID();
  std::string owner = trimmed(email.OwnerSubjectID);
  if (owner.empty()) owner = store.subjectID();
  const std::string scope = email.VisibilityScope.empty() ? "private" : email.VisibilityScope;

  const std::string header =
      core::Format("From: %s · To: %s · Subject: %s · Date: %s", trimmed(email.From),
                   join(email.To, ", "), trimmed(email.Subject), ymd(occurred));
  // Gathered before the denied-name check further down, so a skipped attachment is still named in
  // the mail's tokens and provenance.
  std::vector<std::string> names;
  for (const AttachmentInput& a : email.Attachments) {
    if (!core::TrimSpace(a.FileName).empty()) names.push_back(lastElement(trimmed(a.FileName)));
  }
  const std::string emailTokens =
      ExtractEntityTokens(join({email.Subject, email.From, join(email.To, " "), join(email.Cc, " "),
                                join(names, " "), email.Body},
                               "\n"));

  std::vector<UpsertItem> items;
  UpsertItem mail;
  DocumentRecord& d = mail.Document;
  d.ID = docID;
  d.SourceID = email.SourceID;
  d.TenantID = tenant;
  d.DocKind = "email";
  d.ThreadKey = threadKey;
  d.ExternalURI = email.ExternalURI;
  d.FilePath = email.FilePath;
  d.FileName = email.FilePath.empty() ? "" : core::filepath::Base(email.FilePath);
  d.OccurredAt = occurred;
  d.Title = email.Subject;
  d.Participants = participants;
  d.EntityTokens = emailTokens;
  d.VisibilityScope = scope;
  d.OwnerSubjectID = owner;
  d.AllowedSubjects = email.AllowedSubjects;
  // Anything but an object is replaced by an empty one, so the keys below can be set. The
  // message's own values overwrite the caller's entries of the same name.
  d.Provenance = email.Provenance.is_object() ? email.Provenance : core::Json::object();
  d.Provenance["from"] = email.From;
  d.Provenance["to"] = email.To.empty() ? core::Json() : stringArray(email.To);
  if (!email.Cc.empty()) d.Provenance["cc"] = stringArray(email.Cc);
  if (!email.MessageID.empty()) d.Provenance["message_id"] = email.MessageID;
  if (!names.empty()) d.Provenance["attachments"] = stringArray(names);

  std::string body = trimmed(email.Body);
  // A body of nothing but whitespace counts as empty; the subject then stands in, so the mail
  // still has a chunk.
  std::vector<std::string> pieces = body.empty() ? std::vector<std::string>{trimmed(email.Subject)}
                                                 : splitTextBounded(body, kBodyPieceBytes);
  for (size_t i = 0; i < pieces.size(); ++i) {
    ChunkRecord c;
    // Chunk IDs are new on every run, unlike document IDs; DocID and Ordinal tie a chunk to its
    // place.
    c.ID = NewUUIDv7();
    c.DocID = docID;
    c.ThreadKey = threadKey;
    c.TenantID = tenant;
    c.OccurredAt = occurred;
    c.VisibilityScope = scope;
    c.OwnerSubjectID = owner;
    c.ChunkKind = "email_body";
    c.Ordinal = static_cast<int>(i);
    // Parts count from 1 and Ordinal from 0, so the first piece has Ordinal 0 and part 1.
    c.Locator = core::Json::object({{"part", static_cast<int64_t>(i) + 1}});
    c.Locator["message_id"] = email.MessageID;
    c.Title = email.Subject;
    c.ContextHeader = header;
    c.Body = std::move(pieces[i]);
    mail.Chunks.push_back(std::move(c));
  }
  items.push_back(std::move(mail));

  IndexedEmailResult result;
  result.EmailDocID = docID;
  result.ThreadKey = threadKey;
  // A policy limit of zero or less means none is set, and the store's own limit applies.
  const int64_t limit = policy.MaxFileSizeBytes >= 1 ? policy.MaxFileSizeBytes : store.maxBytes();

  for (size_t j = 0; j < email.Attachments.size(); ++j) {
    const AttachmentInput& a = email.Attachments[j];
    std::string name = lastElement(trimmed(a.FileName));
    // The number is the position in the message, counting from 1, so a nameless second attachment
    // becomes "attachment_2.bin" even if the first was skipped.
    if (name.empty() || name == ".") name = core::Format("attachment_%d.bin", j + 1);
    // A denied attachment gets no document and no ID, so AttachmentDocIDs can be shorter than the
    // attachment list and its positions need not match.
    if (IsDeniedAttachmentName(name)) continue;
    const std::string sha = sha256Hex(a.Content);
    const std::string attHeader = BuildAttachmentContextHeader(name, email);

    ExtractOptions options;
    options.MaxBytes = limit;
    options.MaxRowChunks = policy.MaxRowChunksPerSheet;
    options.RowsPerChunk = 0;
    options.OCR = ocr;
    options.ContextHeader = attHeader;
    options.Title = name;
    // Without a helper the attachment is kept as one that could not be read.
    core::Result<ExtractionPool*> helpers = pool.Get();
    core::Result<ExtractedFile> extracted =
        helpers.ok() ? (*helpers)->Extract(ctx, name, a.MediaType, a.Content, options)
                     : core::Result<ExtractedFile>(helpers.error());
    // An ended run is no reason to record the attachment as unreadable.
    if (!extracted.ok() && ctx.Done()) return ctx.Err();
    // After a failed read the chunks and tokens stay empty, so the attachment is stored with the
    // mail's tokens and the placeholder chunk made below.
    ExtractedFile ex;
    if (extracted.ok()) {
      ex = std::move(*extracted);
    } else {
      ex.DocKind = "attachment";
      ex.MediaType = InferMediaType(name);
      ex.ExtractStatus = "unsupported";
    }
    if (ex.ExtractStatus == "needs_ocr") ++result.NeedsOCRCount;

    // The position is part of the key, so one file attached twice under the same name gives two
    // documents sharing one content hash. Reordering the attachments changes their IDs.
    const std::string attID =
        deterministicUUID(core::Format("att:%s:%d:%s:%s", docID, j, name, sha));
    UpsertItem item;
    DocumentRecord& ad = item.Document;
    ad.ID = attID;
    ad.SourceID = email.SourceID;
    ad.TenantID = tenant;
    ad.DocKind = "attachment";
    ad.ParentDocID = docID;
    ad.ThreadKey = threadKey;
    ad.BlobSHA256 = sha;
    ad.ExternalURI = a.ExternalURI;
    ad.FilePath = a.FilePath;
    ad.FileName = name;
    ad.Title = name;
    ad.FileSize = static_cast<int64_t>(a.Content.size());
    ad.OccurredAt = occurred;
    ad.Participants = participants;
    ad.VisibilityScope = scope;
    ad.OwnerSubjectID = owner;
    ad.AllowedSubjects = email.AllowedSubjects;
    ad.EntityTokens = combineEntityStrings(ex.EntityTokens, emailTokens);
    ad.Provenance = core::Json::object({{"parent_subject", email.Subject},
                                        {"parent_from", email.From},
                                        {"parent_date", ymd(occurred)},
                                        {"attachment", name},
                                        {"extract_status", ex.ExtractStatus}});
    item.Blob = BlobRecord{.SHA256 = sha,
                           .MediaType = ex.MediaType,
                           .ByteSize = static_cast<int64_t>(a.Content.size()),
                           .ExtractStatus = ex.ExtractStatus,
                           .ExtractedChars = ex.ExtractedChars,
                           .OCRAttempted = ex.OCRAttempted};

    std::vector<ChunkRecord> chunks = std::move(ex.Chunks);
    // An attachment without text still gets one chunk with its name and status, such as
    // "Attachment scan.pdf (needs_ocr)".
    if (chunks.empty()) {
      ChunkRecord c;
      c.ChunkKind = "body";
      c.Locator = core::Json::object({{"attachment", name}, {"extract_status", ex.ExtractStatus}});
      c.Title = name;
      c.Body = core::Format("Attachment %s (%s)", name, ex.ExtractStatus);
      chunks.push_back(std::move(c));
    }
    // IDs, order, ownership and header are set here whatever the extractor filled in; its chunk
    // kind, locator, body and any title are kept.
    for (size_t k = 0; k < chunks.size(); ++k) {
      ChunkRecord& c = chunks[k];
      c.ID = NewUUIDv7();
      c.DocID = attID;
      c.ParentDocID = docID;
      c.ThreadKey = threadKey;
      c.TenantID = tenant;
      c.OccurredAt = occurred;
      c.VisibilityScope = scope;
      c.OwnerSubjectID = owner;
      c.ContextHeader = attHeader;
      c.Ordinal = static_cast<int>(k);
      if (c.Title.empty()) c.Title = name;
      // The extractor was given the same header and may have put it in front already; the check
      // keeps it from appearing twice.
      if (!core::HasPrefix(c.Body, attHeader)) c.Body = attHeader + "\n" + c.Body;
    }
    item.Chunks = std::move(chunks);
    items.push_back(std::move(item));
    result.AttachmentDocIDs.push_back(attID);
  }

  for (UpsertItem& item : items) out->push_back(std::move(item));
  return result;
}

}  // namespace

}  // namespace tessaron::localsearch
