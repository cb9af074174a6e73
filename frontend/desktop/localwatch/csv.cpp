// The CSV and TSV reader: one sheet named after the file, one cell per non-blank field, with a
// lenient record reader of our own (quotes only where a field begins with one, records of any
// length, a quoted field left open at the end of the data ending there).
#include <cstring>

#include "core/filepath.h"
#include "core/utf8.h"
#include "frontend/desktop/localwatch/internal.h"

namespace tessaron::localwatch {

namespace {

// Splits records and fields and hands each field to the caller as it is read, so no record is
// ever held whole. Line ends are "\n" or "\r\n" (lone carriage returns are gone by now).
class RecordReader {
 public:
  RecordReader(std::string_view data, char delim) : d_(data), delim_(delim) {}

  // Skips empty lines; false at the end of the data.
  bool NextRecord() {
    while (pos_ < d_.size()) {
      if (d_[pos_] == '\n') {
        ++pos_;
      } else if (d_[pos_] == '\r' && pos_ + 1 < d_.size() && d_[pos_ + 1] == '\n') {
        pos_ += 2;
      } else {
        done_ = false;
        return true;
      }
    }
    return false;
  }

  // The next field of the current record, or false when the record has ended. The view lives
  // until the next call.
  bool NextField(std::string_view* field) {
    if (done_) return false;
    if (pos_ < d_.size() && d_[pos_] == '"') return Quoted(field);
    size_t start = pos_;
    size_t i = start;
    while (i < d_.size() && d_[i] != delim_ && d_[i] != '\n') ++i;
    size_t end = i;
    if (i < d_.size() && d_[i] == '\n') {
      if (end > start && d_[end - 1] == '\r') --end;
      done_ = true;
      pos_ = i + 1;
    } else if (i < d_.size()) {
      pos_ = i + 1;
    } else {
      done_ = true;
      pos_ = i;
    }
    *field = d_.substr(start, end - start);
    return true;
  }

 private:
  // After the closing quote: the delimiter continues the record, a line end or the end of the
  // data ends it, anything else means the quote was a character.
  enum class After { kNextField, kEndRecord, kLiteral };
  After AfterQuote() {
    if (pos_ >= d_.size()) return After::kEndRecord;
    char c = d_[pos_];
    if (c == delim_) {
      ++pos_;
      return After::kNextField;
    }
    if (c == '\n') {
      ++pos_;
      return After::kEndRecord;
    }
    if (c == '\r' && pos_ + 1 < d_.size() && d_[pos_ + 1] == '\n') {
      pos_ += 2;
      return After::kEndRecord;
    }
    return After::kLiteral;
  }

  bool Quoted(std::string_view* field) {
    ++pos_;  // the opening quote
    buf_.clear();
    size_t start = pos_;
    bool copied = false;  // buf_ holds the text (escapes or line breaks seen)
    for (;;) {
      size_t k = pos_;
      while (k < d_.size() && d_[k] != '"' && d_[k] != '\n') ++k;
      if (k >= d_.size()) {
        // Still open at the end of the data: the field ends there.
        FinishSegment(start, d_.size(), &copied);
        pos_ = d_.size();
        done_ = true;
        break;
      }
      if (d_[k] == '\n') {
        size_t end = k > pos_ && d_[k - 1] == '\r' ? k - 1 : k;
        MoveToBuffer(start, end, &copied);
        buf_ += '\n';
        pos_ = k + 1;
        start = pos_;
        if (pos_ >= d_.size()) {
          done_ = true;
          break;
        }
        continue;
      }
      // A quote.
      size_t quoteAt = k;
      pos_ = k + 1;
      if (pos_ < d_.size() && d_[pos_] == '"') {
        MoveToBuffer(start, quoteAt, &copied);
        buf_ += '"';
        ++pos_;
        start = pos_;
        continue;
      }
      After next = AfterQuote();
      if (next == After::kLiteral) {
        MoveToBuffer(start, quoteAt, &copied);
        buf_ += '"';
        start = pos_;
        continue;
      }
      FinishSegment(start, quoteAt, &copied);
      if (next == After::kEndRecord) done_ = true;
      break;
    }
    *field = copied ? std::string_view(buf_) : view_;
    return true;
  }

  void MoveToBuffer(size_t start, size_t end, bool* copied) {
    *copied = true;
    buf_.append(d_.data() + start, end - start);
  }
  // The last piece of a quoted field: a plain view when nothing had to be rewritten.
  void FinishSegment(size_t start, size_t end, bool* copied) {
    if (*copied) {
      buf_.append(d_.data() + start, end - start);
    } else {
      view_ = d_.substr(start, end - start);
    }
  }

