// The object side of the PDF reader: objects found by scanning the bytes (no cross-reference
// table is read), the document's code table from its ToUnicode CMaps, the page order and the
// stream filters.
#include <re2/re2.h>
#include <zlib.h>

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/localsearch/internal.h"

namespace tessaron::localsearch {

namespace {

// The file's bytes are not text: the patterns read them one byte per character.
RE2::Options latin1() {
  // Latin-1 also makes match offsets equal byte offsets, which scanPDFObjects relies on when it
  // cuts objects out of the data.
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

// Each use defines a function holding one static pattern, compiled on the first call and shared by
// later ones.
#define PDF_PATTERN(name, text)          \
  const RE2& name() {                    \
    static const RE2 re(text, latin1()); \
    return re;                           \
  }

// The closing \b in these patterns does real work: in "/Type /Pages" the s after Page is a word
// character, so pageTypePattern does not match a tree node. The bracketed lists need at least one
// character inside, so an empty "/Kids []" does not match at all.
PDF_PATTERN(objectHeaderPattern, R"((\d+)\s+(\d+)\s+obj\b)")
PDF_PATTERN(toUnicodeRefPattern, R"(/ToUnicode\s+(\d+)\s+\d+\s+R\b)")
PDF_PATTERN(bfcharPairPattern, R"(<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>)")
PDF_PATTERN(bfrangeTriplePattern, R"(<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>)")
PDF_PATTERN(pagesTypePattern, R"(/Type\s*/Pages\b)")
PDF_PATTERN(pageTypePattern, R"(/Type\s*/Page\b)")
PDF_PATTERN(kidsPattern, R"(/Kids\s*\[([^\]]+)\])")
PDF_PATTERN(referencePattern, R"((\d+)\s+\d+\s+R\b)")
PDF_PATTERN(contentsArrayPattern, R"(/Contents\s*\[([^\]]+)\])")
PDF_PATTERN(contentsSinglePattern, R"(/Contents\s+(\d+)\s+\d+\s+R\b)")

#undef PDF_PATTERN

bool parseInt(std::string_view digits, int64_t* out) {
  // The whole text must be digits that fit in 64 bits. On overflow from_chars reports an error,
  // and callers skip the item rather than use a cut-off number.
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
  return ec == std::errc() && p == digits.data() + digits.size();
}

// Reads hex digits of any count as long as the value stays within max, so leading zeros are
// harmless: "000041" gives 0x41. Empty text fails.
bool parseHex(std::string_view digits, uint64_t max, uint64_t* out) {
  uint64_t v = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<uint64_t>(d);
    // Checking after each digit keeps v small, so with the limits used here the next
    // multiplication by 16 cannot overflow.
    if (v > max) return false;
  }
  *out = v;
  return !digits.empty();
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

bool matches(const RE2& re, std::string_view text) { return RE2::PartialMatch(text, re); }

// Object numbers in the order written, duplicates kept and generations ignored: "12 0 R 4 0 R"
// gives {12, 4}.
std::vector<int64_t> references(std::string_view text) {
  std::vector<int64_t> out;
  for (const auto& m : findAllSubmatch(referencePattern(), text, -1)) {
    int64_t n = 0;
    if (parseInt(m[1], &n)) out.push_back(n);
  }
  return out;
}

// Inflates with the output capped; Z_STREAM_END when the stream ended or the cap was reached.
int inflateCapped(std::string_view in, bool raw, std::string* out) {
  z_stream zs{};
  // Negative window bits tell zlib to expect bare deflate data, with no header and no checksum.
  if (inflateInit2(&zs, raw ? -MAX_WBITS : MAX_WBITS) != Z_OK) return Z_MEM_ERROR;
  // zlib declares next_in without const, but inflate only reads from it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  out->clear();
  char buf[65536];
  int rc = Z_OK;
  while (out->size() < kPDFMaxStreamBytes) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    size_t got = sizeof buf - zs.avail_out;
    // The last piece is cut to the room left, so the output never grows past kPDFMaxStreamBytes.
    size_t room = kPDFMaxStreamBytes - out->size();
    out->append(buf, got < room ? got : room);
    if (rc == Z_STREAM_END) break;
    // An error ends the loop but keeps what was already written to out; inflatePDF depends on that
    // for damaged streams.
    if (rc != Z_OK) break;
    if (zs.avail_in == 0 && got == 0) {
      rc = Z_BUF_ERROR;  // the data ended before the stream did
      break;
    }
  }
  if (rc == Z_OK && out->size() >= kPDFMaxStreamBytes) rc = Z_STREAM_END;  // capped, not failed
  inflateEnd(&zs);
  return rc;
}

bool inflatePDF(std::string_view in, std::string* out) {
  // A bad zlib header gives nothing, so it takes the raw-deflate road like any early failure.
  int rc = inflateCapped(in, false, out);
  bool failed = rc != Z_STREAM_END;
  // The raw attempt clears out, so it runs only when the first one produced nothing. Output from a
  // stream that broke off midway is kept.
  if (failed && out->empty()) {
    rc = inflateCapped(in, true, out);
    failed = rc != Z_STREAM_END;
  }
  // Partial output counts as success, and so does a complete stream that inflates to nothing.
  // Failure means an error with no bytes at all.
  return !failed || !out->empty();
}

}  // namespace

// index_ holds, for each 16-bit code, the position of its text in texts_, or -1 for none. It is
// allocated by the first accepted code, so an empty table stays small. Setting a code again
// replaces its text in place, so the last mapping wins.
void pdfCodeTable::set(uint32_t code, std::string text) {
  if (code > 0xFFFF) return;
  if (index_.empty()) index_.assign(65536, -1);
  if (index_[code] >= 0) {
    texts_[static_cast<size_t>(index_[code])] = std::move(text);
    return;
  }
  index_[code] = static_cast<int32_t>(texts_.size());
  texts_.push_back(std::move(text));
}

// Finds the "stream" that opens the data: not the tail of "endstream", and directly followed by CR
// or LF. This passes over names such as /streamer. Returns npos when there is none.
size_t findStreamKeyword(std::string_view body) {
  size_t from = 0;
  while (true) {
    size_t p = body.find("stream", from);
    if (p == std::string_view::npos) return p;
    from = p + 1;
    if (p >= 3 && body.substr(p - 3, 3) == "end") continue;
    // At the very end of the body there is no following byte to test, so the word is not accepted.
    if (p + 6 >= body.size()) continue;
    char next = body[p + 6];
    if (next != '\r' && next != '\n') continue;
    return p;
  }
}

// Works in two passes. The first collects every object header; the second takes the bytes from one
// header to the next as a body and splits it into dictionary and stream data.
pdfObjectTable scanPDFObjects(std::string_view data) {
  struct header {
    size_t start = 0, end = 0;
    std::string_view num, gen;
  };
  std::vector<header> headers;
  re2::StringPiece m[3];
  size_t pos = 0;
  while (pos < data.size() &&
         objectHeaderPattern().Match(data, pos, data.size(), RE2::UNANCHORED, m, 3)) {
    header h;
    // The submatches point into data, so subtracting its start gives the byte offset.
    h.start = static_cast<size_t>(m[0].data() - data.data());
    h.end = h.start + m[0].size();
    h.num = std::string_view(m[1].data(), m[1].size());
    h.gen = std::string_view(m[2].data(), m[2].size());
    headers.push_back(h);
    pos = h.end;
  }

  pdfObjectTable table;
  for (size_t i = 0; i < headers.size(); ++i) {
    pdfObject obj;
    // A header whose numbers do not fit is dropped only here, so it still marks where the object
    // before it ends.
    if (!parseInt(headers[i].num, &obj.num) || !parseInt(headers[i].gen, &obj.gen)) continue;
    size_t bodyEnd = i + 1 < headers.size() ? headers[i + 1].start : data.size();
    std::string_view body = data.substr(headers[i].end, bodyEnd - headers[i].end);
    // Without an "endobj" the body simply runs up to the next header or the end of the file.
    if (size_t e = body.find("endobj"); e != std::string_view::npos) body = body.substr(0, e);
    obj.raw = body;
    size_t p = findStreamKeyword(body);
    if (p == std::string_view::npos) {
      obj.dict = body;
    } else {
      obj.dict = body.substr(0, p);
      std::string_view rest = body.substr(p + 6);
      // At most one CR and then one LF are removed, which covers CRLF, a lone LF and a lone CR.
      // Further line ends belong to the data.
      if (!rest.empty() && rest[0] == '\r') rest.remove_prefix(1);
      if (!rest.empty() && rest[0] == '\n') rest.remove_prefix(1);
      // The stream's /Length is not consulted. Searching from the back lets the data itself
      // contain the word "endstream".
      size_t end = rest.rfind("endstream");
      if (end != std::string_view::npos) {
        std::string_view s = rest.substr(0, end);
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
        obj.stream = s;
        obj.hasStream = true;
      }
    }
    table[obj.num] = obj;  // a later object of the same number is a newer version
  }
  return table;
}

// Returns the text between each begin and end marker, markers excluded. A last block without its
// end marker is dropped. The results are views, so text must outlive them.
std::vector<std::string_view> extractDelimitedBlocks(std::string_view text, std::string_view begin,
                                                     std::string_view end) {
  std::vector<std::string_view> blocks;
  size_t pos = 0;
  while (true) {
    size_t b = text.find(begin, pos);
    if (b == std::string_view::npos) break;
    b += begin.size();
    size_t e = text.find(end, b);
    if (e == std::string_view::npos) break;
    blocks.push_back(text.substr(b, e - b));
    pos = e + end.size();
  }
  return blocks;
}

// Turns a CMap destination into text. A single byte is copied unchanged, so "E9" gives the byte
// 0xE9 and not UTF-8; two or more bytes are read as big-endian UTF-16 and written as UTF-8. On
// failure out is left untouched.
bool decodeHexUnicode(std::string_view hex, std::string* out) {
  std::string digits(hex);
  // A missing last digit counts as 0: "486" is read as 48 60.
  if (digits.size() % 2 == 1) digits.push_back('0');
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    int hi = hexValue(static_cast<unsigned char>(digits[i]));
    int lo = hexValue(static_cast<unsigned char>(digits[i + 1]));
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  if (bytes.empty()) return false;
  out->clear();
  if (bytes.size() == 1) {
    *out = bytes;
    return true;
  }
  // UTF-16 needs whole pairs of bytes, so a leftover byte is dropped.
  if (bytes.size() % 2 == 1) bytes.pop_back();
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t u =
        (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      char32_t lo = (static_cast<unsigned char>(bytes[i + 2]) << 8) |
                    static_cast<unsigned char>(bytes[i + 3]);
      if (lo >= 0xDC00 && lo < 0xE000) {
        // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        core::AppendRune(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        // Together with the loop's own step this passes all four bytes of the pair.
        i += 2;
        continue;
      }
    }
    // A surrogate that reaches this point has no partner and cannot be encoded on its own.
    if (u >= 0xD800 && u < 0xE000) u = core::kRuneError;
    core::AppendRune(out, u);
  }
  return true;
}

