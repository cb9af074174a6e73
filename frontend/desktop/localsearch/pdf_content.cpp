// The text side of the PDF reader: content-stream tokens, the text operators, string decoding,
// page clean-up, bounded splitting and the assembly of the extracted record.
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/internal.h"

namespace tessaron::localsearch {

namespace {

// Turns PDF content streams into plain text and builds the extracted record from the pages. One
// tokenizer feeds both the token list and the text extractor, which follows the text operators and
// decodes each shown string through the page's code table or a byte fallback. Page texts are then
// cleaned, split into bounded chunks and numbered. Embedded text comes first, OCR is asked only
// when there is none, and a placeholder chunk stands in when neither gives text.
constexpr size_t kPDFChunkLimit = 2'000;
// Checked before a part is appended, so the entity text can pass this size by up to one part and
// its newline.
constexpr size_t kPDFEntityTextCap = 12'000;

// Every control byte counts as white space, NUL included. The parameter is unsigned so that bytes
// from 0x80 up are not taken for negative values and skipped.
bool isPDFWhite(unsigned char c) { return c <= 0x20; }

bool isPDFDelimiter(unsigned char c) {
  switch (c) {
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

// Returns -1 for anything but a hex digit, which the hex string reader uses to skip stray bytes.
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A word as a floating-point number, as a general number reader would take it.
bool parseNumber(std::string_view word, double* value) {
  // std::from_chars takes a minus sign but no plus, so one plus is removed first; "++5" is still
  // refused.
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  if (word.empty() || word[0] == '+') return false;
  auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), *value);
  // The whole word must be used up: "12x" returns false, yet *value may already hold 12, so
  // callers must not use it after a failure.
  return ec == std::errc() && p == word.data() + word.size();
}

// Streams the tokens of a content stream. Word tokens are views into the data.
class pdfTokenizer {
 public:
  explicit pdfTokenizer(std::string_view data) : data_(data) {}

