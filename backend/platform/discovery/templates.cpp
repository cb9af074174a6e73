// File-name, path, branch and recurrence templates.
#include <algorithm>
#include <set>

#include "backend/platform/discovery/internal.h"
#include "backend/platform/discovery/text.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::discovery {

namespace {

bool AllASCIIDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!internal::IsASCIIDigit(c)) return false;
  return true;
}

// A work id is replaced only when it canonicalises; a rejected prefix such as SHA stays.
std::string ReplaceWorkIDs(std::string_view text) {
  return internal::ReplaceAllFunc(internal::workIDPattern(), text, [](std::string_view m) {
    return canonicalWorkID(m) ? std::string("{id}") : std::string(m);
  });
}

}  // namespace

std::string baseFilename(std::string_view path) {
  std::string t = internal::Trim(path);
  std::replace(t.begin(), t.end(), '\\', '/');
  size_t slash = t.rfind('/');
  return slash == std::string::npos ? t : t.substr(slash + 1);
}

std::vector<std::string> attachmentExts(const std::vector<std::string>& names) {
  std::set<std::string> exts;
  for (const std::string& n : names) {
    std::string base = baseFilename(n);
    size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot + 1 == base.size()) {
      exts.insert("bin");
    } else {
      exts.insert(internal::Lower(std::string_view(base).substr(dot + 1)));
    }
  }
  return {exts.begin(), exts.end()};
}

std::string attachmentsAsText(const std::vector<std::string>& names) {
  std::vector<std::string> parts;
  parts.reserve(names.size());
  for (const std::string& n : names) {
    std::string base = baseFilename(n);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    std::replace(base.begin(), base.end(), '_', ' ');
    std::replace(base.begin(), base.end(), '-', ' ');
    parts.push_back(std::move(base));
  }
  return core::Join(parts, " ");
}

std::string normalizeFilenameTemplate(std::string_view name, bool wildcard) {
  std::string base = baseFilename(name);
  if (base.empty()) return "file.none";
  std::string ext = "none";
  std::string stem = base;
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot != 0 && dot + 1 != base.size()) {
    ext = internal::Lower(std::string_view(base).substr(dot + 1));
    stem = base.substr(0, dot);
  }
  stem = internal::ReplaceAll(internal::uuidPattern(), stem, "{uuid}");
  stem = internal::ReplaceAll(internal::datePattern(), stem, "{date}");
  stem = ReplaceWorkIDs(stem);

  std::vector<std::string> pieces;
  for (std::string_view p : internal::SplitPattern(internal::separatorPattern(), stem)) {
    if (p.empty()) continue;
    if (p == "{uuid}" || p == "{date}" || p == "{id}") {
      pieces.emplace_back(p);
    } else if (AllASCIIDigits(p) && p.size() >= 3) {
      pieces.emplace_back(wildcard ? "{id}" : "{num}");
    } else if (internal::Matches(internal::hexIDPattern(), p) && internal::ContainsASCIIDigit(p)) {
      pieces.emplace_back("{id}");
    } else {
      pieces.push_back(internal::Lower(p));
    }
  }
  if (wildcard && pieces.size() > 2) {
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
      if (pieces[i + 1] == "{id}" && !pieces[i].starts_with("{")) pieces[i] = "{w}";
    }
  }
  if (pieces.empty()) return "file." + ext;
  return core::Join(pieces, "_") + "." + ext;
}

std::string normalizePathTemplate(std::string_view path) {
  std::string t = internal::Trim(path);
  std::replace(t.begin(), t.end(), '\\', '/');
  std::vector<std::string_view> segs;
  for (std::string_view s : core::Split(t, '/'))
    if (!s.empty()) segs.push_back(s);
  if (segs.empty()) return "root/file.none";
  std::string parent = segs.size() == 1 ? "root" : internal::Lower(segs[segs.size() - 2]);
  return parent + "/" + normalizeFilenameTemplate(segs.back(), false);
}

std::string normalizeBranchTemplate(std::string_view branch) {
  std::string t = internal::Trim(branch);
  if (t.empty()) return "default";
  t = internal::ReplaceAll(internal::uuidPattern(), t, "{uuid}");
  t = ReplaceWorkIDs(t);
  return internal::Lower(t);
}

std::string normalizeRRule(std::string_view rrule) {
  std::string r = internal::Upper(core::TrimSpace(rrule));
  if (r.empty()) return r;
  auto has = [&](std::string_view s) { return r.find(s) != std::string::npos; };
  if (has("BIWEEKLY") || (has("WEEKLY") && has("INTERVAL=2"))) return "BIWEEKLY";
  if (has("QUARTERLY") || (has("MONTHLY") && has("INTERVAL=3"))) return "QUARTERLY";
  for (std::string_view f : {"MONTHLY", "WEEKLY", "DAILY", "YEARLY"})
    if (has(f)) return std::string(f);
  return r;
}

}  // namespace tessaron::discovery