// Adds to the table rather than resetting it, so several CMaps can be merged. The ranges are read
// after the single characters and win where both map the same code.
void parseToUnicodeCMap(std::string_view cmap, pdfCodeTable* table) {
  for (std::string_view block : extractDelimitedBlocks(cmap, "beginbfchar", "endbfchar")) {
    for (const auto& m : findAllSubmatch(bfcharPairPattern(), block, -1)) {
      uint64_t code = 0;
      if (!parseHex(m[1], 0xFFFF, &code)) continue;
      std::string text;
      if (!decodeHexUnicode(m[2], &text)) continue;
      table->set(static_cast<uint32_t>(code), std::move(text));
    }
  }
  for (std::string_view block : extractDelimitedBlocks(cmap, "beginbfrange", "endbfrange")) {
    for (const auto& m : findAllSubmatch(bfrangeTriplePattern(), block, -1)) {
      uint64_t low = 0, high = 0, dest = 0;
      if (!parseHex(m[1], 0xFFFF, &low) || !parseHex(m[2], 0xFFFF, &high) ||
          !parseHex(m[3], 0xFFFFFFFF, &dest)) {
        continue;
      }
      // The order test comes first because the unsigned difference would wrap. A range may cover
      // at most 513 codes; a longer one is skipped whole, not shortened.
      if (high < low || high - low > 512) continue;
      for (uint64_t k = low; k <= high; ++k) {
        // Codes in a range map to consecutive code points: with low 0x20 and dest 0x41, code 0x22
        // gives 0x43.
        uint64_t cp = dest + (k - low);
        std::string text;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = core::kRuneError;
        core::AppendRune(&text, static_cast<char32_t>(cp));
        table->set(static_cast<uint32_t>(k), std::move(text));
      }
    }
  }
}

