// The records extraction hands to the index, and their JSON forms.
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/format.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {

namespace {

using core::Json;

// The zero time as the index's peers write it.
constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

// A default-constructed time means "no time" and is written as the fixed text, which readTime
// turns back into the same value.
Json timeJson(core::Time t) {
  if (t == core::Time{}) return std::string(kZeroTimeText);
  return core::FormatRFC3339Nano(t);
}

// With omitEmpty an empty value leaves the key out altogether; without it the key is written with
// an empty string.
void putString(Json& j, const char* key, const std::string& v, bool omitEmpty) {
  if (omitEmpty && v.empty()) return;
  j[key] = v;
}

// An empty list leaves the key out, so the output holds no empty arrays from here.
void putList(Json& j, const char* key, const std::vector<std::string>& v) {
  if (v.empty()) return;
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  j[key] = std::move(a);
}

// Keeps ErrJsonType as the wrapped cause and adds the key, so the message tells which part of the
// input had the wrong type.
core::Error wrongType(std::string_view key) {
  return core::Wrap(core::ErrJsonType, core::Format("localsearch: key %q", key));
}

// The counterpart of timeJson. On an error the target keeps its old value, as it is assigned only
// after the text is read and parsed.
core::Error readTime(const Json& j, const char* key, core::Time* out) {
  std::string text;
  if (core::Error err = core::ReadString(j, key, &text)) return err;
  // Empty text and the fixed zero text both mean "no time", so neither reaches the parser.
  if (text.empty() || text == kZeroTimeText) {
    *out = core::Time{};
    return {};
  }
  auto parsed = core::ParseRFC3339(text);
  if (!parsed.ok()) return core::Annotate(core::Format("localsearch: key %q", key), parsed.error());
  *out = *parsed;
  return {};
}

}  // namespace

// Works on a copy and leaves the original alone. Each of the three limits below 1, so zero and
// negative values too, is replaced; a limit of 1 or more stays as it was set.
ExtractOptions ExtractOptions::withDefaults() const {
  ExtractOptions o = *this;
  if (o.MaxBytes < 1) o.MaxBytes = kDefaultMaxBytes;
  if (o.MaxRowChunks < 1) o.MaxRowChunks = kDefaultMaxRowChunks;
  if (o.RowsPerChunk < 1) o.RowsPerChunk = kDefaultRowsPerChunk;
  return o;
}

// Identifiers, time, scope, owner, kind, ordinal and body are always written, even when empty, so
// a reader can count on these keys. The other fields appear only when they hold something.
Json ToJson(const ChunkRecord& c) {
  Json j = Json::object();
  j["id"] = c.ID;
  j["doc_id"] = c.DocID;
  putString(j, "parent_doc_id", c.ParentDocID, true);
  putString(j, "thread_key", c.ThreadKey, true);
  putString(j, "tenant_id", c.TenantID, true);
  j["occurred_at"] = timeJson(c.OccurredAt);
  j["visibility_scope"] = c.VisibilityScope;
  j["owner_subject_id"] = c.OwnerSubjectID;
  j["chunk_kind"] = c.ChunkKind;
  j["ordinal"] = c.Ordinal;
  // A locator that was never set, is not an object or has no entries is left out.
  if (c.Locator.is_object() && !c.Locator.empty()) j["locator"] = c.Locator;
  putString(j, "title", c.Title, true);
  putString(j, "context_header", c.ContextHeader, true);
  j["body"] = c.Body;
  putString(j, "sha256", c.SHA256, true);
  return j;
}

// The content is raw bytes, which a JSON string cannot hold as they are, so it goes out as Base64.
// Its key is written even for an empty file.
Json ToJson(const AttachmentInput& a) {
  Json j = Json::object();
  j["file_name"] = a.FileName;
  putString(j, "media_type", a.MediaType, true);
  j["content"] = core::Base64Encode(a.Content);
  putString(j, "file_path", a.FilePath, true);
  putString(j, "external_uri", a.ExternalURI, true);
  return j;
}

// Sender, subject, date, body and owner are always present; the rest is left out when empty. The
// keys must match those FromJson accepts, or an email written here could not be read back.
Json ToJson(const EmailInput& e) {
  Json j = Json::object();
  putString(j, "source_id", e.SourceID, true);
  putString(j, "tenant_id", e.TenantID, true);
  putString(j, "message_id", e.MessageID, true);
  putString(j, "in_reply_to", e.InReplyTo, true);
  putList(j, "references", e.References);
  putString(j, "thread_key", e.ThreadKey, true);
  j["from"] = e.From;
  putList(j, "to", e.To);
  putList(j, "cc", e.Cc);
  j["subject"] = e.Subject;
  j["date"] = timeJson(e.Date);
  j["body"] = e.Body;
  putString(j, "external_uri", e.ExternalURI, true);
  putString(j, "file_path", e.FilePath, true);
  putString(j, "visibility_scope", e.VisibilityScope, true);
  j["owner_subject_id"] = e.OwnerSubjectID;
  putList(j, "allowed_subjects", e.AllowedSubjects);
  if (!e.Attachments.empty()) {
    Json a = Json::array();
    // Each attachment goes through the overload above, so its content is Base64 here too.
    for (const auto& att : e.Attachments) a.push_back(ToJson(att));
    j["attachments"] = std::move(a);
  }
  if (e.Provenance.is_object() && !e.Provenance.empty()) j["provenance"] = e.Provenance;
  return j;
}

// Reads into a local record and moves it to the target at the very end, so a failure halfway
// leaves the caller's record untouched.
core::Error FromJson(const Json& j, AttachmentInput* out) {
  if (!j.is_object()) return wrongType("attachments");
  // An unlisted key is an error, so a field added to ToJson must be added to this list as well.
  if (core::Error err = core::CheckKnownKeys(
          j, {"file_name", "media_type", "content", "file_path", "external_uri"})) {
    return err;
  }
  AttachmentInput a;
  if (core::Error err = core::ReadString(j, "file_name", &a.FileName)) return err;
  if (core::Error err = core::ReadString(j, "media_type", &a.MediaType)) return err;
  std::string content;
  if (core::Error err = core::ReadString(j, "content", &content)) return err;
  // Empty content skips the decoder and leaves the attachment with no bytes.
  if (!content.empty()) {
    auto decoded = core::Base64Decode(content);
    if (!decoded.ok()) return core::Annotate("localsearch: key \"content\"", decoded.error());
    a.Content = std::move(*decoded);
  }
  if (core::Error err = core::ReadString(j, "file_path", &a.FilePath)) return err;
  if (core::Error err = core::ReadString(j, "external_uri", &a.ExternalURI)) return err;
  *out = std::move(a);
  return {};
}

// Follows the same plan as the attachment reader: check the shape and the keys, fill a local
// record, and hand it over only when everything was read. The first error ends the reading.
core::Error FromJson(const Json& j, EmailInput* out) {
  if (!j.is_object()) return wrongType("email");
  if (core::Error err = core::CheckKnownKeys(
          j, {"source_id", "tenant_id", "message_id", "in_reply_to", "references", "thread_key",
              "from", "to", "cc", "subject", "date", "body", "external_uri", "file_path",
              "visibility_scope", "owner_subject_id", "allowed_subjects", "attachments",
              "provenance"})) {
    return err;
  }
  EmailInput e;
  struct Text {
    const char* key;
    std::string* field;
  };
  // The table pairs each plain text key with its field. The pointers lead into the local record,
  // which stays in place until the loop is done.
  const Text texts[] = {{"source_id", &e.SourceID},
                        {"tenant_id", &e.TenantID},
                        {"message_id", &e.MessageID},
                        {"in_reply_to", &e.InReplyTo},
                        {"thread_key", &e.ThreadKey},
                        {"from", &e.From},
                        {"subject", &e.Subject},
                        {"body", &e.Body},
                        {"external_uri", &e.ExternalURI},
                        {"file_path", &e.FilePath},
                        {"visibility_scope", &e.VisibilityScope},
                        {"owner_subject_id", &e.OwnerSubjectID}};
  for (const Text& t : texts) {
    if (core::Error err = core::ReadString(j, t.key, t.field)) return err;
  }
  if (core::Error err = core::ReadStringList(j, "references", &e.References)) return err;
  if (core::Error err = core::ReadStringList(j, "to", &e.To)) return err;
  if (core::Error err = core::ReadStringList(j, "cc", &e.Cc)) return err;
  if (core::Error err = core::ReadStringList(j, "allowed_subjects", &e.AllowedSubjects)) {
    return err;
  }
  if (core::Error err = readTime(j, "date", &e.Date)) return err;
  // A missing key and an explicit null both leave the list empty; any other value that is not an
  // array is a type error.
  if (auto it = j.find("attachments"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return wrongType("attachments");
    for (const Json& a : *it) {
      AttachmentInput att;
      // One bad attachment fails the whole email; it is not skipped.
      if (core::Error err = FromJson(a, &att)) return err;
      e.Attachments.push_back(std::move(att));
    }
  }
  // Missing and null are treated alike here too. An empty object is accepted, but ToJson will not
  // write it again.
  if (auto it = j.find("provenance"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return wrongType("provenance");
    e.Provenance = *it;
  }
  *out = std::move(e);
  return {};
}

// Completes the chunks whichever reader made them. A title or context header a chunk already has
// is kept; only the gaps are filled from the options.
void finishExtractedFile(ExtractedFile* f, std::string_view fileName, const ExtractOptions& opts) {
  std::string title(core::TrimSpace(opts.Title));
  // A title of blanks counts as none, and the file name without its folders takes its place:
  // "docs/a/report.pdf" gives "report.pdf".
  if (title.empty()) title = std::string(baseName(fileName));
  for (size_t i = 0; i < f->Chunks.size(); ++i) {
    ChunkRecord& c = f->Chunks[i];
    if (c.Title.empty()) c.Title = title;
    if (!opts.ContextHeader.empty() && c.ContextHeader.empty())
      c.ContextHeader = opts.ContextHeader;
    // The ordinal is always overwritten with the place in the list, so this must run after the
    // last chunk is added or moved.
    c.Ordinal = static_cast<int>(i);
  }
}

}  // namespace tessaron::extract
