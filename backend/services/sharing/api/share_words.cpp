/*
 * Converts between interface words and enumeration numbers by reading member names from the
 * protobuf descriptors, so there is no separate word list to keep in step. ValueFromWord and
 * WordOf work in opposite directions and both strip what Prefix returns, which is what makes them
 * agree. The functions for single enumerations just supply the descriptor, and Typed casts the
 * number on the way in. All of this rests on the zero member's name ending in UNSPECIFIED.
 */
#include "backend/services/sharing/api/share_words.h"

#include <cctype>

#include "core/format.h"
#include "core/utf8.h"

namespace tessaron::sharing::v1 {

const core::Error ErrUnknownShareWord = core::Error::New("sharing: unknown word");

namespace {

// "SHARE_KIND_" for ShareKind: the prefix of its _UNSPECIFIED member.
std::string_view Prefix(const google::protobuf::EnumDescriptor* type) {
  const google::protobuf::EnumValueDescriptor* zero = type->FindValueByNumber(0);
  std::string_view name = zero != nullptr ? std::string_view(zero->name()) : std::string_view();
  constexpr std::string_view kSuffix = "UNSPECIFIED";
  // With an empty prefix every name passes the starts_with tests below, so the words of such an
  // enumeration would be its full member names in lower case.
  if (!name.ends_with(kSuffix)) return {};
  // SHARE_KIND_UNSPECIFIED has 22 characters and the suffix 11, which leaves the 11 of
  // "SHARE_KIND_". The view points into the descriptor's own name, so it needs no copy.
  return name.substr(0, name.size() - kSuffix.size());
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, which a plain char can hold,
  // hence the cast to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "share kind" for ShareKind, for error texts.
std::string Spoken(const google::protobuf::EnumDescriptor* type) {
  std::string out;
  for (char c : type->name()) {
    if (std::isupper(static_cast<unsigned char>(c)) && !out.empty()) out += ' ';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The cast holds as long as E is the enumeration that type describes. The compiler does not check
// that pairing, so each caller has to pass the matching descriptor.
template <typename E>
core::Result<E> Typed(const google::protobuf::EnumDescriptor* type, std::string_view word) {
  auto v = ValueFromWord(type, word);
  if (!v.ok()) return v.error();
  return static_cast<E>(*v);
}

}  // namespace

core::Result<int> ValueFromWord(const google::protobuf::EnumDescriptor* type,
                                std::string_view word) {
  std::string wanted = core::ToLower(core::TrimSpace(word));
  // Tested after trimming, so a word of blanks counts as empty and gives 0 too.
  if (wanted.empty()) return 0;
  std::string_view prefix = Prefix(type);
  for (int i = 0; i < type->value_count(); ++i) {
    const google::protobuf::EnumValueDescriptor* v = type->value(i);
    // Skipping the zero member makes the word "unspecified" an error; 0 can be reached through the
    // empty word alone.
    if (v->number() == 0) continue;
    std::string_view name = v->name();
    if (!name.starts_with(prefix)) continue;
    // " Pull_Link " has become "pull_link" and equals SHARE_KIND_PULL_LINK without its prefix, in
    // lower case. The full name "share_kind_pull_link" does not match, because the prefix is cut
    // from one side only.
    if (AsciiLower(name.substr(prefix.size())) == wanted) return v->number();
  }
  return core::Wrap(ErrUnknownShareWord, core::Format("%s %q", Spoken(type), word));
}

std::string WordOf(const google::protobuf::EnumDescriptor* type, int value) {
  if (value == 0) return "";
  const google::protobuf::EnumValueDescriptor* v = type->FindValueByNumber(value);
  if (v == nullptr) return "";
  std::string_view prefix = Prefix(type);
  std::string_view name = v->name();
  // Mirrors the skip in ValueFromWord: a member without the prefix has no word in either
  // direction.
  if (!name.starts_with(prefix)) return "";
  return AsciiLower(name.substr(prefix.size()));
}

core::Result<ShareKind> ShareKindFromWord(std::string_view w) {
  return Typed<ShareKind>(ShareKind_descriptor(), w);
}
core::Result<ShareScope> ShareScopeFromWord(std::string_view w) {
  return Typed<ShareScope>(ShareScope_descriptor(), w);
}
core::Result<ShareMode> ShareModeFromWord(std::string_view w) {
  return Typed<ShareMode>(ShareMode_descriptor(), w);
}
core::Result<ShareStatus> ShareStatusFromWord(std::string_view w) {
  return Typed<ShareStatus>(ShareStatus_descriptor(), w);
}
core::Result<RunsScope> RunsScopeFromWord(std::string_view w) {
  return Typed<RunsScope>(RunsScope_descriptor(), w);
}
core::Result<MountStatus> MountStatusFromWord(std::string_view w) {
  return Typed<MountStatus>(MountStatus_descriptor(), w);
}

std::string ShareKindWord(int v) { return WordOf(ShareKind_descriptor(), v); }
std::string ShareScopeWord(int v) { return WordOf(ShareScope_descriptor(), v); }
std::string ShareModeWord(int v) { return WordOf(ShareMode_descriptor(), v); }
std::string ShareStatusWord(int v) { return WordOf(ShareStatus_descriptor(), v); }
std::string RunsScopeWord(int v) { return WordOf(RunsScope_descriptor(), v); }
std::string MountStatusWord(int v) { return WordOf(MountStatus_descriptor(), v); }

}  // namespace tessaron::sharing::v1
