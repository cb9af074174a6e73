#include <gtest/gtest.h>

#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {
namespace {

const std::vector<std::string> kOrder = {"search_local_files",       "read_spreadsheet",
                                         "get_workspace_signals",    "observe_browser_site",
                                         "browser_interact",         "create_or_edit_dashboard",
                                         "run_local_command",        "approve_and_run_chat_action",
                                         "queue_draft_task",         "mend_workflow",
                                         "propose_meeting_tickets",  "inspect_local_repo",
                                         "search_workspace_history", "open_search_receipt",
                                         "check_entity_timeline"};

std::vector<std::string> namesOf(const std::vector<core::Json>& tools, bool openAI) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(openAI ? t["function"]["name"] : t["name"]);
  return out;
}

TEST(PilotToolRegistry, OffersAllFifteenInOrderInBothForms) {
  std::vector<std::string> defs;
  for (const auto& d : pilotToolDefs()) {
    defs.push_back(d.name);
    EXPECT_FALSE(d.description.empty()) << d.name;
    EXPECT_EQ(d.parameters["type"], "object") << d.name;
    for (const auto& [key, prop] : d.parameters["properties"].items()) {
      EXPECT_TRUE(prop.contains("type")) << d.name << "." << key;
    }
  }
  EXPECT_EQ(defs, kOrder);
  auto openAI = pilotOpenAIToolSchemasForPolicy(chatdojo::DefaultPolicy());
  auto anthropic = pilotAnthropicToolSchemasForPolicy(chatdojo::DefaultPolicy());
  EXPECT_EQ(namesOf(openAI, true), kOrder);
  EXPECT_EQ(namesOf(anthropic, false), kOrder);
  EXPECT_EQ(openAI[0]["type"], "function");
  EXPECT_TRUE(openAI[0]["function"].contains("parameters"));
  EXPECT_TRUE(anthropic[0].contains("input_schema"));
  // Written with sorted keys.
  EXPECT_EQ(core::WriteJsonOrNull(openAI[1]).rfind(R"({"function":{"description":)", 0), 0u);
}

TEST(PilotToolRegistry, DisabledToolsAreLeftOut) {
  chatdojo::Policy p = chatdojo::DefaultPolicy();
  p.DisabledTools = {"  Run_Local_COMMAND ", "no_such_tool", ""};
  auto names = namesOf(pilotOpenAIToolSchemasForPolicy(p), true);
  EXPECT_EQ(names.size(), 14u);
  EXPECT_EQ(std::find(names.begin(), names.end(), "run_local_command"), names.end());
  EXPECT_EQ(namesOf(pilotAnthropicToolSchemasForPolicy(p), false), names);

  p.DisabledTools = kOrder;
  EXPECT_TRUE(pilotOpenAIToolSchemasForPolicy(p).empty());
  EXPECT_TRUE(pilotAnthropicToolSchemasForPolicy(p).empty());
}

TEST(PilotToolRegistry, RequiredKeysAndItemEnums) {
  std::map<std::string, core::Json> byName;
  for (auto& d : pilotToolDefs()) byName[d.name] = d.parameters;
  const std::map<std::string, std::vector<std::string>> required = {
      {"read_spreadsheet", {"file_path"}},        {"observe_browser_site", {"origin"}},
      {"browser_interact", {"origin", "text"}},   {"create_or_edit_dashboard", {"title"}},
      {"run_local_command", {"command"}},         {"approve_and_run_chat_action", {"action_id"}},
      {"queue_draft_task", {"title", "content"}}, {"inspect_local_repo", {"repo_name"}},
      {"check_entity_timeline", {"entity"}},
  };
  for (const auto& name : kOrder) {
    auto want = required.find(name);
    if (want == required.end()) {
      EXPECT_FALSE(byName[name].contains("required")) << name;
    } else {
      EXPECT_EQ(byName[name]["required"], want->second) << name;
    }
  }
  const core::Json& dash = byName["create_or_edit_dashboard"]["properties"];
  EXPECT_EQ(dash.size(), 19u);
  auto has = [](const core::Json& list, const char* v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  EXPECT_TRUE(has(dash["source_kind"]["enum"], "multi"));
  EXPECT_FALSE(has(dash["source_bindings"]["items"]["properties"]["kind"]["enum"], "multi"));
  EXPECT_TRUE(has(dash["refresh_mode"]["enum"], "snapshot"));
  EXPECT_FALSE(
      has(dash["source_bindings"]["items"]["properties"]["refresh_mode"]["enum"], "snapshot"));
  EXPECT_EQ(dash["source_bindings"]["items"]["required"],
            (std::vector<std::string>{"kind", "label"}));
  EXPECT_EQ(dash["series"]["items"]["required"],
            (std::vector<std::string>{"title", "categories", "values"}));
  EXPECT_EQ(dash["table_rows"]["items"]["items"]["type"], "string");
  EXPECT_EQ(byName["propose_meeting_tickets"]["properties"]["tickets"]["items"]["required"],
            (std::vector<std::string>{"title", "scope"}));
}

TEST(PilotToolRegistry, EveryCallGivesIndependentCopies) {
  auto first = pilotOpenAIToolSchemasForPolicy(chatdojo::DefaultPolicy());
  first[0]["function"]["parameters"]["properties"].clear();
  auto defs = pilotToolDefs();
  defs[0].parameters.clear();
  auto second = pilotOpenAIToolSchemasForPolicy(chatdojo::DefaultPolicy());
  EXPECT_EQ(second[0]["function"]["parameters"]["properties"].size(), 2u);
  EXPECT_EQ(pilotToolDefs()[0].parameters["type"], "object");
}

}  // namespace
}  // namespace tessaron::pilotchat
