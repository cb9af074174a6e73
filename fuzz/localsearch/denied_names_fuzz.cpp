// Arbitrary texts as paths and attachment names: the deny rules never crash, never look at the
// disk, ignore surrounding blanks of a name and, for ASCII text, letter case; whatever local
// file access denies stays denied.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localsearch/localsearch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ls = tessaron::localsearch;
  std::string text(reinterpret_cast<const char*>(data), size);
  bool path = ls::IsNeverIndexedPath(text);
  bool name = ls::IsDeniedAttachmentName(text);
  if (tessaron::localfs::IsDeniedPath(text) && !path) std::abort();
  if (ls::IsDeniedAttachmentName(" " + text + "\t") != name) std::abort();
  bool ascii = true;
  std::string lower = text, upper = text;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) ascii = false;
    if (c >= 'A' && c <= 'Z') lower[i] = static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') upper[i] = static_cast<char>(c - 'a' + 'A');
  }
  if (ascii) {
    if (ls::IsNeverIndexedPath(lower) != path || ls::IsNeverIndexedPath(upper) != path)
      std::abort();
    if (ls::IsDeniedAttachmentName(lower) != name) std::abort();
  }
  return 0;
}
