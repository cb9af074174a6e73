/*
 * Picks one update out of an RSS feed in a single pass with expat, without building a document
 * tree. chooseUpdate registers the handlers, which share one Reader through expat's user pointer.
 * onStart opens an item's Draft, onText gathers text, and onEnd files that text in the Draft and
 * hands a closed item to finishItem, which checks it and keeps it only if it beats the best so
 * far. A handler that refuses the feed calls stop, and its reason takes precedence over expat's
 * own error.
 */
#include "platform/updater/appcast.h"

#include <expat.h>

#include <charconv>
#include <memory>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::updater {
namespace {

// Element names as expat reports them with namespace processing: "<uri>|<local name>".
constexpr std::string_view kNs = "urn:tessaron:updates|";
constexpr size_t kMaxDepth = 32;
constexpr size_t kMaxFieldBytes = 4096;

std::string clip(std::string_view s, size_t n) {
  return std::string(s.substr(0, core::PrefixBytes(s, n)));
}

// One item's fields as the feed gave them, unchecked until finishItem. The enclosures are counted
// because a second one overwrites the first one's attributes, and only the count shows that it
// happened.
struct Draft {
  std::string build, version, os, notes, link;
  std::string url, length, signature;
  int enclosures = 0;
};

struct Reader {
  uint32_t running = 0;
  std::vector<std::string> path;  // open elements
  std::string text;               // text of the innermost element being read
  bool text_cut = false;
  std::optional<Draft> item;
  std::string channel_link;
  size_t items = 0;
  std::optional<AppcastItem> best;
  std::string failure;
  XML_Parser parser = nullptr;

