// Normalised entry names and bounded part reads over the shared zip layer.
#include "frontend/desktop/extract/office_zip.h"

#include "frontend/desktop/sheets/sheets.h"

namespace tessaron::extract {

// Positions in names_ equal the archive's entry indexes, which lets a lookup result go straight to
// openLimited.
core::Result<ZipPackage> ZipPackage::open(std::string_view bytes) {
  auto archive = zipxml::Archive::Open(bytes);
  if (!archive.ok()) return archive.error();
  ZipPackage pkg(std::move(*archive));
  const size_t n = pkg.archive_.size();
  pkg.names_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    pkg.names_.push_back(sheets::NormalizePartName(pkg.archive_.Name(i)));
    // emplace keeps an existing key while the assignment below overwrites it. If entries 2 and 5
    // normalise alike, first_ holds 2 and last_ holds 5.
    pkg.first_.emplace(pkg.names_.back(), static_cast<int64_t>(i));
    pkg.last_[pkg.names_.back()] = static_cast<int64_t>(i);
  }
  return pkg;
}

int64_t ZipPackage::findFirst(std::string_view normalized) const {
  auto it = first_.find(std::string(normalized));
  return it == first_.end() ? -1 : it->second;
}

int64_t ZipPackage::findLast(std::string_view normalized) const {
  auto it = last_.find(std::string(normalized));
  return it == last_.end() ? -1 : it->second;
}

core::Result<BoundedReadCloser> ZipPackage::openLimited(int64_t index, size_t limit) const {
  // A lookup's -1 ends here as an error; the sign is tested before the cast, which would turn it
  // into a huge index.
  if (index < 0 || static_cast<size_t>(index) >= names_.size()) {
    return core::Error::New("zip: entry not found");
  }
  return archive_.Open(static_cast<size_t>(index), limit);
}

// A missing attribute and one with an empty value look the same to the caller.
std::string_view attrValue(const zipxml::Attributes& attrs, std::string_view local) {
  const char* v = attrs.Find(local);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

}  // namespace tessaron::extract