// Builds one table for the whole document, not one per font. When two CMaps map the same code, the
// one read later wins. stats may be null.
pdfCodeTable buildPDFCodeTable(const pdfObjectTable& objects, pdfParseStats* stats) {
  pdfCodeTable table;
  // Many fonts share one ToUnicode stream; each is decoded and read once.
  std::unordered_set<int64_t> read;
  auto readCMap = [&](const pdfObject& obj) {
    // The number is recorded before anything is checked, so a stream that fails to decode is not
    // tried again for the next font.
    if (!read.insert(obj.num).second) return;
    if (!obj.hasStream || obj.stream.empty()) return;
    std::string decoded;
    if (!decodePDFStream(obj.dict, obj.stream, &decoded) || decoded.empty()) return;
    if (stats != nullptr) ++stats->cmapStreamsRead;
    parseToUnicodeCMap(decoded, &table);
  };
  for (const auto& [num, obj] : objects) {
    // The plain search spares most objects the slower pattern.
    if (contains(obj.dict, "/ToUnicode")) {
      for (const auto& m : findAllSubmatch(toUnicodeRefPattern(), obj.dict, -1)) {
        int64_t ref = 0;
        if (!parseInt(m[1], &ref)) continue;
        auto it = objects.find(ref);
        if (it != objects.end()) readCMap(it->second);
      }
    }
    // An uncompressed CMap shows its keywords in the raw bytes and is read even if no font refers
    // to it. A compressed one is reached through its /ToUnicode reference.
    if (contains(obj.raw, "beginbfchar") || contains(obj.raw, "beginbfrange")) readCMap(obj);
  }
  return table;
}

