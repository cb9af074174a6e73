// The record model of a view's blocks, in the JSON form in which a view's content lists them,
// the decoding rule of a block's live-data binding, and the size limits of one block.
//
// The desktop carries this model for the backend's dashboards area; its web interface renders
// blocks of the same shape on its own. Blocks nest through `children`.
//
// Encoding writes every key but `binding` even when its value is empty (lists as []); `binding`
// is left out when the block has none. Decoding follows the ordinary JSON mapping: unknown keys
// are ignored, null leaves a field empty, a value of the wrong type is an error. A binding's slot
// map accepts two spellings (see DecodeViewBinding).
//
// Plain values; the functions are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace tessaron::dashboards::definition {

// One entry of a list or timeline block.
struct ViewItem {
  std::string label;
  std::string value;
  std::string detail;
  std::string status;
};

// One data point of a chart or progress block.
struct ViewSeries {
  std::string label;
  double value = 0;
  std::string color;
};

// One column of a bound table: its header and the path of the cell within one result row.
struct BindingColumn {
  std::string header;
  std::string path;
};

// The live data behind a block: the dataset, the dotted path within its result, the columns of
// a bound table and, per slot of a produced entry, the path it takes its value from. An empty
// `fields` means the binding has no slot map.
struct ViewBinding {
  std::string dataset;
  std::string path;
  std::vector<BindingColumn> columns;
  std::map<std::string, std::string> fields;
};

struct ViewBlock {
  std::string id;
  std::string type;
  std::string title;
  std::string subtitle;
  std::string text;
  std::string label;
  std::string value;
  std::string tone;
  int64_t columns = 0;
  std::vector<ViewItem> items;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  std::vector<ViewSeries> series;
  std::optional<ViewBinding> binding;
  std::vector<ViewBlock> children;
};

// The JSON key declarations of each record's fields, in field order: the key, then any options
// after a comma ("binding,omitempty"). The encoders write exactly these keys, and the view-edit
// field-name sets are built from them, so a field added here reaches both.
std::span<const std::string_view> ViewBlockKeyTags();
std::span<const std::string_view> ViewItemKeyTags();
std::span<const std::string_view> ViewSeriesKeyTags();
std::span<const std::string_view> ViewBindingKeyTags();
std::span<const std::string_view> BindingColumnKeyTags();

core::Json ToJson(const ViewItem& item);
core::Json ToJson(const ViewSeries& series);
core::Json ToJson(const BindingColumn& column);
// `fields` is always written as an object, whichever spelling it was decoded from.
core::Json ToJson(const ViewBinding& binding);
core::Json ToJson(const ViewBlock& block);

// Decoding a binding:
//  1. the text is decoded as an object with `dataset`, `path`, `columns` and `fields`, other
//     keys ignored; a failure here (bad JSON, a wrong type) is returned unchanged;
//  2. `fields` absent or null: no slot map;
//  3. `fields` a list: pairs {"slot", "path"} set the map in order, a later slot replacing an
//     earlier one; an empty list gives no slot map;
//  4. otherwise `fields` must be an object of strings.
// A failure in 3 or 4 is "binding fields: <cause>", wrapping the cause.
// The decoders of a JSON value fill *out only when they succeed; the text forms parse first.
core::Error FromJson(const core::Json& value, ViewBinding* out);
core::Result<ViewBinding> DecodeViewBinding(std::string_view json);

core::Error FromJson(const core::Json& value, ViewBlock* out);
core::Result<ViewBlock> DecodeViewBlock(std::string_view json);

// Block limits: the largest allowed size of each measured part of one block.
inline constexpr int64_t kMaxRows = 50;
inline constexpr int64_t kMaxColumns = 12;  // the widest of the headers and of each row
inline constexpr int64_t kMaxSeries = 20;
inline constexpr int64_t kMaxItems = 40;
inline constexpr int64_t kMaxChildren = 16;  // direct children only

// One exceeded limit: "rows", "columns", "series", "items" or "children", the measured size and
// the limit.
struct Overflow {
  std::string field;
  int64_t count = 0;
  int64_t limit = 0;
  bool operator==(const Overflow&) const = default;
};

// The limits the block itself exceeds, in the order rows, columns, series, items, children; a
// size equal to its limit passes. Children are counted, not examined: a caller that wants the
// whole tree asks for each block.
std::vector<Overflow> Overflows(const ViewBlock& block);

}  // namespace tessaron::dashboards::definition