  // False at the end of the data.
  bool next(pdfTokenKind* kind, std::string_view* word, std::string* raw) {
    // Only the output that belongs to the returned kind is set: word for words, raw for strings.
    // The other keeps whatever an earlier call left in it.
    const size_t n = data_.size();
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(data_[pos_]);
      if (isPDFWhite(c)) {
        ++pos_;
        continue;
      }
      // A comment runs up to the line end, which the next round skips as white space. A percent
      // sign inside a string does not get here, since strings are read whole.
      if (c == '%') {
        while (pos_ < n && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
        continue;
      }
      if (c == '(') {
        ++pos_;
        *raw = readPDFLiteralString(data_, &pos_);
        *kind = pdfTokenKind::literalString;
        return true;
      }
      if (c == '<') {
        // Dictionary brackets are skipped, not reported, so what stands between them comes out as
        // ordinary tokens.
        if (pos_ + 1 < n && data_[pos_ + 1] == '<') {
          pos_ += 2;
          continue;
        }
        ++pos_;
        *raw = readPDFHexString(data_, &pos_);
        *kind = pdfTokenKind::hexString;
        return true;
      }
      if (c == '>') {
        pos_ += pos_ + 1 < n && data_[pos_ + 1] == '>' ? 2 : 1;
        continue;
      }
      if (c == '[' || c == ']') {
        ++pos_;
        *kind = c == '[' ? pdfTokenKind::arrayOpen : pdfTokenKind::arrayClose;
        return true;
      }
      // The slash is among the delimiters dropped here, so the name /F1 arrives as the word F1.
      if (isPDFDelimiter(c)) {
        ++pos_;
        continue;
      }
      // The first byte is neither white nor a delimiter, so a word has at least one byte and the
      // scan moves forward.
      size_t start = pos_;
      while (pos_ < n) {
        unsigned char w = static_cast<unsigned char>(data_[pos_]);
        if (isPDFWhite(w) || isPDFDelimiter(w)) break;
        ++pos_;
      }
      *word = data_.substr(start, pos_ - start);
      *kind = pdfTokenKind::word;
      return true;
    }
    return false;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

void appendUTF16BE(std::string_view bytes, std::string* out) {
  // An odd last byte cannot form a unit and is dropped.
  size_t n = bytes.size() - bytes.size() % 2;
  for (size_t i = 0; i < n; i += 2) {
    char32_t u =
        (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
    // A high surrogate followed by a low one gives one character: D83D DE00 becomes 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2 passes over the low half. A surrogate
    // without its partner becomes kRuneError below.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
      char32_t lo = (static_cast<unsigned char>(bytes[i + 2]) << 8) |
                    static_cast<unsigned char>(bytes[i + 3]);
      if (lo >= 0xDC00 && lo < 0xE000) {
        core::AppendRune(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = core::kRuneError;
    core::AppendRune(out, u);
  }
}

// Tries the readings from most to least certain: UTF-16 when the bytes start with FE FF, then for
// hex strings the code table with two-byte and with one-byte codes, and last the byte fallback.
// Literal strings do not use the table.
std::string decodeStringBytes(pdfTokenKind kind, std::string_view raw, const pdfCodeTable& table) {
  std::string out;
  if (raw.empty()) return out;
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFE &&
      static_cast<unsigned char>(raw[1]) == 0xFF) {
    appendUTF16BE(raw.substr(2), &out);
    return out;
  }
  if (kind == pdfTokenKind::hexString && !table.empty()) {
    if (raw.size() % 2 == 0) {
      size_t found = 0, codes = raw.size() / 2;
      for (size_t i = 0; i < raw.size(); i += 2) {
        uint32_t code =
            (static_cast<unsigned char>(raw[i]) << 8) | static_cast<unsigned char>(raw[i + 1]);
        if (const std::string* t = table.find(code)) {
          out += *t;
          ++found;
        }
      }
      // The two-byte reading stands when at least half the codes are known: of 3 codes, 2 are
      // enough and 1 is not. Unknown codes are left out of the text. Otherwise the partial output
      // is cleared and the bytes are read singly.
      if (found > 0 && found * 2 >= codes) return out;
      out.clear();
    }
    size_t found = 0;
    for (unsigned char b : raw) {
      if (const std::string* t = table.find(b)) {
        out += *t;
        ++found;
      } else if (b >= 32 && b <= 126) {
        out.push_back(static_cast<char>(b));
      }
    }
    // One table hit is enough here, and printable ASCII without an entry was kept as it is. With
    // no hit at all the text is discarded and the fallback decodes the bytes afresh.
    if (found > 0) return out;
    out.clear();
  }
  return pdfWinAnsiToString(raw);
}

// Adds no break at the start or after another one, so several positioning operators in a row give
// a single new line.
void lineBreak(std::string* out) {
  if (!out->empty() && out->back() != '\n') out->push_back('\n');
}

}  // namespace

// Expects *pos just after the opening parenthesis and leaves it just after the closing one.
// Balanced inner parentheses are kept as text. An unclosed string runs to the end of the data and
// returns what was gathered.
std::string readPDFLiteralString(std::string_view data, size_t* pos) {
  std::string out;
  int depth = 1;
  size_t i = *pos;
  const size_t n = data.size();
  while (i < n) {
    char c = data[i++];
    if (c == '\\') {
      if (i >= n) break;
      char e = data[i++];
      switch (e) {
        // A backslash before a line end joins the lines; CR LF counts as one line end.
        case '\n':
          break;
        case '\r':
          if (i < n && data[i] == '\n') ++i;
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            // Takes at most three octal digits in all: \053 gives 43, a plus sign, and \0053 gives
            // byte 5 followed by the character 3. Values above 255 keep their low eight bits.
            for (int k = 0; k < 2 && i < n && data[i] >= '0' && data[i] <= '7'; ++k) {
              v = v * 8 + (data[i++] - '0');
            }
            out.push_back(static_cast<char>(v & 0xFF));
          } else {
            out.push_back(e);  // also "(", ")" and "\"
          }
      }
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 1) break;
      --depth;
    }
    out.push_back(c);
  }
  *pos = i;
  return out;
}

// Starts after the opening bracket and leaves *pos after the closing one, or at the end of the
// data if there is none.
std::string readPDFHexString(std::string_view data, size_t* pos) {
  std::string out;
  int pending = -1;
  size_t i = *pos;
  while (i < data.size()) {
    unsigned char c = static_cast<unsigned char>(data[i++]);
    if (c == '>') break;
    int v = hexValue(c);
    if (v < 0) continue;
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<char>(pending * 16 + v));
      pending = -1;
    }
  }
  // A last digit without a partner is taken as the high half: 901 gives the bytes 0x90 and 0x10.
  if (pending >= 0) out.push_back(static_cast<char>(pending * 16));
  *pos = i;
  return out;
}

// Words are copied out of the view, so the tokens may outlive the data.
std::vector<pdfToken> tokenizePDFContent(std::string_view data) {
  std::vector<pdfToken> tokens;
  pdfTokenizer tz(data);
  pdfTokenKind kind;
  std::string_view word;
  std::string raw;
  while (tz.next(&kind, &word, &raw)) {
    pdfToken t;
    t.kind = kind;
    if (kind == pdfTokenKind::word) t.val = std::string(word);
    if (kind == pdfTokenKind::literalString || kind == pdfTokenKind::hexString) t.raw = raw;
    tokens.push_back(std::move(t));
  }
  return tokens;
}

// Curly quotes and dashes are reduced to ASCII, and bytes from 192 up map to the code point of the
// same number, so 233 becomes é. Other control bytes and the rest of 127 to 191 are dropped.
std::string pdfWinAnsiToString(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if ((b >= 32 && b <= 126) || b == '\t' || b == '\n' || b == '\r') {
      out.push_back(static_cast<char>(b));
    } else if (b == 145 || b == 146) {
      out.push_back('\'');
    } else if (b == 147 || b == 148) {
      out.push_back('"');
    } else if (b == 150 || b == 151) {
      out.push_back('-');
    } else if (b == 160) {
      out.push_back(' ');
    } else if (b >= 192) {
      core::AppendRune(&out, b);
    }
  }
  return out;
}

