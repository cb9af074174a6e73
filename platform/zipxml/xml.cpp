/*
 * Feeds XML to expat in chunks and passes elements and text on to a Handler, with limits on
 * nesting depth and on the size of an unfinished token. Both ParseXML overloads drive a Parser,
 * whose Session is the state shared with the C callbacks. A callback cannot return an error, so it
 * leaves one in the handler or the Session and stops expat; the parse call then fails and Failure
 * picks the error to report. Names and text reach the handler as views into expat's memory, so a
 * handler must copy what it keeps beyond the call.
 */
#include <expat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/format.h"
#include "core/utf8.h"
#include "platform/zipxml/zipxml.h"

namespace tessaron::zipxml {

const core::Error ErrXMLSyntax = core::Error::New("xml: syntax error");

// Splits only at a single colon with text on both sides: "a:b" gives "b", while ":b", "a:" and
// "a:b:c" come back whole with prefixed false.
std::string_view LocalName(std::string_view qualified, bool* prefixed) {
  size_t colon = qualified.find(':');
  bool split = colon != std::string_view::npos && colon > 0 && colon + 1 < qualified.size() &&
               qualified.find(':', colon + 1) == std::string_view::npos;
  if (prefixed != nullptr) *prefixed = split;
  return split ? qualified.substr(colon + 1) : qualified;
}

// expat passes attributes as alternating name and value pointers ended by a null name, so
// attribute n has its name at 2n and its value at 2n + 1.
size_t Attributes::size() const {
  size_t n = 0;
  if (raw_ != nullptr) {
    while (raw_[2 * n] != nullptr) ++n;
  }
  return n;
}

// There is no bounds check: i must be below size().
Attributes::Attribute Attributes::operator[](size_t i) const {
  Attribute a;
  a.local = LocalName(raw_[2 * i], &a.prefixed);
  a.value = raw_[2 * i + 1];
  return a;
}

// Prefixes are ignored and the first match wins: with x:id="1" id="2", Find("id") returns "1".
const char* Attributes::Find(std::string_view local) const {
  if (raw_ == nullptr) return nullptr;
  for (size_t i = 0; raw_[i] != nullptr; i += 2) {
    if (LocalName(raw_[i]) == local) return raw_[i + 1];
  }
  return nullptr;
}

namespace {

struct Session {
  XML_Parser parser = nullptr;
  Handler* handler = nullptr;
  core::Error refused;  // set by the declaration check or the depth limit
  int depth = 0;

