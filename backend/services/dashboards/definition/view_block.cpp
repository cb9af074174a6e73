/*
 * Converts view blocks and their data bindings between JSON and typed structs, and reports which
 * lists of a block exceed their limits. The Decode functions parse text and pass the value to
 * FromJson, which fills a local and hands it over only when everything was read. ReadBlock does
 * the field work and recurses through children. Limits are not applied while decoding; a caller
 * that wants them enforced has to ask Overflows afterwards.
 */
#include "backend/services/dashboards/definition/view_block.h"

#include <array>

#include "core/format.h"

namespace tessaron::dashboards::definition {

namespace {

using core::Json;

// The tag lists follow the order in which the ToJson functions assign keys, and ",omitempty" marks
// the keys those functions leave out when empty. Nothing ties the lists to the code, so a new or
// renamed field has to be changed here, in ToJson and in the reader.
constexpr std::array<std::string_view, 15> kBlockTags = {
    "id",      "type",  "title",  "subtitle",          "text",
    "label",   "value", "tone",   "columns",           "items",
    "headers", "rows",  "series", "binding,omitempty", "children"};
constexpr std::array<std::string_view, 4> kItemTags = {"label", "value", "detail", "status"};
constexpr std::array<std::string_view, 3> kSeriesTags = {"label", "value", "color"};
constexpr std::array<std::string_view, 4> kBindingTags = {"dataset", "path,omitempty",
                                                          "columns,omitempty", "fields,omitempty"};
constexpr std::array<std::string_view, 2> kColumnTags = {"header,omitempty", "path"};

core::Error TypeError(std::string_view key, std::string_view want) {
  return core::Wrap(core::ErrJsonType, core::Format("field %q must be %s", key, want));
}

// A member that is present and not null, or nullptr.
const Json* Member(const Json& object, std::string_view key) {
  // The object must already be known to be a JSON object. The returned pointer refers into it and
  // is valid only while that document stays alive and unchanged.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Reads a list member element by element; absent or null leaves *out empty.
template <typename T, typename Fn>
core::Error ReadList(const Json& object, std::string_view key, std::vector<T>* out, Fn element) {
  const Json* list = Member(object, key);
  if (list == nullptr) return {};
  if (!list->is_array()) return TypeError(key, "a list");
  out->clear();
  out->reserve(list->size());
  for (const Json& e : *list) {
    // A null element still takes its place as a default value, so positions are kept: [null,
    // {"label": "x"}] yields two entries. The element reader therefore never sees null.
    T value{};
    if (!e.is_null()) {
      if (auto err = element(e, &value)) return err;
    }
    out->push_back(std::move(value));
  }
  return {};
}

// The key serves only the error text, which names the list and not the position of the bad
// element.
core::Error StringElement(std::string_view key, const Json& e, std::string* out) {
  if (!e.is_string()) return TypeError(key, "a list of strings");
  *out = e.get<std::string>();
  return {};
}

core::Error ReadItem(const Json& v, ViewItem* item) {
  if (!v.is_object()) return TypeError("items", "a list of objects");
  for (auto [key, out] : {std::pair{"label", &item->label}, std::pair{"value", &item->value},
                          std::pair{"detail", &item->detail}, std::pair{"status", &item->status}}) {
    if (auto err = core::ReadString(v, key, out)) return err;
  }
  return {};
}

core::Error ReadSeries(const Json& v, ViewSeries* s) {
  if (!v.is_object()) return TypeError("series", "a list of objects");
  if (auto err = core::ReadString(v, "label", &s->label)) return err;
  if (auto err = core::ReadDouble(v, "value", &s->value)) return err;
  return core::ReadString(v, "color", &s->color);
}

core::Error ReadColumn(const Json& v, BindingColumn* c) {
  if (!v.is_object()) return TypeError("columns", "a list of objects");
  if (auto err = core::ReadString(v, "header", &c->header)) return err;
  return core::ReadString(v, "path", &c->path);
}

// Declared ahead because ReadChild calls it while ReadBlock itself, through ReadList, uses
// ReadChild.
core::Error ReadBlock(const Json& v, ViewBlock* b);

core::Error ReadChild(const Json& v, ViewBlock* child) { return ReadBlock(v, child); }

// Returns at the first bad member, which can leave b partly filled; FromJson passes a local for
// that reason.
core::Error ReadBlock(const Json& v, ViewBlock* b) {
  // Only a null top-level value gets here, as ReadList handles null children itself. The block
  // then keeps its defaults.
  if (v.is_null()) return {};
  if (!v.is_object()) return core::Wrap(core::ErrJsonType, "a view block must be an object");
  for (auto [key, out] : {std::pair{"id", &b->id}, std::pair{"type", &b->type},
                          std::pair{"title", &b->title}, std::pair{"subtitle", &b->subtitle},
                          std::pair{"text", &b->text}, std::pair{"label", &b->label},
                          std::pair{"value", &b->value}, std::pair{"tone", &b->tone}}) {
    if (auto err = core::ReadString(v, key, out)) return err;
  }
  if (auto err = core::ReadInt(v, "columns", &b->columns)) return err;
  if (auto err = ReadList(v, "items", &b->items, ReadItem)) return err;
  if (auto err = ReadList(v, "headers", &b->headers, [](const Json& e, std::string* out) {
        return StringElement("headers", e, out);
      })) {
    return err;
  }
  // ReadList has already turned a null row into an empty one. A null cell becomes an empty string
  // so that later cells keep their column: ["a", null, "c"] is read as "a", "", "c".
  if (auto err = ReadList(v, "rows", &b->rows, [](const Json& row, std::vector<std::string>* out) {
        if (!row.is_array()) return TypeError("rows", "a list of lists of strings");
        for (const Json& cell : row) {
          std::string text;
          if (!cell.is_null()) {
            if (auto cell_err = StringElement("rows", cell, &text)) return cell_err;
          }
          out->push_back(std::move(text));
        }
        // The type is spelled out because the lambda deduces its return type, which a bare {}
        // would not allow.
        return core::Error();
      })) {
    return err;
  }
  if (auto err = ReadList(v, "series", &b->series, ReadSeries)) return err;
  // An absent or null binding leaves the member unset, and ToJson then writes no "binding" key.
  if (const Json* binding = Member(v, "binding")) {
    ViewBinding decoded;
    if (auto err = FromJson(*binding, &decoded)) return err;
    b->binding = std::move(decoded);
  }
  return ReadList(v, "children", &b->children, ReadChild);
}

// The list spelling of a slot map: [{"slot": "label", "path": "name"}, ...].
core::Error SlotsFromList(const Json& list, std::map<std::string, std::string>* out) {
  // A repeated slot takes its last path: "label" to "a" followed by "label" to "b" leaves "b". A
  // null pair is not skipped; it sets the entry whose slot name is empty.
  for (const Json& pair : list) {
    if (pair.is_null()) {
      (*out)[""] = "";
      continue;
    }
    if (!pair.is_object()) return TypeError("fields", "a list of slot and path pairs");
    std::string slot, path;
    if (auto err = core::ReadString(pair, "slot", &slot)) return err;
    if (auto err = core::ReadString(pair, "path", &path)) return err;
    (*out)[slot] = path;
  }
  return {};
}

// Receives whatever is neither null nor a list, so a bare string or number is refused by the first
// check.
core::Error SlotsFromObject(const Json& object, std::map<std::string, std::string>* out) {
  if (!object.is_object()) return TypeError("fields", "an object of strings");
  for (auto it = object.begin(); it != object.end(); ++it) {
    // A null path keeps its slot, with an empty path, instead of dropping it.
    if (it.value().is_null()) {
      (*out)[it.key()] = "";
      continue;
    }
    if (!it.value().is_string()) {
      return TypeError(core::Format("fields.%s", it.key()), "a string");
    }
    (*out)[it.key()] = it.value().get<std::string>();
  }
  return {};
}

}  // namespace

// These spans view constants with static storage, so callers may keep them for the whole run.
std::span<const std::string_view> ViewBlockKeyTags() { return kBlockTags; }
std::span<const std::string_view> ViewItemKeyTags() { return kItemTags; }
std::span<const std::string_view> ViewSeriesKeyTags() { return kSeriesTags; }
std::span<const std::string_view> ViewBindingKeyTags() { return kBindingTags; }
std::span<const std::string_view> BindingColumnKeyTags() { return kColumnTags; }

Json ToJson(const ViewItem& item) {
  Json j = Json::object();
  j["label"] = item.label;
  j["value"] = item.value;
  j["detail"] = item.detail;
  j["status"] = item.status;
  return j;
}

Json ToJson(const ViewSeries& s) {
  Json j = Json::object();
  j["label"] = s.label;
  j["value"] = s.value;
  j["color"] = s.color;
  return j;
}

Json ToJson(const BindingColumn& c) {
  Json j = Json::object();
  if (!c.header.empty()) j["header"] = c.header;
  j["path"] = c.path;
  return j;
}

Json ToJson(const ViewBinding& b) {
  Json j = Json::object();
  j["dataset"] = b.dataset;
  if (!b.path.empty()) j["path"] = b.path;
  if (!b.columns.empty()) {
    Json cols = Json::array();
    for (const BindingColumn& c : b.columns) cols.push_back(ToJson(c));
    j["columns"] = std::move(cols);
  }
  // Fields are written as an object whichever spelling they were read from, so a binding given as
  // a list of pairs does not come back as one.
  if (!b.fields.empty()) {
    Json fields = Json::object();
    for (const auto& [slot, path] : b.fields) fields[slot] = path;
    j["fields"] = std::move(fields);
  }
  return j;
}

// Writes every key but "binding" even when its value is empty, and recurses into children.
Json ToJson(const ViewBlock& b) {
  Json j = Json::object();
  j["id"] = b.id;
  j["type"] = b.type;
  j["title"] = b.title;
  j["subtitle"] = b.subtitle;
  j["text"] = b.text;
  j["label"] = b.label;
  j["value"] = b.value;
  j["tone"] = b.tone;
  j["columns"] = b.columns;
  // Starting from an explicit array makes an empty list come out as [].
  Json items = Json::array();
  for (const ViewItem& i : b.items) items.push_back(ToJson(i));
  j["items"] = std::move(items);
  j["headers"] = b.headers;
  Json rows = Json::array();
  for (const auto& row : b.rows) rows.push_back(row);
  j["rows"] = std::move(rows);
  Json series = Json::array();
  for (const ViewSeries& s : b.series) series.push_back(ToJson(s));
  j["series"] = std::move(series);
  if (b.binding) j["binding"] = ToJson(*b.binding);
  Json children = Json::array();
  for (const ViewBlock& c : b.children) children.push_back(ToJson(c));
  j["children"] = std::move(children);
  return j;
}

core::Result<ViewBinding> DecodeViewBinding(std::string_view json) {
  // The ordinary mapping: a key named twice takes its last value.
  auto parsed = core::ParseJson(json, {.refuse_duplicate_keys = false});
  if (!parsed.ok()) return parsed.error();
  ViewBinding b;
  if (auto err = FromJson(*parsed, &b)) return err;
  return b;
}

// Replaces *out as a whole: members absent from the JSON do not keep what *out held before. On an
// error *out is left as it was. A null value succeeds and gives a default binding.
core::Error FromJson(const core::Json& v, ViewBinding* out) {
  ViewBinding b;
  if (!v.is_null()) {
    if (!v.is_object()) return core::Wrap(core::ErrJsonType, "a view binding must be an object");
    if (auto err = core::ReadString(v, "dataset", &b.dataset)) return err;
    if (auto err = core::ReadString(v, "path", &b.path)) return err;
    if (auto err = ReadList(v, "columns", &b.columns, ReadColumn)) return err;
    if (const Json* fields = Member(v, "fields")) {
      // Member has ruled out null, so the choice is between the list spelling and everything else.
      core::Error err = fields->is_array() ? SlotsFromList(*fields, &b.fields)
                                           : SlotsFromObject(*fields, &b.fields);
      if (err) return core::Annotate("binding fields", err);
    }
  }
  *out = std::move(b);
  return {};
}

// A repeated key is tolerated here as in DecodeViewBinding.
core::Result<ViewBlock> DecodeViewBlock(std::string_view json) {
  auto parsed = core::ParseJson(json, {.refuse_duplicate_keys = false});
  if (!parsed.ok()) return parsed.error();
  ViewBlock b;
  if (auto err = FromJson(*parsed, &b)) return err;
  return b;
}

// An error anywhere, even deep inside children, leaves *out unchanged.
core::Error FromJson(const core::Json& value, ViewBlock* out) {
  ViewBlock b;
  if (auto err = ReadBlock(value, &b)) return err;
  *out = std::move(b);
  return {};
}

// Collects every limit that is broken instead of stopping at the first; an empty result means none
// is. Children are counted but not entered, so checking a whole tree takes a call for each nested
// block.
std::vector<Overflow> Overflows(const ViewBlock& b) {
  std::vector<Overflow> out;
  auto check = [&](std::string_view field, int64_t count, int64_t limit) {
    // A count equal to its limit is still allowed.
    if (count > limit) out.push_back({std::string(field), count, limit});
  };
  // The width is the larger of the header count and the longest row: 3 headers with rows of 2 and
  // 5 cells give 5. The block's own columns number plays no part, although the result is reported
  // as "columns".
  int64_t widest = static_cast<int64_t>(b.headers.size());
  for (const auto& row : b.rows) widest = std::max(widest, static_cast<int64_t>(row.size()));
  check("rows", static_cast<int64_t>(b.rows.size()), kMaxRows);
  check("columns", widest, kMaxColumns);
  check("series", static_cast<int64_t>(b.series.size()), kMaxSeries);
  check("items", static_cast<int64_t>(b.items.size()), kMaxItems);
  check("children", static_cast<int64_t>(b.children.size()), kMaxChildren);
  return out;
}

}  // namespace tessaron::dashboards::definition
