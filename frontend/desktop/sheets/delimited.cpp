// Delimited text: the byte-order mark, line endings, the delimiter guess and the record reader.
#include <algorithm>
#include <cstring>

#include "core/utf8.h"
#include "frontend/desktop/sheets/sheets.h"

namespace tessaron::sheets {

namespace {

// Occurrences of c in a line; with quoteAware only outside double quotes, where "" inside quotes
// is an escaped quote.
int64_t CountInLine(std::string_view line, char c, bool quoteAware) {
  if (!quoteAware) return std::count(line.begin(), line.end(), c);
  int64_t n = 0;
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

}  // namespace

std::string_view DropByteOrderMark(std::string_view data) {
  if (data.size() >= 3 && std::memcmp(data.data(), "\xEF\xBB\xBF", 3) == 0) data.remove_prefix(3);
  return data;
}

std::string_view NormalizeLineEndings(std::string_view data, std::string* storage) {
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

char SniffDelimiter(std::string_view data, bool tsv, const SniffRules& rules) {
  const char candidates[3] = {tsv ? '\t' : ',', tsv ? ',' : '\t', ';'};
  std::vector<std::string_view> sample;
  size_t pos = 0;
  while (sample.size() < 5 && pos <= data.size()) {
    size_t nl = data.find('\n', pos);
    std::string_view line =
        data.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    line = core::TrimSpace(line);
    if (!line.empty()) sample.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  char best = candidates[0];
  int64_t bestScore = 0;
  for (char cand : candidates) {
    if (sample.empty()) break;
    int64_t first = CountInLine(sample[0], cand, rules.quoteAware);
    if (first == 0) continue;
    int64_t score = rules.sumEveryLine ? 0 : first;
    for (std::string_view line : sample) {
      int64_t n = CountInLine(line, cand, rules.quoteAware);
      if (rules.sumEveryLine) score += n;
      if (n == first) score += rules.sameCountBonus;
    }
    if (tsv && cand == '\t') score += rules.tsvTabBonus;
    if (score > bestScore) {
      best = cand;
      bestScore = score;
    }
  }
  return best;
}

bool RecordReader::NextRecord() {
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

bool RecordReader::NextField(std::string_view* field) {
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

// After the closing quote: the delimiter continues the record, a line end or the end of the
// data ends it, anything else means the quote was a character.
RecordReader::After RecordReader::AfterQuote() {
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

bool RecordReader::Quoted(std::string_view* field) {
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

void RecordReader::MoveToBuffer(size_t start, size_t end, bool* copied) {
  *copied = true;
  buf_.append(d_.data() + start, end - start);
}

// The last piece of a quoted field: a plain view when nothing had to be rewritten.
void RecordReader::FinishSegment(size_t start, size_t end, bool* copied) {
  if (*copied) {
    buf_.append(d_.data() + start, end - start);
  } else {
    view_ = d_.substr(start, end - start);
  }
}

}  // namespace tessaron::sheets