  void StopIfFailed() {
    // XML_FALSE makes the stop final rather than a pause, so the running parse call returns an
    // error.
    if (handler->failure()) XML_StopParser(parser, XML_FALSE);
  }
};

// LocalName of a name expat hands over, in one pass over its bytes.
std::string_view ElementName(const char* name) {
  const char* colon = nullptr;
  int colons = 0;
  const char* p = name;
  for (; *p != '\0'; ++p) {
    if (*p == ':') {
      colon = p;
      ++colons;
    }
  }
  // At the end of the scan p stands on the terminator, so colon + 1 == p means nothing follows the
  // colon.
  if (colons == 1 && colon != name && colon + 1 != p)
    return std::string_view(colon + 1, p - colon - 1);
  return std::string_view(name, static_cast<size_t>(p - name));
}

void OnStart(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* s = static_cast<Session*>(data);
  // The root element has depth 1, so exactly kMaxXMLDepth levels are accepted; the element beyond
  // them is refused before the handler sees its start.
  if (++s->depth > kMaxXMLDepth) {
    s->refused = core::Errorf("%w: elements nested deeper than %d on line %d", ErrXMLSyntax,
                              static_cast<int64_t>(kMaxXMLDepth),
                              static_cast<int64_t>(XML_GetCurrentLineNumber(s->parser)));
    XML_StopParser(s->parser, XML_FALSE);
    return;
  }
  s->handler->StartElement(ElementName(name), Attributes(atts));
  s->StopIfFailed();
}

void OnEnd(void* data, const XML_Char* name) {
  auto* s = static_cast<Session*>(data);
  --s->depth;
  s->handler->EndElement(ElementName(name));
  s->StopIfFailed();
}

// expat may deliver one run of text in several calls, at line ends, entities or chunk borders, so
// a handler has to join the pieces itself.
void OnText(void* data, const XML_Char* text, int len) {
  auto* s = static_cast<Session*>(data);
  s->handler->Text(std::string_view(text, static_cast<size_t>(len)));
  s->StopIfFailed();
}

void OnDecl(void* data, const XML_Char*, const XML_Char* encoding, int) {
  auto* s = static_cast<Session*>(data);
  // A declaration without an encoding passes, as does "UTF-8" in any letter case; "ISO-8859-1" is
  // refused.
  if (encoding != nullptr && !core::EqualFold(encoding, "utf-8")) {
    s->refused = core::Errorf("%w: encoding %q declared, only UTF-8 is read", ErrXMLSyntax,
                              std::string_view(encoding));
    XML_StopParser(s->parser, XML_FALSE);
  }
}

// Owns the expat parser for one document. expat keeps a pointer to s_, so the object must stay
// where it was built, which is why it cannot be copied.
class Parser {
 public:
  explicit Parser(Handler& h) {
    // The encoding given here overrides any declaration, so a document is never decoded as
    // anything but UTF-8; the declaration handler refuses one that claims otherwise.
    s_.parser = XML_ParserCreate("UTF-8");
    s_.handler = &h;
    XML_SetUserData(s_.parser, &s_);
    XML_SetElementHandler(s_.parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(s_.parser, OnText);
    XML_SetXmlDeclHandler(s_.parser, OnDecl);
  }
  ~Parser() { XML_ParserFree(s_.parser); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  bool ok() const { return s_.parser != nullptr; }

  // The error after XML_Parse* returned failure.
  core::Error Failure() const {
    // The order matters: after a deliberate stop expat's own code only says that parsing was
    // aborted, so the handler's error and then the Session's are looked at first.
    if (s_.handler->failure()) return s_.handler->failure();
    if (s_.refused) return s_.refused;
    XML_Error code = XML_GetErrorCode(s_.parser);
    return core::Errorf("%w on line %d: %s", ErrXMLSyntax,
                        static_cast<int64_t>(XML_GetCurrentLineNumber(s_.parser)),
                        std::string_view(XML_ErrorString(code)));
  }

  XML_Parser get() const { return s_.parser; }

  // Refused once the bytes fed past the last complete token exceed the token limit.
  core::Error CheckPending(int64_t fed) const {
    XML_Index at = XML_GetCurrentByteIndex(s_.parser);
    // With 131072 bytes fed and expat at byte 70000, 61072 are pending. A negative index means
    // expat has no position yet, so all the fed bytes count.
    int64_t pending = fed - (at < 0 ? 0 : static_cast<int64_t>(at));
    if (pending <= kMaxXMLToken) return core::Error();
    return core::Errorf("%w: a single tag, name or comment on line %d is longer than %d bytes",
                        ErrXMLSyntax, static_cast<int64_t>(XML_GetCurrentLineNumber(s_.parser)),
                        kMaxXMLToken);
  }

 private:
  Session s_;
};

constexpr int kChunk = 64 * 1024;

}  // namespace

core::Error ParseXML(Entry& in, Handler& handler) {
  Parser p(handler);
  if (!p.ok()) return core::Error::New("xml: out of memory");
  int64_t fed = 0;
  for (;;) {
    // Reading straight into expat's own buffer saves a copy; a new buffer has to be requested
    // before each XML_ParseBuffer.
    void* buf = XML_GetBuffer(p.get(), kChunk);
    if (buf == nullptr) return p.Failure();
    core::Result<size_t> got = in.Read(static_cast<char*>(buf), kChunk);
    if (!got.ok()) return got.error();
    // An empty read marks the end. The final call with no bytes is still needed, as only then does
    // expat report a document that is cut short or empty.
    bool last = *got == 0;
    if (XML_ParseBuffer(p.get(), static_cast<int>(*got), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      return p.Failure();
    }
    if (last) return core::Error();
    fed += static_cast<int64_t>(*got);
    if (core::Error err = p.CheckPending(fed)) return err;
  }
}

core::Error ParseXML(std::string_view document, Handler& handler) {
  Parser p(handler);
  if (!p.ok()) return core::Error::New("xml: out of memory");
  // Fed in pieces so that a document above INT_MAX bytes is read whole.
  size_t off = 0;
  // The body runs at least once, so an empty document also gets its final call and fails as one
  // without a root element. A document of 150000 bytes goes in as 65536, 65536 and 18928, the last
  // one marked final.
  do {
    size_t n = std::min<size_t>(document.size() - off, kChunk);
    bool last = off + n == document.size();
    if (XML_Parse(p.get(), document.data() + off, static_cast<int>(n),
                  last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      return p.Failure();
    }
    off += n;
    if (last) break;
    if (core::Error err = p.CheckPending(static_cast<int64_t>(off))) return err;
  } while (true);
  return core::Error();
}

}  // namespace tessaron::zipxml