std::string decodePDFStringToken(const pdfToken& token, const pdfCodeTable& table) {
  return decodeStringBytes(token.kind, token.raw, table);
}

// Keeps only the latest operand, as the string to show is the last one before its operator. Text
// shown outside BT and ET is ignored. Arrays are gathered separately, because TJ needs all their
// elements.
std::string extractTextFromContentStream(std::string_view data, const pdfCodeTable& table) {
  struct entry {
    pdfTokenKind kind;
    std::string raw;
    double number = 0;
  };
  std::string out;
  bool inText = false;
  bool collecting = false;
  std::vector<entry> array;
  bool hasOperand = false;
  entry operand;

  pdfTokenizer tz(data);
  pdfTokenKind kind;
  std::string_view word;
  std::string raw;
  while (tz.next(&kind, &word, &raw)) {
    if (collecting) {
      if (kind == pdfTokenKind::arrayOpen) {
        array.clear();
      } else if (kind == pdfTokenKind::arrayClose) {
        collecting = false;
      } else if (kind == pdfTokenKind::word) {
        entry e{kind, {}, 0};
        // The parsed entry is stored only on success. Otherwise a fresh one with 0 goes in, since
        // a failed parse can leave a number behind; 0 does not add a space in TJ.
        if (parseNumber(word, &e.number))
          array.push_back(std::move(e));
        else
          array.push_back(entry{kind, {}, 0});
      } else {
        array.push_back(entry{kind, std::move(raw), 0});
      }
      continue;
    }
    // Each continue here goes on with the outer loop, so only words reach the operator code below.
    switch (kind) {
      case pdfTokenKind::arrayOpen:
        array.clear();
        collecting = true;
        continue;
      case pdfTokenKind::arrayClose:
        continue;
      case pdfTokenKind::literalString:
      case pdfTokenKind::hexString:
        operand = entry{kind, std::move(raw), 0};
        hasOperand = true;
        continue;
      case pdfTokenKind::word:
        break;
    }
    double number = 0;
    if (parseNumber(word, &number)) {
      operand = entry{kind, {}, number};
      hasOperand = true;
      continue;
    }
    if (word == "BT") {
      inText = true;
    } else if (word == "ET") {
      if (inText) lineBreak(&out);
      inText = false;
    } else if (word == "Td" || word == "TD" || word == "T*" || word == "Tm") {
      // The distance moved is not looked at: any of these operators starts a new line, even for a
      // shift along the same line.
      if (inText) lineBreak(&out);
    } else if (word == "Tj") {
      if (inText && hasOperand) out += decodeStringBytes(operand.kind, operand.raw, table);
    } else if (word == "'" || word == "\"") {
      if (inText && hasOperand) {
        lineBreak(&out);
        out += decodeStringBytes(operand.kind, operand.raw, table);
      }
    } else if (word == "TJ") {
      if (inText) {
        for (const entry& e : array) {
          if (e.kind == pdfTokenKind::word) {
            // A negative number widens the gap before the next string, and from -120 down it is
            // read as a word space. So [(Hel) -20 (lo) -250 (world)] gives "Hello world". The
            // checks on the last character avoid leading and doubled spaces.
            if (e.number <= -120 && !out.empty() && out.back() != ' ' && out.back() != '\t' &&
                out.back() != '\n') {
              out.push_back(' ');
            }
          } else {
            out += decodeStringBytes(e.kind, e.raw, table);
          }
        }
      }
      array.clear();
    }
    // Reached only after an operator, since operands continue earlier. Clearing keeps a later
    // operator from showing the same string again.
    hasOperand = false;
    operand.raw.clear();
  }
  return out;
}

