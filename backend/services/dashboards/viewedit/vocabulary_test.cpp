/*
 * Tests the view-edit lookups in two groups: operations with their arguments, then the field sets
 * and the rules on editing fields. Expected names are spelled out here instead of being taken from
 * the tables, so a changed table shows up as a failure.
 */
#include "backend/services/dashboards/viewedit/vocabulary.h"

#include <gtest/gtest.h>

#include <array>

namespace tessaron::dashboards::viewedit {
namespace {

using Names = std::set<std::string, std::less<>>;

TEST(ViewEditVocabulary, Operations) {
  // Adding and moving share the four placement arguments and differ in one: add_block takes the
  // new block itself, move_block the id of an existing one.
  const Names placement = {"parent_id", "after_id", "before_id", "position"};
  Names add = placement, move = placement;
  add.insert("block");
  move.insert("block_id");
  // Whole sets are compared, so an extra argument fails the test just as a missing one does.
  EXPECT_EQ(*OperationArguments("add_block"), add);
  EXPECT_EQ(*OperationArguments("move_block"), move);
  EXPECT_EQ(*OperationArguments("remove_block"), Names{"block_id"});
  EXPECT_EQ(*OperationArguments("set_title"), Names{"new_title"});
  EXPECT_TRUE(TakesArgument("update_block", "fields"));
  EXPECT_TRUE(TakesArgument("update_view", "fields"));
  EXPECT_FALSE(TakesArgument("update_view", "block_id"));
  EXPECT_FALSE(IsOperation("delete_view"));
  EXPECT_FALSE(TakesArgument("delete_view", "block_id"));
  EXPECT_EQ(ArgumentNames(), (Names{"block", "parent_id", "after_id", "before_id", "position",
                                    "block_id", "fields", "new_title"}));
  EXPECT_FALSE(IsArgumentName("title"));
}

TEST(ViewEditVocabulary, Fields) {
  // "b,omitempty" is cut to "b", while "-", the empty tag and ",x", whose name is empty, are
  // dropped.
  const std::array<std::string_view, 5> tags = {"a", "b,omitempty", "-", "", ",x"};
  EXPECT_EQ(FieldNameSet(tags), (Names{"a", "b"}));
  for (const char* f : {"id", "children", "binding"}) {
    // A field that may not be edited is still a known block field; the two lookups answer separate
    // questions.
    EXPECT_TRUE(IsBlockField(f)) << f;
    ASSERT_TRUE(NonEditableReason(f).has_value()) << f;
  }
  EXPECT_EQ(*NonEditableReason("binding"), "bindings are not edited here");
  EXPECT_EQ(*NonEditableReason("id"),
            "a block's id stays, so its live binding stays; remove the block and add a new one");
  EXPECT_FALSE(NonEditableReason("title").has_value());

  EXPECT_TRUE(IsBlockField("value") && IsItemField("value") && IsSeriesField("value"));
  EXPECT_TRUE(IsDataBearingField("value"));
  EXPECT_TRUE(IsSeriesField("color"));
  EXPECT_FALSE(IsBlockField("color") || IsItemField("color"));
  for (const char* f : {"detail", "status"}) {
    EXPECT_TRUE(IsItemField(f));
    EXPECT_FALSE(IsBlockField(f) || IsSeriesField(f));
  }
  for (const char* f : {"items", "headers", "rows", "series"}) EXPECT_TRUE(IsDataBearingField(f));
  EXPECT_FALSE(IsDataBearingField("title"));
  int block_fields = 0;
  for (const char* f : {"id", "type", "title", "subtitle", "text", "label", "value", "tone",
                        "columns", "items", "headers", "rows", "series", "binding", "children"}) {
    // Each hit adds 1, so the total reaches 15 only if every listed name is in the set.
    block_fields += IsBlockField(f);
  }
  EXPECT_EQ(block_fields, 15);
}

}  // namespace
}  // namespace tessaron::dashboards::viewedit
