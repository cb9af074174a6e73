// The package's own helpers, shared by its files and its tests; not for other packages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/localingest/localingest.h"

namespace tessaron::localingest {

// ---- Screening helpers ----
// The URL's host without port and one trailing full stop, lower case; "https://" is put in
// front of a text without "://". Empty when it does not parse.
std::string extractHostLower(std::string_view rawURL);
std::string extractEmailDomain(std::string_view address);
std::string extractEmailLocalPart(std::string_view address);
bool matchesDeniedHostOrToken(std::string_view host);
bool isSensitiveFilePath(std::string_view path);
size_t deniedProviderTokenCount();
const std::string_view* deniedHostsAndTokens(size_t* n);

// ---- Times in JSON ----
// The zero time is "0001-01-01T00:00:00Z"; others are RFC 3339 UTC with up to nine fraction
// digits.
std::string timeText(core::Time t);
core::Result<core::Time> parseTimeText(std::string_view text);
// The same calendar date `years` earlier (a 29 February that does not exist becomes 1 March).
core::Time yearsBefore(core::Time t, int64_t years);

// Typed member reads for both JSON value types (the ordered one of core and nlohmann's plain
// one, which the watermark file uses for its large maps): a missing member or null leaves *out
// unchanged, another type is an error naming the key.
core::Error wrongType(std::string_view key, std::string_view want);

template <typename J>
const J* member(const J& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

template <typename J>
core::Error readString(const J& j, std::string_view key, std::string* out) {
  const J* m = member(j, key);
  if (m == nullptr) return {};
  if (!m->is_string()) return wrongType(key, "a string");
  *out = m->template get<std::string>();
  return {};
}

template <typename J>
core::Error readBool(const J& j, std::string_view key, bool* out) {
  const J* m = member(j, key);
  if (m == nullptr) return {};
  if (!m->is_boolean()) return wrongType(key, "a boolean");
  *out = m->template get<bool>();
  return {};
}

template <typename J>
core::Error readInt(const J& j, std::string_view key, int64_t* out) {
  const J* m = member(j, key);
  if (m == nullptr) return {};
  if (!m->is_number_integer() ||
      (m->is_number_unsigned() && m->template get<uint64_t>() > uint64_t(INT64_MAX))) {
    return wrongType(key, "a 64-bit integer");
  }
  *out = m->template get<int64_t>();
  return {};
}

template <typename J>
core::Error readTime(const J& j, std::string_view key, core::Time* out) {
  const J* m = member(j, key);
  if (m == nullptr) return {};
  if (!m->is_string()) return wrongType(key, "a time text");
  auto t = parseTimeText(m->template get_ref<const std::string&>());
  if (!t.ok()) return core::Annotate(std::string("key \"") + std::string(key) + "\"", t.error());
  *out = *t;
  return {};
}

template <typename J>
core::Error readStringList(const J& j, std::string_view key, std::vector<std::string>* out) {
  const J* m = member(j, key);
  if (m == nullptr) return {};
  if (!m->is_array()) return wrongType(key, "a list of strings");
  std::vector<std::string> list;
  list.reserve(m->size());
  for (const auto& e : *m) {
    if (!e.is_string()) return wrongType(key, "a list of strings");
    list.push_back(e.template get<std::string>());
  }
  *out = std::move(list);
  return {};
}

template <typename J>
core::Error readStringMap(const J& j, std::string_view key,
                          std::map<std::string, std::string>* out) {
  const J* m = member(j, key);
  if (m == nullptr) return {};
  if (!m->is_object()) return wrongType(key, "an object of strings");
  std::map<std::string, std::string> map;
  for (auto it = m->begin(); it != m->end(); ++it) {
    if (!it.value().is_string()) return wrongType(key, "an object of strings");
    map.emplace_hint(map.end(), it.key(), it.value().template get<std::string>());
  }
  *out = std::move(map);
  return {};
}

inline constexpr char kDefaultTombstoneReason[] = "deleted_at_source";

}  // namespace tessaron::localingest
