// Spreadsheet evidence of a run: which few workbooks of the scan are read (metadata only until
// one is chosen), and what each parsed preview says: record identifiers, counterparts, rows in
// trouble and the file's topic words.
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "core/filepath.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/harness/internal.h"

namespace tessaron::localengine {

namespace {

// The limit covers suggested files and plain spreadsheets together.
constexpr size_t kMaxPeekedSheets = 5;
// 16 MiB, inclusive: a file of exactly this size is still read.
constexpr int64_t kMaxSheetBytes = 16 << 20;
constexpr int kPreviewRows = 40;

// The extension of the last path element, from its last dot; empty without one.
std::string_view LastElementExt(std::string_view path) {
  // The dot is sought only behind the last separator of either kind, so "v1.2/report" has no
  // extension and "v1.2/report.xlsx" has ".xlsx". The result is a view into the argument.
  size_t sep = path.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : last.substr(dot);
}

// Collects files in the order they are offered, so earlier calls win the few places. Checks on the
// name alone run before those that touch the disk.
class Chooser {
 public:
  explicit Chooser(const localfs::ScanResult& scan) : roots_(scan.Roots) {}

  void Consider(std::string_view given, const localfs::DashboardCandidate* candidate) {
    if (chosen_.size() >= kMaxPeekedSheets) return;
    if (core::TrimSpace(given).empty() || localfs::IsDeniedPath(given) || isCloudStubName(given)) {
      return;
    }
    std::string_view ext = LastElementExt(given);
    if (ext.empty() || !localfs::IsSpreadsheetExt(ext)) return;
    // A file that is there as itself (no link at its last part) is the very file the contained
    // path names, so a size or kind that rules it out rules the contained path out too; the
    // containment check, which resolves every folder of the path, is left for the rest. Most
    // spreadsheets of a large scan fail here.
    struct stat first;
    // This shortcut can only reject. A link, a failed lstat or a path with blanks around it goes
    // on to the full checks below.
    if (core::TrimSpace(given) == given && ::lstat(std::string(given).c_str(), &first) == 0 &&
        !S_ISLNK(first.st_mode) &&
        (!S_ISREG(first.st_mode) || first.st_size <= 0 || first.st_size > kMaxSheetBytes)) {
      return;
    }
    std::string path(given);
    if (!roots_.empty()) {
      // From here on the resolved path replaces the given one, so two spellings of one file meet
      // under the same key.
      auto contained = localfs::ValidateContainedPath(roots_, given);
      if (!contained.ok()) return;
      path = std::move(*contained);
    }
    // Canonical paths name one file exactly as the file system does: on a case-sensitive
    // system Q3.xlsx and q3.xlsx are two workbooks, and both may be read.
    if (keys_.count(path)) return;
    // Repeated on the resolved path, because a given link skipped the check above and may lead to
    // a folder, an empty file or one that is too large.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (st.st_size <= 0 || st.st_size > kMaxSheetBytes) return;
    localfs::FileInfo info;
    info.Name = core::filepath::Base(path);
    info.Size = st.st_size;
    info.Mode = st.st_mode;
    if (localfs::IsCloudPlaceholder(path, info)) return;
    // Recorded only after every check has passed. The set takes its copy here, before the next
    // line moves the string away.
    keys_.insert(path);
    chosen_.push_back({std::move(path), candidate});
  }

  // Returned as a mutable reference so that choosePeekTargets can move the list out.
  std::vector<PeekTarget>& chosen() { return chosen_; }