// Gathers the /Pages nodes with their kids, picks the nodes no other node lists as roots, and
// walks down from them to get the pages in reading order. Returns nothing when there is no usable
// node; parsePDFPages then falls back.
std::vector<int64_t> collectOrderedPageNums(const pdfObjectTable& objects) {
  std::map<int64_t, std::vector<int64_t>> nodes;
  for (const auto& [num, obj] : objects) {
    if (!contains(obj.dict, "/Pages") || !matches(pagesTypePattern(), obj.dict)) continue;
    re2::StringPiece kids;
    if (!RE2::PartialMatch(obj.dict, kidsPattern(), &kids)) continue;
    nodes[num] = references(std::string_view(kids.data(), kids.size()));
  }
  std::unordered_set<int64_t> isKid;
  for (const auto& [num, kids] : nodes) isKid.insert(kids.begin(), kids.end());
  std::vector<int64_t> roots;
  for (const auto& [num, kids] : nodes) {
    if (isKid.count(num) == 0) roots.push_back(num);
  }
  // When the nodes form a cycle, each is somebody's kid and no root is left. All of them then
  // serve as starting points, and visited prevents repeats.
  if (roots.empty()) {
    for (const auto& [num, kids] : nodes) roots.push_back(num);
  }

  std::vector<int64_t> pages;
  std::unordered_set<int64_t> visited;
  // Depth first without recursion, so a deep tree cannot exhaust the stack.
  struct frame {
    // Points into nodes, which is not changed during the walk.
    const std::vector<int64_t>* kids;
    size_t next;
  };
  std::vector<frame> stack;
  auto visit = [&](int64_t n) {
    // Each number is taken once: this ends cycles, and a page listed twice keeps its first place.
    if (!visited.insert(n).second) return;
    if (auto node = nodes.find(n); node != nodes.end()) {
      stack.push_back({&node->second, 0});
      return;
    }
    auto it = objects.find(n);
    if (it != objects.end() && matches(pageTypePattern(), it->second.dict)) pages.push_back(n);
  };
  for (int64_t root : roots) {
    visit(root);
    while (!stack.empty()) {
      frame& top = stack.back();
      if (top.next >= top.kids->size()) {
        stack.pop_back();
        continue;
      }
      // The index is advanced before visit runs, because visit may push onto stack and leave top
      // dangling. Do not use top after this call.
      visit((*top.kids)[top.next++]);
    }
  }
  return pages;
}

// The array form is tried first: "/Contents [4 0 R 5 0 R]" gives {4, 5}, and "/Contents 4 0 R"
// gives {4}. A page without contents gives an empty list.
std::vector<int64_t> extractPageContentRefs(std::string_view dict) {
  re2::StringPiece inner;
  if (RE2::PartialMatch(dict, contentsArrayPattern(), &inner)) {
    return references(std::string_view(inner.data(), inner.size()));
  }
  re2::StringPiece one;
  if (RE2::PartialMatch(dict, contentsSinglePattern(), &one)) {
    int64_t n = 0;
    if (parseInt(std::string_view(one.data(), one.size()), &n)) return {n};
  }
  return {};
}

