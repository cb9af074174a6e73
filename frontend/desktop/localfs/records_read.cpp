// Reading the scan records back from their JSON form.
#include <string>
#include <vector>

#include "core/format.h"
#include "core/time.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs {

namespace {

// Must stay equal, character for character, to what TimeText in records.cpp writes for an unset
// time, because ReadTime compares the text and not the instant.
constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

core::Error NotObject() { return core::Wrap(core::ErrJsonType, "a record must be an object"); }

// A missing or null key leaves *out as it was and is no error. Anything else must be a string: 5
// is refused for its type, and "yesterday" because it does not parse.
core::Error ReadTime(const core::Json& j, const char* key, core::Time* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) {
    return core::Wrap(core::ErrJsonType, core::Format("field %q must be an RFC 3339 time", key));
  }
  const auto& text = it->get_ref<const std::string&>();
  // Tested before parsing, so an unset time comes back as core::Time{}, the value TimeText checks
  // for, and not as whatever instant the parser makes of year 1.
  if (text == kZeroTimeText) {
    *out = core::Time{};
    return {};
  }
  auto t = core::ParseRFC3339(text);
  if (!t.ok()) return core::Wrap(core::ErrJsonType, core::Format("field %q: %v", key, t.error()));
  *out = *t;
  return {};
}

// Null empties the list, unlike in ReadTime, where it leaves the value alone. Every other case, a
// missing key included, is left to ReadStringList.
core::Error ReadTexts(const core::Json& j, const char* key, std::vector<std::string>* out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_null()) {
    out->clear();
    return {};
  }
  return core::ReadStringList(j, key, out);
}

// A missing key keeps the vector's contents; null or an array replaces them. The error names the
// element, so a failure in the third spreadsheet starts with field "spreadsheets[2]" and goes on
// with the inner message.
template <typename T>
core::Error ReadRecords(const core::Json& j, const char* key, std::vector<T>* out) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  // Cleared before the type is checked, so the old elements are gone even when the value is
  // refused. If element 2 fails, *out holds elements 0 and 1.
  out->clear();
  if (it->is_null()) return {};
  if (!it->is_array()) {
    return core::Wrap(core::ErrJsonType, core::Format("field %q must be an array", key));
  }
  for (size_t i = 0; i < it->size(); ++i) {
    // A new record for each element, so a key missing from one cannot pick up the value of the
    // element before it. A null element stays a default record and keeps its place in the list.
    T e;
    if (!(*it)[i].is_null()) {
      if (core::Error err = FromJson((*it)[i], &e)) {
        return core::Error::WithCause(
            core::Format("field \"%s[%d]\": %s", key, static_cast<int64_t>(i), err.text()), err);
      }
    }
    out->push_back(std::move(e));
  }
  return {};
}

// Runs the reads in order and stops at the first error.
template <typename... Reads>
core::Error All(Reads&&... reads) {
  // The fold over the comma runs from left to right, and each read is a callable, so nothing is
  // read until its turn comes. Once err is set, the remaining reads are skipped; fields read
  // before the failure keep their new values.
  core::Error err;
  ((err ? void() : void(err = reads())), ...);
  return err;
}

}  // namespace

core::Error FromJson(const core::Json& j, FileEntry* out) {
  // The reads below look keys up by name, so anything but an object is turned away first. That
  // includes null, which callers that allow it must handle before calling.
  if (!j.is_object()) return NotObject();
  return All([&] { return core::ReadString(j, "path", &out->Path); },
             [&] { return core::ReadString(j, "rel_path", &out->RelPath); },
             [&] { return core::ReadString(j, "root_path", &out->RootPath); },
             [&] { return core::ReadString(j, "name", &out->Name); },
             [&] { return core::ReadString(j, "ext", &out->Ext); },
             [&] { return core::ReadString(j, "dir_cluster", &out->DirCluster); },
             [&] { return core::ReadInt(j, "size", &out->Size); },
             [&] { return ReadTime(j, "mod_time", &out->ModTime); },
             [&] { return core::ReadBool(j, "cloud_only", &out->CloudOnly); },
             [&] { return core::ReadBool(j, "is_spreadsheet", &out->IsSpreadsheet); },
             [&] { return core::ReadDouble(j, "recency_score", &out->RecencyScore); });
}

