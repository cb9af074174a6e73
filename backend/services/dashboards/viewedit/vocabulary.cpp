/*
 * Answers which edit operations exist, which arguments they take and which block, item and series
 * fields there are. Build fills one Tables value, Get keeps it for the life of the program, and
 * the lookups read from it without changing it. The field sets come from the key declarations of
 * the block model, passed through FieldNameSet.
 */
#include "backend/services/dashboards/viewedit/vocabulary.h"

#include <map>

#include "backend/services/dashboards/definition/view_block.h"

namespace tessaron::dashboards::viewedit {

namespace {

using NameSet = std::set<std::string, std::less<>>;

// The std::less<> comparators let a string_view be looked up without first building a std::string.
// The reasons in `non_editable` are views of string literals, so they stay valid after Build
// returns.
struct Tables {
  std::map<std::string, NameSet, std::less<>> operations;
  NameSet arguments;
  NameSet data_bearing;
  std::map<std::string, std::string_view, std::less<>> non_editable;
  NameSet block_fields;
  NameSet item_fields;
  NameSet series_fields;
};

Tables Build() {
  Tables t;
  t.operations = {
      {"add_block", {"block", "parent_id", "after_id", "before_id", "position"}},
      {"update_block", {"block_id", "fields"}},
      {"remove_block", {"block_id"}},
      {"move_block", {"block_id", "parent_id", "after_id", "before_id", "position"}},
      {"set_title", {"new_title"}},
      {"update_view", {"fields"}},
  };
  // Must run after `operations` is filled. The set merges repeats: block_id belongs to three
  // operations but is held once.
  for (const auto& [op, args] : t.operations) t.arguments.insert(args.begin(), args.end());
  t.data_bearing = {"value", "items", "headers", "rows", "series"};
  t.non_editable = {
      {"id", "a block's id stays, so its live binding stays; remove the block and add a new one"},
      {"children", "change children with add_block, move_block and remove_block"},
      {"binding", "bindings are not edited here"},
  };
  t.block_fields = FieldNameSet(definition::ViewBlockKeyTags());
  t.item_fields = FieldNameSet(definition::ViewItemKeyTags());
  t.series_fields = FieldNameSet(definition::ViewSeriesKeyTags());
  return t;
}

const Tables& Get() {
  static const Tables tables = Build();
  return tables;
}

// Built when the program starts.
[[maybe_unused]] const bool kBuilt = !Get().operations.empty();

}  // namespace

NameSet FieldNameSet(std::span<const std::string_view> key_tags) {
  NameSet out;
  for (std::string_view tag : key_tags) {
    // "binding,omitempty" yields "binding"; a tag without a comma is taken whole, since find
    // returns npos.
    std::string_view name = tag.substr(0, tag.find(','));
    if (name.empty() || name == "-") continue;
    // The name is copied, so the set does not depend on the lifetime of the tags.
    out.emplace(name);
  }
  return out;
}

const NameSet* OperationArguments(std::string_view operation) {
  const auto& ops = Get().operations;
  auto it = ops.find(operation);
  // The pointer leads into the static tables: it stays valid while the program runs, and the
  // caller must not free it.
  return it == ops.end() ? nullptr : &it->second;
}

bool IsOperation(std::string_view operation) { return OperationArguments(operation) != nullptr; }

bool TakesArgument(std::string_view operation, std::string_view argument) {
  const NameSet* args = OperationArguments(operation);
  return args != nullptr && args->contains(argument);
}

bool IsArgumentName(std::string_view name) { return Get().arguments.contains(name); }
const NameSet& ArgumentNames() { return Get().arguments; }

bool IsDataBearingField(std::string_view field) { return Get().data_bearing.contains(field); }

std::optional<std::string_view> NonEditableReason(std::string_view field) {
  const auto& m = Get().non_editable;
  auto it = m.find(field);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

bool IsBlockField(std::string_view name) { return Get().block_fields.contains(name); }
bool IsItemField(std::string_view name) { return Get().item_fields.contains(name); }
bool IsSeriesField(std::string_view name) { return Get().series_fields.contains(name); }

}  // namespace tessaron::dashboards::viewedit