std::string decodeASCIIHex(std::string_view data) {
  std::string out;
  out.reserve(data.size() / 2);
  // Holds the first digit of a byte until the second arrives; -1 means no digit is waiting.
  int pending = -1;
  for (unsigned char c : data) {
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
  // An odd last digit is completed with 0, so a final 7 becomes 0x70.
  if (pending >= 0) out.push_back(static_cast<char>(pending * 16));
  return out;
}

std::string decodeASCII85(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 4 / 5 + 4);
  uint32_t group[5];
  int n = 0;
  // Joins five base-85 digits into 32 bits and writes the top count bytes, highest first. "87cUR"
  // has the digits 23, 22, 66, 52, 49, which make 0x48656C6C, or "Hell".
  auto flush = [&](int count) {
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) v = v * 85 + group[i];  // wraps modulo 2^32 by design
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char>((v >> (24 - 8 * i)) & 0xFF));
  };
  for (size_t i = 0; i < data.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == '~' && i + 1 < data.size() && data[i + 1] == '>') break;
    if (c <= ' ') continue;
    // z stands for four zero bytes, but only between groups. Within a group it falls through to
    // the range check and is skipped.
    if (c == 'z' && n == 0) {
      out.append(4, '\0');
      continue;
    }
    if (c < '!' || c > 'u') continue;
    group[n++] = c - '!';
    if (n == 5) {
      flush(4);
      n = 0;
    }
  }
  // A short last group of n characters yields n - 1 bytes, so a single leftover character yields
  // none. Padding with the highest digit keeps the bytes that are written from coming out too low.
  if (n >= 2) {
    for (int i = n; i < 5; ++i) group[i] = 'u' - '!';
    flush(n - 1);
  }
  return out;
}

// Filters are found by searching the dictionary text and are applied in a fixed order. Image
// formats are refused, while a filter not named here leaves the data as it is and still returns
// true. On false, out is not changed.
bool decodePDFStream(std::string_view dict, std::string_view stream, std::string* out) {
  if (contains(dict, "/DCTDecode") || contains(dict, "/JPXDecode") ||
      contains(dict, "/CCITTFaxDecode")) {
    return false;
  }
  std::string data(stream);
  if (contains(dict, "/ASCIIHexDecode")) data = decodeASCIIHex(data);
  if (contains(dict, "/ASCII85Decode")) data = decodeASCII85(data);
  if (contains(dict, "/FlateDecode")) {
    std::string inflated;
    if (!inflatePDF(data, &inflated)) return false;
    data = std::move(inflated);
  }
  *out = std::move(data);
  return true;
}

// Returns one text per page if page objects are found, otherwise one per stream with visible text,
// and treats a file without objects as a single content stream.
std::vector<std::string> parsePDFPages(std::string_view data, pdfParseStats* stats) {
  // Compared after an entry has been added, so the entry that crosses the limit is kept whole and
  // the total may exceed it.
  constexpr size_t kStopBytes = 8'388'608;
  std::vector<std::string> entries;
  pdfObjectTable objects = scanPDFObjects(data);
  if (objects.empty()) {
    std::string text = extractTextFromContentStream(data, pdfCodeTable{});
    if (!text.empty()) entries.push_back(std::move(text));
    return entries;
  }
  pdfCodeTable table = buildPDFCodeTable(objects, stats);

  std::vector<int64_t> pages = collectOrderedPageNums(objects);
  if (pages.empty()) {
    for (const auto& [num, obj] : objects) {
      if (matches(pageTypePattern(), obj.dict) && !matches(pagesTypePattern(), obj.dict)) {
        pages.push_back(num);
      }
    }
  }

  size_t total = 0;
  if (!pages.empty()) {
    for (int64_t page : pages) {
      std::string text;
      // The lookup cannot throw: both ways of filling pages take only numbers present in objects.
      for (int64_t ref : extractPageContentRefs(objects.at(page).dict)) {
        auto it = objects.find(ref);
        if (it == objects.end() || !it->second.hasStream) continue;
        std::string decoded;
        if (!decodePDFStream(it->second.dict, it->second.stream, &decoded)) continue;
        std::string part = extractTextFromContentStream(decoded, table);
        if (part.empty()) continue;
        if (!text.empty()) text += '\n';
        text += part;
      }
      total += text.size();
      // An empty page is added as well, so an entry's position still tells its page number.
      entries.push_back(std::move(text));
      if (total >= kStopBytes) break;
    }
    return entries;
  }

  for (const auto& [num, obj] : objects) {
    if (!obj.hasStream) continue;
    if (contains(obj.dict, "/Subtype /Image") || contains(obj.dict, "/Subtype/Image")) continue;
    std::string decoded;
    if (!decodePDFStream(obj.dict, obj.stream, &decoded)) continue;
    std::string text = extractTextFromContentStream(decoded, table);
    // These entries stand for streams, not pages, so blank ones can be left out without shifting
    // any page number.
    if (core::TrimSpace(text).empty()) continue;
    total += text.size();
    entries.push_back(std::move(text));
    if (total >= kStopBytes) break;
  }
  return entries;
}

}  // namespace tessaron::localsearch