// Collapses each run of white space to one space, trims the lines and drops empty ones: "  a \t b
// \n\n c" becomes "a b" and "c" on two lines.
std::string cleanPDFPageText(std::string_view text) {
  std::string normalized = normalizeTextNewlines(text);
  std::string out;
  out.reserve(normalized.size());
  std::string_view rest = normalized;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    std::string cleaned;
    bool pendingSpace = false;
    size_t i = 0;
    while (i < line.size()) {
      size_t len = 0;
      char32_t r = core::DecodeRune(line.substr(i), &len);
      bool space = (len == 1 && r == core::kRuneError) ? false : core::IsSpaceRune(r);
      if (space) {
        // Space is only noted here and written before the next visible character, so leading and
        // trailing space does not reach the output.
        pendingSpace = !cleaned.empty();
      } else {
        if (pendingSpace) cleaned.push_back(' ');
        pendingSpace = false;
        cleaned.append(line.substr(i, len));  // invalid bytes pass through as they are
      }
      i += len;
    }
    if (!cleaned.empty()) {
      if (!out.empty()) out.push_back('\n');
      out += cleaned;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return std::string(core::TrimSpace(out));
}

ExtractedFile extractPDFBytes(const core::Context& ctx, std::string_view fileName,
                              std::string_view bytes, const ExtractOptions& options) {
  ExtractedFile out;
  out.DocKind = "pdf";
  out.MediaType = "application/pdf";
  std::string entity;

  // A page that is blank after clean-up adds no chunk. ExtractedChars counts bytes, and it decides
  // below whether any text was found.
  auto addPage = [&](std::string_view pageText, int64_t page, bool ocr) {
    std::string cleaned = cleanPDFPageText(pageText);
    if (cleaned.empty()) return;
    for (std::string& part : splitTextBounded(cleaned, kPDFChunkLimit)) {
      ChunkRecord c;
      c.ChunkKind = "pdf_page";
      c.Locator["page"] = page;
      if (ocr) c.Locator["ocr"] = true;
      c.ContextHeader = options.ContextHeader;
      out.ExtractedChars += static_cast<int64_t>(part.size());
      if (entity.size() < kPDFEntityTextCap) {
        entity += part;
        entity += '\n';
      }
      // The move must stay after the size count and the entity text, which both still read the
      // part.
      c.Body = std::move(part);
      out.Chunks.push_back(std::move(c));
    }
  };
  auto finish = [&](bool ocr) {
    out.ExtractStatus = "ok";
    out.OCRAttempted = ocr;
    out.EntityTokens = ExtractEntityTokens(std::string(fileName) + " " + entity);
    return out;
  };

  std::vector<std::string> pages = parsePDFPages(bytes);
  // Numbers follow the position in the file, so blank pages leave gaps: text, blank, text gives
  // pages 1 and 3.
  for (size_t i = 0; i < pages.size(); ++i) addPage(pages[i], static_cast<int64_t>(i) + 1, false);
  if (out.ExtractedChars > 0) return finish(false);

  if (options.OCR != nullptr) {
    auto recognised = options.OCR->ExtractText(ctx, bytes, fileName);
    // A failed or empty recognition falls through to the placeholder, as does one whose pages are
    // all blank.
    if (recognised.ok() && !recognised->empty()) {
      out.Chunks.clear();
      entity.clear();
      for (size_t i = 0; i < recognised->size(); ++i) {
        const OCRPage& p = (*recognised)[i];
        // A page number below 1 is replaced by the position in the result, counted from 1.
        addPage(p.Text, p.Page < 1 ? static_cast<int64_t>(i) + 1 : p.Page, true);
      }
      if (out.ExtractedChars > 0) return finish(true);
    }
  }

  // A fresh record is used so that nothing gathered in out is carried over. OCRAttempted tells
  // whether an OCR engine was present, even if it failed.
  ExtractedFile placeholder;
  placeholder.DocKind = "pdf";
  placeholder.MediaType = "application/pdf";
  placeholder.ExtractStatus = "needs_ocr";
  placeholder.OCRAttempted = options.OCR != nullptr;
  // With no body text, the file name and the context header are the sources of entity tokens.
  placeholder.EntityTokens =
      ExtractEntityTokens(std::string(fileName) + " " + options.ContextHeader);
  ChunkRecord c;
  c.ChunkKind = "ocr_placeholder";
  c.Locator["page"] = 1;
  c.Locator["needs_ocr"] = true;
  c.ContextHeader = options.ContextHeader;
  c.Body =
      core::Format("Attachment %s (scanned PDF awaiting OCR; no embedded text layer)", fileName);
  placeholder.Chunks.push_back(std::move(c));
  return placeholder;
}

}  // namespace tessaron::localsearch