core::Error FromJson(const core::Json& j, RecurringCluster* out) {
  if (!j.is_object()) return NotObject();
  return All([&] { return core::ReadString(j, "id", &out->ID); },
             [&] { return core::ReadString(j, "pattern_key", &out->PatternKey); },
             [&] { return core::ReadString(j, "display_name", &out->DisplayName); },
             [&] { return core::ReadString(j, "dir_cluster", &out->DirCluster); },
             [&] { return core::ReadString(j, "extension", &out->Extension); },
             [&] { return core::ReadString(j, "cadence", &out->Cadence); },
             [&] { return core::ReadInt(j, "file_count", &out->FileCount); },
             [&]() -> core::Error {
               auto it = j.find("latest_file");
               // Null has to be caught here, since FromJson for FileEntry would refuse it as not
               // an object. Either way LatestFile stays as it was.
               if (it == j.end() || it->is_null()) return {};
               if (core::Error err = FromJson(*it, &out->LatestFile)) {
                 return core::Error::WithCause("field \"latest_file\": " + err.text(), err);
               }
               return {};
             },
             [&] { return ReadRecords(j, "files", &out->Files); },
             [&] { return core::ReadDouble(j, "score", &out->Score); },
             [&] { return ReadTexts(j, "reasons", &out->Reasons); });
}

// ToJson leaves sheet_hint out when it is empty, so that key may well be absent from a record that
// was written correctly.
core::Error FromJson(const core::Json& j, DashboardCandidate* out) {
  if (!j.is_object()) return NotObject();
  return All([&] { return core::ReadString(j, "id", &out->ID); },
             [&] { return core::ReadString(j, "title", &out->Title); },
             [&] { return core::ReadString(j, "subtitle", &out->Subtitle); },
             [&] { return core::ReadString(j, "kind", &out->Kind); },
             [&] { return core::ReadString(j, "primary_file", &out->PrimaryFile); },
             [&] { return core::ReadString(j, "sheet_hint", &out->SheetHint); },
             [&] { return core::ReadString(j, "cadence", &out->Cadence); },
             [&] { return ReadTexts(j, "source_files", &out->SourceFiles); },
             [&] { return core::ReadDouble(j, "confidence", &out->Confidence); },
             [&] { return core::ReadDouble(j, "score", &out->Score); },
             [&] { return ReadTexts(j, "reasons", &out->Reasons); },
             [&] { return core::ReadInt(j, "estimated_rows", &out->EstimatedRows); });
}

// Reads into *out in place without resetting it first, so lists whose keys are missing keep what
// the caller had there; pass a fresh ScanResult to get only what the JSON holds. On an error *out
// is partly filled: a bad total_files stops the reads after scan_id and roots, before any list of
// records.
core::Error FromJson(const core::Json& j, ScanResult* out) {
  if (!j.is_object()) return NotObject();
  return All([&] { return core::ReadString(j, "scan_id", &out->ScanID); },
             [&] { return ReadTexts(j, "roots", &out->Roots); },
             [&] { return core::ReadInt(j, "total_files", &out->TotalFiles); },
             [&] { return ReadRecords(j, "spreadsheets", &out->Spreadsheets); },
             [&] { return ReadRecords(j, "clusters", &out->Clusters); },
             [&] { return ReadRecords(j, "suggestions", &out->Suggestions); },
             [&] {
               return core::ReadInt(j, "cloud_placeholders_skipped",
                                    &out->CloudPlaceholdersSkipped);
             },
             [&] { return core::ReadInt(j, "denied_skipped", &out->DeniedSkipped); },
             [&] { return core::ReadInt(j, "elapsed_ms", &out->ElapsedMs); },
             [&] { return ReadTime(j, "completed_at", &out->CompletedAt); });
}

}  // namespace tessaron::localfs