 private:
  // Refers to the scan's own list, so the scan must outlive the chooser.
  const std::vector<std::string>& roots_;
  std::set<std::string> keys_;
  std::vector<PeekTarget> chosen_;
};

// Rows may be shorter than the header row. The static empty string keeps the returned reference
// valid for a missing cell.
const std::string& CellAt(const std::vector<std::string>& row, size_t col) {
  static const std::string empty;
  return col < row.size() ? row[col] : empty;
}

std::string FirstFilled(const std::vector<std::string>& row, const std::vector<size_t>& cols) {
  for (size_t c : cols) {
    std::string_view v = core::TrimSpace(CellAt(row, c));
    if (!v.empty()) return std::string(v);
  }
  return "";
}

}  // namespace

// Expects text already in upper case and returns matches from left to right, repeats included.
std::vector<std::string> documentCodes(std::string_view upper) {
  std::vector<std::string> out;
  re2::StringPiece text(upper.data(), upper.size());
  re2::StringPiece m;
  size_t pos = 0;
  while (pos <= upper.size() &&
         documentCodePattern().Match(text, pos, upper.size(), re2::RE2::UNANCHORED, &m, 1)) {
    out.emplace_back(m.data(), m.size());
    // Continues behind the match: one of length 7 at offset 4 moves pos to 11. Advancing by at
    // least one keeps an empty match from looping forever.
    pos = static_cast<size_t>(m.data() - upper.data()) + std::max<size_t>(m.size(), 1);
  }
  return out;
}

// Suggestions go first, so a file that is also in the spreadsheet list keeps its candidate and
// uses one place. The targets hold pointers into scan.Suggestions and must not outlive the scan.
std::vector<PeekTarget> choosePeekTargets(const localfs::ScanResult& scan) {
  Chooser chooser(scan);
  for (const auto& s : scan.Suggestions) chooser.Consider(s.PrimaryFile, &s);
  for (const auto& f : scan.Spreadsheets) chooser.Consider(f.Path, nullptr);
  return std::move(chooser.chosen());
}

SheetList peekTopSpreadsheets(const core::Context& ctx, const localfs::ScanResult& scan) {
  localwatch::Options opts;
  opts.MaxPreviewRows = kPreviewRows;
  opts.MaxFileSizeBytes = kMaxSheetBytes;
  SheetList sheets;
  for (const auto& target : choosePeekTargets(scan)) {
    // Cancellation keeps the sheets parsed so far. A file that fails to parse is skipped, and no
    // other takes its place.
    if (ctx.Done()) break;
    auto snapshot = localwatch::ParseFile(ctx, target.path, nullptr, opts);
    if (!snapshot.ok()) continue;
    sheets.push_back(std::make_unique<SheetIntel>(
        extractSheetIntel(target.path, target.candidate, std::move(*snapshot))));
  }
  return sheets;
}

SheetIntel extractSheetIntel(std::string_view path, const localfs::DashboardCandidate* candidate,
                             localwatch::DashboardSnapshot snapshot) {
  SheetIntel intel;
  intel.FilePath = std::string(path);
  intel.FileName = core::filepath::Base(intel.FilePath);
  intel.Candidate = candidate;
  intel.Snapshot = std::move(snapshot);
  // The parameter has been moved from, so everything below reads the copy held by intel.
  const localwatch::DashboardSnapshot& snap = intel.Snapshot;

  addTopics(&intel.Topics, intel.FileName);
  addTopics(&intel.Topics, snap.SheetName);
  if (candidate != nullptr) {
    addTopics(&intel.Topics, candidate->Title);
    addTopics(&intel.Topics, candidate->Subtitle);
  }
  static const std::vector<std::string> none;
  const std::vector<std::string>& headers = snap.Table.Headers ? *snap.Table.Headers : none;
  for (const auto& h : headers) {
    std::string_view t = core::TrimSpace(h);
    if (t.empty()) continue;
    // Blank headers are dropped here, so positions in HeaderPreview are not column numbers; the
    // lists below index the full header row.
    intel.HeaderPreview.emplace_back(t);
    addTopics(&intel.Topics, t);
  }
  if (snap.KPIs) {
    for (const auto& card : *snap.KPIs) addTopics(&intel.Topics, card.Label);
  }

  std::vector<size_t> idCols, entityCols, statusCols, amountCols;
  for (size_t c = 0; c < headers.size(); ++c) {
    std::string h = core::ToLower(core::TrimSpace(headers[c]));
    // A column gets at most one role, and the first test that fits wins: identifier, entity,
    // status, then amount.
    if (isIDHeader(h)) {
      idCols.push_back(c);
    } else if (isEntityHeader(h)) {
      entityCols.push_back(c);
    } else if (isStatusHeader(h)) {
      statusCols.push_back(c);
    } else if (isAmountHeader(h)) {
      amountCols.push_back(c);
    }
  }

  // Kept across all rows, so each identifier and entity is listed once per sheet.
  std::set<std::string> seenIDs, seenEntities;
  if (snap.Table.Rows) {
    const auto& rows = *snap.Table.Rows;
    for (size_t r = 0; r < rows.size(); ++r) {
      const auto& row = rows[r];
      std::string rowID;
      bool haveID = false;
      for (size_t c = 0; c < row.size(); ++c) {
        std::string_view cell = core::TrimSpace(row[c]);
        if (cell.empty()) continue;
        std::vector<std::string> matches = documentCodes(core::ToUpper(cell));
        bool matched = !matches.empty();
        for (const auto& m : matches) {
          if (seenIDs.insert(m).second) intel.IDs.push_back(m);
        }
        if (matched && !haveID) {
          rowID = matches.front();
          haveID = true;
        }
        // The row's identifier is settled by the first cell, left to right, that has a code or is
        // filled and in an identifier column. If column 0 is such a column and holds text without
        // a code, that text stays the row's identifier, while a code in column 2 still joins
        // intel.IDs.
        if (!matched && !haveID && std::find(idCols.begin(), idCols.end(), c) != idCols.end()) {
          rowID = std::string(cell);
          haveID = true;
        }
      }

      std::string rowEntity;
      for (size_t c : entityCols) {
        if (c >= row.size()) continue;
        std::string_view cell = core::TrimSpace(row[c]);
        if (cell.empty()) continue;
        // Length is counted in bytes. The insert stands last so that only accepted names are
        // marked as seen; the first spelling is kept.
        if (cell.size() >= 3 && cell.size() <= 64 && !isLikelyNumericOrCode(cell) &&
            !isGenericStatusWord(cell) && seenEntities.insert(core::ToLower(cell)).second) {
          intel.Entities.emplace_back(cell);
        }
        // Looser than the list above: the first filled entity cell names the row even if it is a
        // number or a repeat.
        if (rowEntity.empty()) rowEntity = std::string(cell);
      }

      std::string status = FirstFilled(row, statusCols);
      std::string amount = FirstFilled(row, amountCols);
      std::string exception = status;
      // A harmless or empty status column does not settle it, so the first cell anywhere in the
      // row that reads as trouble is taken instead.
      if (!isExceptionStatus(status)) {
        for (const auto& cell : row) {
          if (isExceptionStatus(cell)) {
            exception = std::string(core::TrimSpace(cell));
            break;
          }
        }
      }
      if (!isExceptionStatus(exception)) continue;

      ExceptionRow ex;
      ex.Sheet = snap.Table.Sheet;
      // Rows count from 0 and the header is taken as sheet row 1, so r = 0 becomes row 2.
      ex.RowIndex = static_cast<int64_t>(r) + 2;
      ex.ID = rowID;
      ex.Entity = rowEntity;
      ex.Status = exception;
      ex.Amount = amount;
      std::vector<std::string> parts;
      // Empty parts are left out, so a row without an entity reads as identifier, status and
      // amount with no doubled separator.
      for (const std::string* p : {&ex.ID, &ex.Entity, &ex.Status, &ex.Amount}) {
        if (!p->empty()) parts.push_back(*p);
      }
      ex.Summary = core::Join(parts, " \u00b7 ");
      ex.SourceFile = intel.FilePath;
      intel.Exceptions.push_back(std::move(ex));
    }
  }
  // Identifiers are sorted, while entities and exceptions stay in sheet order.
  std::sort(intel.IDs.begin(), intel.IDs.end());
  return intel;
}

}  // namespace tessaron::localengine
