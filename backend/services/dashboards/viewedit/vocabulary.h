// The view-edit vocabulary: the operations that edit a view's blocks, the argument names each
// takes, and which block fields an edit may touch. Lookups only; the code that applies edits
// against these tables is the backend's.
//
// The tables are built once when the program starts, in this order: the edit-operation table,
// the argument-name set gathered from it, the data-bearing block fields, the fields that may not
// be edited, and the field-name sets of the block model (built from the model's own key
// declarations, so a field added there joins its set). They are never changed afterwards and
// may be read from any number of threads at once.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace tessaron::dashboards::viewedit {

// The argument names an operation takes ("add_block", "update_block", "remove_block",
// "move_block", "set_title", "update_view"); nullptr for an unknown operation.
const std::set<std::string, std::less<>>* OperationArguments(std::string_view operation);
bool IsOperation(std::string_view operation);
// Whether the operation takes the argument; false for an unknown operation.
bool TakesArgument(std::string_view operation, std::string_view argument);

// Whether any operation takes the name.
bool IsArgumentName(std::string_view name);
const std::set<std::string, std::less<>>& ArgumentNames();

// The block fields that a block's live binding fills: value, items, headers, rows, series.
bool IsDataBearingField(std::string_view field);

// The sentence that explains why an edit of a block's fields may not change the field (id,
// children, binding); nullopt for a field an edit may change.
std::optional<std::string_view> NonEditableReason(std::string_view field);

bool IsBlockField(std::string_view name);
bool IsItemField(std::string_view name);
bool IsSeriesField(std::string_view name);

// A field-name set from a record's key declarations: the name before the first comma of each,
// leaving out empty keys and "-".
std::set<std::string, std::less<>> FieldNameSet(std::span<const std::string_view> key_tags);

}  // namespace tessaron::dashboards::viewedit