  // Keeps the first reason, since expat may still call a handler or two after XML_StopParser.
  // XML_FALSE makes the stop final rather than a pause.
  void stop(std::string why) {
    if (failure.empty()) failure = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
};

// Accepts plain decimal digits only: "12345" gives 12345, while "0", "012" and "12 " give nullopt.
// Nineteen digits stay below 2^64, so the length check alone rules out overflow.
std::optional<uint64_t> parseLength(std::string_view text) {
  if (text.empty() || text.size() > 19 || text[0] == '0') return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// expat passes names and values alternately and ends the array with a null pointer, hence the step
// of two. A missing attribute comes back empty, which finishItem then turns down.
std::string attr(const XML_Char** atts, std::string_view name) {
  for (size_t i = 0; atts[i] != nullptr; i += 2) {
    if (name == atts[i]) return clip(atts[i + 1], kMaxFieldBytes);
  }
  return {};
}

// Needs r.item to be set. The draft is moved out and the item reset first, so every early return
// below drops the item without failing the feed.
void finishItem(Reader& r) {
  Draft d = std::move(*r.item);
  r.item.reset();
  if (d.enclosures != 1 || core::TrimSpace(d.os) != "linux") return;
  std::optional<uint32_t> build = parseBuildNumber(core::TrimSpace(d.build));
  std::optional<uint64_t> length = parseLength(core::TrimSpace(d.length));
  if (!build || !length || *build <= r.running) return;
  if (!core::HasPrefix(d.url, "https://") || d.signature.empty()) return;
  // On equal builds the item that came first stays: builds 901, 905, 905, 903 leave the first 905.
  if (r.best && r.best->build >= *build) return;
  AppcastItem it;
  it.build = *build;
  it.version = std::string(core::TrimSpace(d.version));
  if (it.version.empty()) it.version = std::to_string(*build);
  it.notes = std::string(core::TrimSpace(d.notes));
  it.link = std::string(core::TrimSpace(d.link));
  it.url = std::move(d.url);
  it.length = *length;
  it.signature = std::string(core::TrimSpace(d.signature));
  r.best = std::move(it);
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** atts) {
  auto& r = *static_cast<Reader*>(user);
  if (r.path.size() >= kMaxDepth) return r.stop("the feed nests too deeply");
  std::string_view n = name;
  if (r.path.empty() && n != "rss") return r.stop("the document is not an update feed");
  r.text.clear();
  r.text_cut = false;
  // The element itself is pushed only at the end of this function, so path holds just its
  // ancestors here: size 2 means directly inside rss and channel.
  if (n == "item" && r.path.size() == 2 && r.path[1] == "channel") {
    if (++r.items > kMaxAppcastItems) return r.stop("the feed has too many items");
    r.item.emplace();
  } else if (n == "enclosure" && r.item && r.path.size() == 3) {
    ++r.item->enclosures;
    r.item->url = attr(atts, "url");
    r.item->length = attr(atts, "length");
    // The signature counts only in the feed's namespace; url and length are plain attributes.
    r.item->signature = attr(atts, std::string(kNs) + "signature");
  }
  r.path.emplace_back(n);
}

// Unlike in onStart, path still includes the closing element: depth 3 is a child of channel and
// depth 4 a child of an item.
void XMLCALL onEnd(void* user, const XML_Char* name) {
  auto& r = *static_cast<Reader*>(user);
  std::string_view n = name;
  size_t depth = r.path.size();
  if (depth == 3 && n == "link" && r.path[1] == "channel") {
    r.channel_link = std::string(core::TrimSpace(r.text));
  } else if (r.item && depth == 4) {
    Draft& d = *r.item;
    if (n == std::string(kNs) + "build")
      d.build = r.text;
    else if (n == std::string(kNs) + "version")
      d.version = r.text;
    else if (n == std::string(kNs) + "os")
      d.os = r.text;
    else if (n == "description")
      d.notes = clip(r.text, kMaxNotesBytes);
    else if (n == "link")
      d.link = r.text;
  } else if (r.item && depth == 3 && n == "item") {
    // The item is settled here, so the channel's link can stand in only if it came earlier in the
    // document.
    if (r.item->link.empty()) r.item->link = r.channel_link;
    finishItem(r);
  }
  // When onStart stops the parser it returns before pushing, yet expat may still report the end of
  // an empty element, so the path can be empty here.
  if (!r.path.empty()) r.path.pop_back();
  r.text.clear();
}

// expat may deliver one text in several pieces, so they are appended. With a limit of 65536 and
// 65530 bytes held, a piece of 10 adds 6, and further pieces are ignored until the next element
// starts.
void XMLCALL onText(void* user, const XML_Char* s, int len) {
  auto& r = *static_cast<Reader*>(user);
  if (r.text_cut) return;
  size_t limit = r.item ? kMaxNotesBytes : kMaxFieldBytes;
  size_t room = limit > r.text.size() ? limit - r.text.size() : 0;
  size_t n = static_cast<size_t>(len);
  if (n > room) {
    r.text.append(s, room);
    r.text = clip(r.text, limit);
    r.text_cut = true;
    return;
  }
  r.text.append(s, n);
}

// A document type could declare entities that expand without bound; a feed needs none.
void XMLCALL onDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Reader*>(user)->stop("the feed declares a document type");
}

}  // namespace

// Ten digits can exceed 32 bits, so the value is read into 64 and then compared: "4294967295"
// passes, "4294967296" does not.
std::optional<uint32_t> parseBuildNumber(std::string_view text) {
  if (text.empty() || text.size() > 10 || text[0] == '0') return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

core::Result<std::optional<AppcastItem>> chooseUpdate(std::string_view xml,
                                                      uint32_t running_build) {
  if (xml.size() > kMaxAppcastBytes) return core::Errorf("updates: the feed is too large");
  // The separator must match the '|' in kNs, or no namespaced name would compare equal.
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(
      XML_ParserCreateNS("UTF-8", '|'), XML_ParserFree);
  if (!parser) return core::Errorf("updates: cannot read the feed");
  Reader r;
  r.running = running_build;
  r.parser = parser.get();
  XML_SetUserData(parser.get(), &r);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
  // The size check above keeps the cast to int in range. XML_TRUE marks the data as complete, so a
  // feed cut off midway is an error.
  XML_Status st = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  // A stopped parser also reports an error status, so the handler's reason is looked at first.
  // Either error discards an item already picked.
  if (!r.failure.empty()) return core::Errorf("updates: %s", r.failure);
  if (st != XML_STATUS_OK) {
    return core::Errorf("updates: the feed is not well-formed XML: %s at line %d",
                        XML_ErrorString(XML_GetErrorCode(parser.get())),
                        static_cast<int>(XML_GetCurrentLineNumber(parser.get())));
  }
  return std::move(r.best);
}

}  // namespace tessaron::updater
