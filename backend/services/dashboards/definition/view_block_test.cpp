/*
 * These tests pin how a block and its live-data binding are read from JSON, written back and
 * measured against the size limits. Text goes in through DecodeViewBinding or DecodeViewBlock, and
 * the record that comes out is checked directly or through ToJson. The limit tests build blocks in
 * memory instead and compare what Overflows returns.
 */
#include "backend/services/dashboards/definition/view_block.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tessaron::dashboards::definition {
namespace {

using Slots = std::map<std::string, std::string>;

// Each row decodes one binding text and compares the resulting slot map, so both spellings of
// `fields` are held to the same outcome.
TEST(ViewBinding, DecodesBothSlotSpellings) {
  struct Case {
    const char* json;
    Slots want;
  };
  // The first four rows expect the same empty map: once decoded, an absent, null, empty-list or
  // empty-object `fields` can't be told apart. Two pairs for "label" leave only the later path
  // "b", and a pair without "slot" is kept under the empty key instead of being refused.
  const Case kCases[] = {
      {R"({"dataset":"d"})", {}},
      {R"({"dataset":"d","fields":null})", {}},
      {R"({"dataset":"d","fields":[]})", {}},
      {R"({"dataset":"d","fields":{}})", {}},
      {R"({"dataset":"d","fields":{"label":"name","value":"total"}})",
       {{"label", "name"}, {"value", "total"}}},
      {R"({"dataset":"d","fields":[{"slot":"label","path":"a"},{"slot":"label","path":"b"}]})",
       {{"label", "b"}}},
      {R"({"dataset":"d","fields":[{"path":"x"}]})", {{"", "x"}}},
      {R"({"dataset":"d","fields":[{"slot":"v","path":"p","extra":1}],"other":true})",
       {{"v", "p"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    auto b = DecodeViewBinding(std::string_view(c.json));
    // ASSERT leaves the test at the first failed decode, because the checks below read through b
    // and need a value there.
    ASSERT_TRUE(b.ok()) << b.error().text();
    EXPECT_EQ(b->dataset, "d");
    EXPECT_EQ(b->fields, c.want);
  }
}

TEST(ViewBinding, Failures) {
  // The slot map's own failures carry the prefix and wrap the cause.
  for (const char* bad :
       {R"({"dataset":"d","fields":"label"})", R"({"fields":7})", R"({"fields":true})",
        R"({"fields":{"label":3}})", R"({"fields":{"label":{"p":"q"}}})", R"({"fields":[1]})",
        R"({"fields":[{"slot":2,"path":"x"}]})"}) {
    SCOPED_TRACE(bad);
    auto b = DecodeViewBinding(std::string_view(bad));
    ASSERT_FALSE(b.ok());
    EXPECT_TRUE(b.error().text().starts_with("binding fields: ")) << b.error().text();
    // The prefix must not hide the cause: a caller can still recognise the wrapped error as a JSON
    // type error.
    EXPECT_TRUE(core::Is(b.error(), core::ErrJsonType));
  }
  // Failures of the binding itself are the decoder's, without the prefix.
  for (const char* bad : {R"({"dataset":)", R"({"dataset":5})", R"({"columns":{}})", "[]"}) {
    // These cases mix cut-off JSON with wrong types, and "[]" is valid JSON but no object, so only
    // the missing prefix is checked and not one common error kind.
    SCOPED_TRACE(bad);
    auto b = DecodeViewBinding(std::string_view(bad));
    ASSERT_FALSE(b.ok());
    EXPECT_FALSE(b.error().text().starts_with("binding fields")) << b.error().text();
  }
}

TEST(ViewBinding, EncodesFieldsAsAnObject) {
  auto b = DecodeViewBinding(std::string_view(
      R"({"dataset":"deals","path":"rows","columns":[{"path":"name"},{"header":"Total","path":"t"}],)"
      R"("fields":[{"slot":"value","path":"t"},{"slot":"label","path":"name"}]})"));
  ASSERT_TRUE(b.ok());
  // The slots arrive as value, then label, but come out as label, then value, because the map is
  // ordered by key. The first column has no header, and that key is left out instead of being
  // written empty.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(*b)),
            R"({"dataset":"deals","path":"rows","columns":[{"path":"name"},)"
            R"({"header":"Total","path":"t"}],"fields":{"label":"name","value":"t"}})");
  // Unlike a block, a binding drops its empty path, columns and fields.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(ViewBinding{.dataset = "d"})), R"({"dataset":"d"})");
}

TEST(ViewBlock, RoundTripWithNestedBinding) {
  const char* text =
      R"({"id":"g","type":"grid","columns":2,"children":[)"
      R"({"id":"m","type":"metric","value":"42","binding":{"dataset":"s","fields":[{"slot":"value","path":"n"}]}},)"
      R"({"id":"t","type":"table","headers":["A"],"rows":[["1",null]],"series":[{"label":"x","value":1.5}],)"
      R"("items":[{"label":"l","status":"ok"}],"unknown":1}]})";
  auto block = DecodeViewBlock(std::string_view(text));
  ASSERT_TRUE(block.ok()) << block.error().text();
  ASSERT_EQ(block->children.size(), 2u);
  const ViewBlock& metric = block->children[0];
  ASSERT_TRUE(metric.binding.has_value());
  EXPECT_EQ(metric.binding->fields, (Slots{{"value", "n"}}));
  EXPECT_FALSE(block->children[1].binding.has_value());
  // A null cell decodes to an empty string and keeps its place, so the row still has two cells.
  EXPECT_EQ(block->children[1].rows, (std::vector<std::vector<std::string>>{{"1", ""}}));

  // Every key but binding is written even when empty; binding only when present.
  core::Json out = ToJson(block->children[1]);
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  std::vector<std::string> declared;
  for (std::string_view tag : ViewBlockKeyTags()) {
    // A tag without a comma makes find return npos, and substr then takes the whole tag.
    std::string name(tag.substr(0, tag.find(',')));
    if (name != "binding") declared.push_back(name);
  }
  // Both sides are vectors, so the order of the written keys must follow the declarations too, not
  // just the names.
  EXPECT_EQ(keys, declared);
  EXPECT_TRUE(ToJson(metric).contains("binding"));
  EXPECT_EQ(
      core::WriteJsonOrNull(ToJson(ViewBlock{.id = "e"})),
      R"({"id":"e","type":"","title":"","subtitle":"","text":"","label":"","value":"",)"
      R"("tone":"","columns":0,"items":[],"headers":[],"rows":[],"series":[],"children":[]})");

  ViewBlock again;
  // FromJson returns an error that tests true on failure, so false here means that the decoding
  // succeeded.
  ASSERT_FALSE(FromJson(ToJson(*block), &again));
  // ViewBlock declares no equality operator, so the two trees are compared in their JSON form.
  EXPECT_EQ(ToJson(again), ToJson(*block));

  // A bad binding inside a block fails the block with the binding's error.
  auto bad = DecodeViewBlock(std::string_view(R"({"binding":{"fields":"x"}})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().text().starts_with("binding fields: "));
  // A numeric string is not converted to a number, and each entry of `rows` must itself be a list.
  EXPECT_FALSE(DecodeViewBlock(std::string_view(R"({"columns":"2"})")).ok());
  EXPECT_FALSE(DecodeViewBlock(std::string_view(R"({"rows":["a"]})")).ok());
}

// Builds a block with the given counts; every row gets the same number of cells, so `cells` has no
// effect when `rows` is 0. Series, items and children are default-constructed, as only their
// number matters here.
ViewBlock Sized(size_t rows, size_t cells, size_t headers, size_t series, size_t items,
                size_t children) {
  ViewBlock b;
  b.rows.assign(rows, std::vector<std::string>(cells, "c"));
  b.headers.assign(headers, "h");
  b.series.resize(series);
  b.items.resize(items);
  b.children.resize(children);
  return b;
}

TEST(ViewBlock, Overflows) {
  struct Case {
    const char* name;
    ViewBlock block;
    std::vector<Overflow> want;
  };
  // Sizes equal to a limit expect no entry, and one above expects the measured size next to the
  // limit. The last case exceeds all five and so also fixes the order in which they are reported.
  const Case kCases[] = {
      {"empty", ViewBlock{}, {}},
      {"every limit exactly", Sized(50, 12, 12, 20, 40, 16), {}},
      {"51 rows", Sized(51, 1, 0, 0, 0, 0), {{"rows", 51, 50}}},
      {"a row of 13 cells",
       [] {
         // One row of 13 cells beside 3 headers: the wider of the two counts, so 13 is reported
         // against 12, while the single row stays far below 50.
         ViewBlock b = Sized(0, 0, 3, 0, 0, 0);
         b.rows = {std::vector<std::string>(13, "c")};
         return b;
       }(),
       {{"columns", 13, 12}}},
      {"13 headers", Sized(0, 0, 13, 0, 0, 0), {{"columns", 13, 12}}},
      {"every limit over",
       Sized(51, 13, 0, 21, 41, 17),
       {{"rows", 51, 50},
        {"columns", 13, 12},
        {"series", 21, 20},
        {"items", 41, 40},
        {"children", 17, 16}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Overflows(c.block), c.want);
  }
  // A child's own sizes are not the parent's.
  ViewBlock parent;
  parent.children.push_back(Sized(100, 20, 0, 0, 0, 0));
  EXPECT_EQ(Overflows(parent), std::vector<Overflow>{});
  // Asked directly, the child exceeds two limits, with 100 rows against 50 and 20 columns against
  // 12; the parent only counts it as one child of 16.
  EXPECT_EQ(Overflows(parent.children[0]).size(), 2u);
}

}  // namespace
}  // namespace tessaron::dashboards::definition