  std::string_view d_;
  char delim_;
  size_t pos_ = 0;
  bool done_ = true;
  std::string buf_;
  std::string_view view_;
};

// Occurrences of c outside double quotes; "" inside quotes is an escaped quote.
int CountOutsideQuotes(std::string_view line, char c) {
  int n = 0;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char b = line[i];
    if (b == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (b == c && !quoted) {
      ++n;
    }
  }
  return n;
}

bool IsTSV(std::string_view fileName) { return toLower(pathExtension(fileName)) == ".tsv"; }

}  // namespace

std::string_view normalizeLineEndings(std::string_view data, std::string* storage) {
  bool lone = false;
  for (size_t i = data.find('\r'); i != std::string_view::npos; i = data.find('\r', i + 1)) {
    if (i + 1 >= data.size() || data[i + 1] != '\n') {
      lone = true;
      break;
    }
  }
  if (!lone) return data;
  storage->assign(data);
  for (size_t i = 0; i < storage->size(); ++i) {
    if ((*storage)[i] == '\r' && (i + 1 >= storage->size() || (*storage)[i + 1] != '\n')) {
      (*storage)[i] = '\n';
    }
  }
  return *storage;
}

char sniffCSVDelimiter(std::string_view data, bool tsv) {
  const char* candidates = tsv ? "\t,;" : ",\t;";
  char fallback = tsv ? '\t' : ',';
  std::vector<std::string_view> sample;
  size_t pos = 0;
  while (sample.size() < 5 && pos <= data.size()) {
    size_t nl = data.find('\n', pos);
    std::string_view line =
        data.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    line = trimSpace(line);
    if (!line.empty()) sample.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (sample.empty()) return fallback;
  char best = 0;
  int64_t bestScore = 0;
  for (int c = 0; c < 3; ++c) {
    char cand = candidates[c];
    int first = CountOutsideQuotes(sample[0], cand);
    if (first == 0) continue;
    int64_t score = 0;
    for (std::string_view line : sample) {
      int n = CountOutsideQuotes(line, cand);
      score += n;
      if (n == first) score += 1000;
    }
    if (tsv && cand == '\t') score += 500;
    if (score > bestScore) {
      best = cand;
      bestScore = score;
    }
  }
  return bestScore > 0 ? best : fallback;
}

std::string csvSheetName(std::string_view fileName) {
  std::string base = core::filepath::Base(fileName);
  std::string_view ext = pathExtension(base);
  std::string_view name = trimSpace(std::string_view(base).substr(0, base.size() - ext.size()));
  if (name.empty() || name == "." || name == "\\") return "Sheet1";
  // Cut on a character boundary: a sheet name is text the interface shows.
  return std::string(name.substr(0, core::PrefixBytes(name, 31)));
}

core::Result<parsedWorkbook> parseCSVBytes(std::string_view data, std::string_view fileName,
                                           parseBudget* budget) {
  parseBudget ownBudget;
  if (budget == nullptr) budget = &ownBudget;
  if (data.size() >= 3 && std::memcmp(data.data(), "\xEF\xBB\xBF", 3) == 0) data.remove_prefix(3);
  std::string storage;
  data = normalizeLineEndings(data, &storage);
  char delim = sniffCSVDelimiter(data, IsTSV(fileName));

  parsedSheet sheet(csvSheetName(fileName));
  RecordReader reader(data, delim);
  int64_t row = 0;
  std::string_view field;
  while (reader.NextRecord()) {
    ++row;
    if (row > kMaxRowNumber) break;
    int64_t col = 0;
    while (reader.NextField(&field)) {
      if (++col > kMaxColumns) continue;  // read past, never stored
      std::string_view text = trimSpace(field);
      if (text.empty()) continue;
      if (budget->cells >= budget->maxCells) return errCellBudget(*budget);
      ++budget->cells;
      parsedCell cell;
      cell.Row = static_cast<int>(row);
      cell.Col = static_cast<int>(col);
      populateStringCell(cell, text);
      sheet.setCell(cell);
    }
  }
  sheet.finish();
  parsedWorkbook out;
  out.names.push_back(sheet.Name);
  out.sheets.push_back(std::move(sheet));
  return out;
}

}  // namespace tessaron::localwatch
