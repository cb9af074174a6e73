// Word-processing documents for the index: the paragraphs and table rows of the main document
// part become numbered blocks, headings open sections, and blocks are grouped into chunks of
// bounded size.
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {

namespace {

// Both chunk bounds are tested after a block has been added, so they are thresholds rather than
// hard limits: a chunk runs past 1,600 bytes by as much as its last block brings, and a block is
// never split.
constexpr size_t kDocxChunkBytes = 1'600;
constexpr size_t kDocxChunkBlocks = 24;
// Compared with the text collected before a chunk is added, so the entity text can pass the cap by
// one whole chunk body.
constexpr size_t kDocxEntityTextCap = 12'000;

struct docxBlock {
  std::string heading;  // the text, for a heading paragraph
  std::string text;
};

// Only the start of the style id counts, in either case: "Heading1" and "heading 2" match, "Title"
// and "TOCHeading" do not.
bool isHeadingStyle(std::string_view styleID) {
  return core::HasPrefix(core::ToLower(styleID), "heading");
}

// Flags rather than nesting levels: a paragraph inside a paragraph (a text box) restarts the
// buffer and its end closes the outer one too, and an inner table's end leaves every table.
class docxHandler : public zipxml::Handler {
 public:
  explicit docxHandler(std::vector<docxBlock>* blocks) : blocks_(blocks) {}

  void StartElement(std::string_view local, const zipxml::Attributes& attrs) override {
    if (local == "t") {
      if (inParagraph_) inText_ = true;
    } else if (local == "p") {
      paragraph_.clear();
      inParagraph_ = true;
      heading_ = false;
    } else if (local == "br") {
      if (inParagraph_) paragraph_.push_back('\n');
    } else if (local == "tab") {
      if (inParagraph_) paragraph_.push_back('\t');
    } else if (local == "pStyle") {
      if (inParagraph_ && isHeadingStyle(attrValue(attrs, "val"))) heading_ = true;
    } else if (local == "tbl") {
      inTable_ = true;
    } else if (local == "tr") {
      if (inTable_) {
        rowCells_.clear();
        inRow_ = true;
      }
    } else if (local == "tc") {
      if (inRow_) {
        cell_.clear();
        inCell_ = true;
      }
    }
  }

  void EndElement(std::string_view local) override {
    if (local == "t") {
      inText_ = false;
    } else if (local == "p") {
      // The end of an outer paragraph arrives here with the flag already cleared by the inner one,
      // and must not add a second block.
      if (!inParagraph_) return;
      std::string_view text = core::TrimSpace(paragraph_);
      if (inCell_) {
        // Paragraphs of one cell are joined by a single blank, and empty ones add none: "two" and
        // "paras" give "two paras". A heading style has no effect inside a cell, since this branch
        // makes no block.
        if (!text.empty()) {
          if (!cell_.empty()) cell_.push_back(' ');
          cell_.append(text);
        }
      } else if (!text.empty()) {
        docxBlock b;
        b.text = std::string(text);
        if (heading_) b.heading = b.text;
        blocks_->push_back(std::move(b));
      }
      inParagraph_ = false;
    } else if (local == "tc") {
      if (!inCell_) return;
      // Empty cells are kept so that the later ones stay in their column: "Bolt" and an empty cell
      // become "Bolt | ".
      rowCells_.emplace_back(core::TrimSpace(cell_));
      inCell_ = false;
    } else if (local == "tr") {
      if (!inRow_) return;
      bool any = false;
      for (const std::string& c : rowCells_) {
        if (!core::TrimSpace(c).empty()) any = true;
      }
      // A row whose cells are all blank makes no block, so it takes no number either.
      if (any) {
        docxBlock b;
        for (size_t i = 0; i < rowCells_.size(); ++i) {
          if (i > 0) b.text += " | ";
          b.text += rowCells_[i];
        }
        blocks_->push_back(std::move(b));
      }
      inRow_ = false;
    } else if (local == "tbl") {
      inTable_ = false;
    }
  }

  void Text(std::string_view text) override {
    // Both flags are needed: text of elements other than "t", such as deleted text or field
    // instructions, is dropped, and so is white space between elements.
    if (inParagraph_ && inText_) paragraph_.append(text);
  }

 private:
  // Not owned; the vector must outlive the handler.
  std::vector<docxBlock>* blocks_;
  bool inParagraph_ = false, inText_ = false, heading_ = false;
  bool inTable_ = false, inRow_ = false, inCell_ = false;
  std::string paragraph_, cell_;
  std::vector<std::string> rowCells_;
};

}  // namespace

// Works in two passes: the XML is first parsed into the full list of blocks, and only then are the
// blocks grouped. A document without text succeeds with status "ok" and no chunks, while a parse
// error discards the blocks read so far.
core::Result<ExtractedFile> extractDOCXBytes(std::string_view fileName, std::string_view bytes,
                                             const ExtractOptions& options) {
  auto pkg = ZipPackage::open(bytes);
  if (!pkg.ok()) return pkg.error();
  int64_t index = pkg->findFirst("word/document.xml");
  if (index < 0) return core::Errorf("%w: missing word/document.xml", ErrUnsupportedFileFormat);
  std::vector<docxBlock> blocks;
  {
    // The part and the handler live only in this scope. The blocks own copies of their text, so
    // nothing refers to the part afterwards.
    auto part = pkg->openLimited(index, kMaxZipPartBytes);
    if (!part.ok()) return part.error();
    docxHandler h(&blocks);
    if (core::Error err = zipxml::ParseXML(*part, h)) return err;
  }

  ExtractedFile f;
  f.DocKind = "document";
  f.MediaType = InferMediaType(fileName);
  f.ExtractStatus = "ok";
  std::string entity;
  // These pointers, like the section below, point into the blocks, which must not grow or move
  // from here on.
  std::vector<const std::string*> pending;
  size_t pendingSize = 0;
  int64_t firstPending = 0;
  // Null until the first heading; chunks before it carry no "section" in their locator.
  const std::string* section = nullptr;

  // Turns the pending blocks into one chunk, where end is the number of the last block, inclusive.
  // It reads the section at the moment of the call, so the caller must flush before changing it.
  auto write = [&](int64_t end) {
    std::string joined;
    for (size_t i = 0; i < pending.size(); ++i) {
      if (i > 0) joined.push_back('\n');
      joined += *pending[i];
    }
    std::string body(core::TrimSpace(joined));
    if (!body.empty()) {
      ChunkRecord c;
      c.ChunkKind = "doc_section";
      c.ContextHeader = options.ContextHeader;
      c.Locator = core::Json::object();
      c.Locator["paragraph_start"] = firstPending;
      c.Locator["paragraph_end"] = end;
      if (section != nullptr) c.Locator["section"] = *section;
      // Counts bytes of UTF-8, not characters.
      f.ExtractedChars += static_cast<int64_t>(body.size());
      if (entity.size() < kDocxEntityTextCap) {
        entity += body;
        entity.push_back('\n');
      }
      // The body is moved away here, so the count and the entity text above have to be taken
      // first.
      c.Body = std::move(body);
      f.Chunks.push_back(std::move(c));
    }
    pending.clear();
    pendingSize = 0;
  };

  for (size_t i = 0; i < blocks.size(); ++i) {
    // Numbers start at 1 and count blocks, that is non-empty paragraphs and table rows, not the
    // paragraph elements of the XML.
    const int64_t n = static_cast<int64_t>(i) + 1;
    const docxBlock& b = blocks[i];
    // A heading closes the chunk before it and becomes the first block of the next. With two
    // paragraphs and a heading as block 3, blocks 1-2 are written under the old section and 3
    // starts the new one.
    if (!b.heading.empty()) {
      if (!pending.empty()) write(n - 1);
      section = &b.heading;
    }
    if (pending.empty()) firstPending = n;
    pending.push_back(&b.text);
    // The extra byte stands for the newline that joins the blocks.
    pendingSize += b.text.size() + 1;
    // Three paragraphs of 700 bytes add up to 701, 1,402 and 2,103, so the third one closes the
    // chunk.
    if (pendingSize >= kDocxChunkBytes || pending.size() >= kDocxChunkBlocks) write(n);
  }
  if (!pending.empty()) write(static_cast<int64_t>(blocks.size()));

  // The file name goes in front, so even a document without chunks yields the tokens of its name.
  f.EntityTokens = ExtractEntityTokens(std::string(fileName) + " " + entity);
  return f;
}

}  // namespace tessaron::extract
