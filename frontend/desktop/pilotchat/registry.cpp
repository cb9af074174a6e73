// The catalogue of the pilot's local tools and its two renderings. Every call builds the
// definitions anew, so no caller can change what the next one gets.
#include <algorithm>
#include <utility>

#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {

namespace {

using core::Json;

// The other schema helpers build on this one. It yields {"type": type}, plus a description when
// one is given. The type text is stored unchecked, so it has to be a JSON Schema type name such as
// "string", "integer", "number" or "boolean"; a misspelling would pass straight through to both
// renderings.
Json prop(const char* type, const char* description = nullptr) {
  Json p = Json::object();
  p["type"] = type;
  // A null pointer means no description, and the key is then left out entirely. Without the test,
  // a string would be built from a null pointer, which is undefined behaviour. An empty text is
  // not null, so it would still add a description key.
  if (description) p["description"] = description;
  return p;
}

// A string property limited to a fixed set of values, which keep the order in which they are
// passed. For example, enumProp({"up", "down", "flat"}) gives {"type": "string", "enum": ["up",
// "down", "flat"]}. The vector is taken by value so that its strings can be moved into the JSON
// array.
Json enumProp(std::vector<std::string> values, const char* description = nullptr) {
  Json p = prop("string", description);
  p["enum"] = std::move(values);
  return p;
}

// Wraps an element schema into an array schema. Calls nest: arrayOf(arrayOf(prop("string"))) gives
// an array whose items are arrays of strings, the shape used for table_rows. A description passed
// here belongs to the array, not to its elements.
Json arrayOf(Json items, const char* description = nullptr) {
  Json p = prop("array", description);
  p["items"] = std::move(items);
  return p;
}

// Builds the object schema used both for a tool's whole argument set and for the structured items
// inside arrays. Names in required are not checked against properties, so a renamed property has
// to be changed in both lists. If a property name is given twice, the later schema replaces the
// earlier one.
Json object(std::vector<std::pair<const char*, Json>> properties,
            std::vector<std::string> required = {}) {
  Json o = Json::object();
  o["type"] = "object";
  Json props = Json::object();
  // The binding has to be a non-const reference: the schemas are then moved out of the by-value
  // vector, whereas a const binding would still compile but turn each move into a deep copy.
  for (auto& [name, schema] : properties) props[name] = std::move(schema);
  o["properties"] = std::move(props);
  // With nothing required, the key is omitted instead of being written as an empty array, which
  // older JSON Schema drafts reject. An object without the key accepts a call with no arguments,
  // so {} fits such a tool.
  if (!required.empty()) o["required"] = std::move(required);
  return o;
}

// These two texts are shared by search_workspace_history and check_entity_timeline, so both tools
// describe their date filters in the same words. The accepted formats are only described here; the
// schema type stays a plain string with no format or pattern.
constexpr char kDateFrom[] = "Optional start date filter (RFC3339 or YYYY-MM-DD).";
constexpr char kDateTo[] = "Optional end date filter (RFC3339 or YYYY-MM-DD).";

// Single source for the plain definitions and for both provider renderings, so a new tool needs
// just one more push_back here. Each entry holds a name, a description and a parameter schema, in
// that order, and the order of the entries carries through to every result. Limits and defaults
// quoted in descriptions are prose: the schemas hold no minimum, maximum or default keys, so a
// limit of 500 still fits an integer property described as 1-40.
std::vector<PilotToolDef> buildDefs() {
  std::vector<PilotToolDef> d;
  // Matches the number of entries pushed below, so the vector allocates once. It is a hint and not
  // a cap: a sixteenth entry would still work, at the cost of a reallocation that moves or copies
  // the earlier ones.
  d.reserve(15);
  d.push_back(
      {"search_local_files",
       "Search the user's local work folders (Downloads, Desktop, Documents, OneDrive and "
       "similar) for spreadsheets, PDFs, transcripts and documents.",
       object({{"query", prop("string",
                              "Filename or keyword query; empty string lists most "
                              "recent/relevant work files.")},
               {"limit", prop("integer", "Maximum files to return (1-40, default 15).")}})});
  // The file_path description names search_local_files as a source for its value. Such links
  // between tools are plain text inside descriptions, so renaming a tool means searching the other
  // descriptions for the old name as well.
  d.push_back(
      {"read_spreadsheet",
       "Read a local .xlsx/.xlsm/.csv/.tsv spreadsheet safely: sheet names, headers, KPIs, chart "
       "series and up to 60 real data rows.",
       object(
           {{"file_path",
             prop("string", "Full local file path (or exact filename from search_local_files).")},
            {"sheet_name", prop("string", "Optional sheet name hint.")},
            {"max_rows", prop("integer", "Max data rows to return (1-60, default 40).")}},
           {"file_path"})});
  // Nothing is required here, so a call with {} fits the schema. The statement that kind defaults
  // to all exists only in the description, which means whatever runs the tool has to supply that
  // value when the key is absent.
  d.push_back(
      {"get_workspace_signals",
       "Read the synced in-memory workspace intelligence: meeting transcripts and action items, "
       "filtered work emails, team chats and the onboarding DiscoveryBrief.",
       object({{"kind", enumProp({"all", "meetings", "emails", "chats", "brief"},
                                 "Which signal set to inspect (default: all).")},
               {"query", prop("string",
                              "Optional keyword filter across titles, senders, participants, "
                              "transcripts, or snippets.")}})});
  d.push_back(
      {"observe_browser_site",
       "Open (if needed) and read the live visible text, URL and interactive fields of any "
       "non-sensitive HTTPS work site through the connected Chrome/Edge extension, for example "
       "https://github.com, https://mail.google.com or https://app.fireflies.ai. "
       "Banking/password/auth sites are hard-blocked.",
       object({{"origin", prop("string",
                               "HTTPS origin, e.g. https://github.com, https://mail.google.com "
                               "or https://app.fireflies.ai.")},
               {"url", prop("string",
                            "Optional specific HTTPS URL on that origin, e.g. "
                            "https://github.com/org/repo/issues.")}},
              {"origin"})});
  // Only origin and text are required; the page, the target field and the submit choice may all be
  // missing from a call. The description directs the model to approve_and_run_chat_action as the
  // second step, so the two entries have to stay in agreement about staging and confirmation.
  d.push_back(
      {"browser_interact",
       "Stage a browser typing or form action on a connected HTTPS work site (e.g. GitHub, "
       "Linear) for quick IN-CHAT confirmation (NEVER Inbox). Once the user confirms in chat, "
       "call approve_and_run_chat_action to execute it live in Chrome/Edge.",
       object(
           {{"origin", prop("string", "HTTPS origin, e.g. https://github.com.")},
            {"url", prop("string", "Specific HTTPS page URL on that origin.")},
            {"field", prop("string", "Optional input field selector or name.")},
            {"label", prop("string", "Accessible label or placeholder of the field to type into.")},
            {"text", prop("string", "Exact text to type into the field.")},
            {"submit", prop("boolean", "Whether to submit after typing (default false).")},
            {"purpose",
             prop("string", "Short human explanation of what this browser action does.")}},
           {"origin", "text"})});
  {
    // Item schemas are built as named locals to keep the dashboard entry readable, and the
    // enclosing block ends their scope once they have been moved from. The kind list here lacks
    // "multi", which the dashboard's own source_kind has, since one binding describes one source.
    // Likewise refresh_mode lacks "snapshot". The lists are separate literals, so a new kind or
    // mode has to be added to each one it applies to.
    Json bindingItem =
        object({{"kind", enumProp({"excel", "github", "meeting", "email", "terminal", "custom"})},
                {"label", prop("string")},
                {"locator", prop("string")},
                {"refresh_mode", enumProp({"deterministic_local", "llm_extract_on_change"})}},
               {"kind", "label"});
    // A callout needs a title and a body, while id is optional. That fits the replace_callouts
    // text, which speaks of merging by id or title: a callout sent without an id still carries a
    // title to match on.
    Json calloutItem =
        object({{"id", prop("string")},
                {"title", prop("string")},
                {"body", prop("string")},
                {"tone", enumProp({"teal", "positive", "warning", "danger", "neutral"})},
                {"source", prop("string")}},
               {"title", "body"});
    // Both value and delta are strings, not numbers, so a KPI can carry formatted text such as
    // "12.4%" or "$3M". The required label is also what the replace_kpis description names as the
    // merge key.
    Json kpiItem = object({{"label", prop("string")},
                           {"value", prop("string")},
                           {"delta", prop("string")},
                           {"trend", enumProp({"up", "down", "flat"})},
                           {"source", prop("string")},
                           {"sheet", prop("string")},
                           {"cell_ref", prop("string")},
                           {"formula_hint", prop("string")}},
                          {"label", "value"});
    // Categories and values are two parallel arrays, the first of strings and the second of
    // numbers. The schema cannot express that their lengths must match, so three categories with
    // two values would still fit it. The required title is the key that the replace_series
    // description names for merging.
    Json seriesItem = object({{"title", prop("string")},
                              {"categories", arrayOf(prop("string"))},
                              {"values", arrayOf(prop("number"))},
                              {"category_label", prop("string")},
                              {"value_label", prop("string")},
                              {"source_range", prop("string")}},
                             {"title", "categories", "values"});
    // Only title is required, even for an edit that passes dashboard_id, so an edit call has to
    // send a title too. Each item schema is moved into its array and used once; using bindingItem
    // or the others again after this statement would read a moved-from value.
    d.push_back(
        {"create_or_edit_dashboard",
         "Create or iteratively edit a file-agnostic desktop dashboard (backed by a watched local "
         ".xlsx/.csv file, GitHub, meetings, email, terminal output, multiple sources or custom "
         "prompts) and open or refresh it on screen immediately. Passing dashboard_id (or a "
         "matching title or file path) merges edits onto an existing dashboard without wiping "
         "untouched KPIs, charts, callouts or table sections. Source files are never mutated.",
         object(
             {{"dashboard_id",
               prop("string",
                    "Optional existing dashboard id (e.g. dash_...) to edit iteratively while "
                    "preserving untouched sections.")},
              {"title", prop("string", "Clean human dashboard title.")},
              {"subtitle", prop("string", "Optional concise subtitle or filter description.")},
              {"file_path",
               prop("string",
                    "Optional local .xlsx/.xlsm/.csv/.tsv path to watch live for Excel "
                    "saves.")},
              {"source_kind",
               enumProp({"excel", "github", "meeting", "email", "terminal", "multi", "custom"},
                        "Primary provenance kind (auto-derived if omitted).")},
              {"source_label", prop("string",
                                    "Human source provenance label, e.g. Q3 Forecast.xlsx or "
                                    "GitHub + Meetings.")},
              {"sources",
               arrayOf(prop("string"), "Grounded source citations shown in the dashboard header.")},
              {"refresh_mode",
               enumProp({"deterministic_local", "llm_extract_on_change", "snapshot"},
                        "Optional refresh mode (deterministic_local for watched spreadsheets, "
                        "llm_extract_on_change, or snapshot).")},
              {"source_bindings",
               arrayOf(std::move(bindingItem),
                       "Optional structured source bindings describing where dashboard data "
                       "comes from and how it refreshes.")},
              {"callouts", arrayOf(std::move(calloutItem),
                                   "Executive takeaways, risks, or next decisions grounded in "
                                   "verified sources.")},
              {"kpis", arrayOf(std::move(kpiItem))},
              {"series", arrayOf(std::move(seriesItem))},
              {"table_headers", arrayOf(prop("string"))},
              {"table_rows", arrayOf(arrayOf(prop("string")))},
              {"table_sheet", prop("string", "Optional table label or sheet name.")},
              {"replace_kpis", prop("boolean",
                                    "When editing, true replaces existing KPIs instead "
                                    "of merging by label.")},
              {"replace_series", prop("boolean",
                                      "When editing, true replaces existing chart series instead "
                                      "of merging by title.")},
              {"append_series", prop("boolean",
                                     "When editing, explicitly preserves existing series and "
                                     "appends/updates new series.")},
              {"replace_callouts", prop("boolean",
                                        "When editing, true replaces existing callouts instead of "
                                        "merging by id/title.")}},
             {"title"})});
  }
  d.push_back(
      {"run_local_command",
       "Run a local terminal command directly without shell injection. Safe read-only commands "
       "(git status/log/diff/branch, gh issue/pr/repo list/view, gh auth status, python3 -c "
       "read-only analysis, ls, rg, grep, cat, wc, jq, find) execute immediately in authorized "
       "folders OR discovered local git repos. Mutating internal commands (e.g. gh issue create, "
       "gh pr create, git checkout -b, git commit, git push to a feature/staging branch) are "
       "staged for quick IN-CHAT approval (NEVER Inbox) \u2014 ask the user in chat and run "
       "approve_and_run_chat_action once confirmed. Secret paths and pushing to main/--force are "
       "hard-blocked.",
       object({{"command", prop("string",
                                "Direct command line without shell operators (e.g. 'gh issue "
                                "list', 'gh issue create --title \"...\" --body \"...\"', 'git "
                                "status').")},
               {"cwd", prop("string",
                            "Optional working directory path or discovered local repo name (e.g. "
                            "'tessaronapp').")},
               {"purpose", prop("string", "Short explanation of why this command is needed.")}},
              {"command"})});
  // Second half of the two-step flow that browser_interact, run_local_command and
  // propose_meeting_tickets describe: they stage an action, and this tool takes the resulting
  // action_id. Their descriptions spell out this tool's name, so a rename here has to be repeated
  // in all three. The payload_hash is optional in the schema, so a call may carry the id alone.
  d.push_back(
      {"approve_and_run_chat_action",
       "Execute a previously staged IN-CHAT internal action (terminal gh/git command or "
       "browser_interact action) AFTER the user explicitly confirms in chat. Bound to the "
       "immutable staged action ID and SHA-256 payload hash; cannot self-approve on the same "
       "turn.",
       object({{"action_id", prop("string",
                                  "Exact pending action_id staged in this conversation (e.g. "
                                  "'act-12').")},
               {"payload_hash",
                prop("string", "Optional SHA-256 payload_hash returned when staging the action.")}},
              {"action_id"})});
  // The description draws the line between this tool and the in-chat approval tools: messages to
  // other people go to the Inbox, while terminal commands, GitHub issues and browser actions do
  // not. The staging tools state the same split from their side, so a change to the rule has to be
  // made in each description.
  d.push_back(
      {"queue_draft_task",
       "Queue a ready-to-approve outbound message to other people (email to a coworker, client "
       "or vendor; a Slack or Teams message to others) into the Inbox for sign-off. For emails, "
       "pass intent and destination (optionally cc, thread_subject, stakes) to run the isolated "
       "email draft composer in the sender's voice, or a ready-to-review content body. Never use "
       "it for internal terminal commands, GitHub issues or pull requests, or browser actions: "
       "those are approved inline in chat.",
       object({{"title", prop("string", "Clear outbound draft subject or task title.")},
               {"destination",
                prop("string", "Intended external/coworker recipient email(s) or channel.")},
               {"cc", prop("string", "Optional comma-separated CC email addresses.")},
               {"content", prop("string",
                                "Full ready-to-review outbound draft message (or drafting brief "
                                "when intent is omitted).")},
               {"intent", prop("string",
                               "Optional concise goal/instruction for the isolated email draft "
                               "composer.")},
               {"thread_subject",
                prop("string", "Optional existing email thread subject being replied to.")},
               {"source_provider", prop("string",
                                        "Optional source provider (e.g. 'gmail', 'outlook', "
                                        "'slack', 'teams').")},
               {"stakes", enumProp({"operational", "high_stakes", "cold_outreach"},
                                   "Optional speech-act stakes class for the email draft.")}},
              {"title", "content"})});
  // No argument is required, because a call may resolve a slot, add rules, or do both. A single
  // rule goes in rule and several go in the rules array; the schema allows both in one call.
  d.push_back(
      {"mend_workflow",
       "Mend a Mendable Workflow by resolving one of its open slots (e.g. target repository, "
       "staging branch, approval boundary, rule threshold) and/or locking in one or more "
       "explicit standing rules. Emits live work:changed update.",
       object({{"workflow_id", prop("string",
                                    "Workflow ID or title to mend (or empty to mend the first "
                                    "matching workflow with open slots).")},
               {"slot_id", prop("string",
                                "Open slot ID to resolve (e.g. slot-repo-target, "
                                "slot-staging-branch, slot-approval-boundary).")},
               {"value", prop("string", "Resolved value chosen by the user.")},
               {"rule", prop("string", "Optional standing rule to append to known.rules.")},
               {"rules", arrayOf(prop("string"),
                                 "Optional list of explicit user standing rules to lock in at "
                                 "once.")},
               {"note", prop("string", "Short mend note summarizing what changed.")}})});
  {
    // A ticket needs just title and scope, so one without a meeting quote or acceptance criteria
    // still fits. The tickets array that uses this schema is itself optional, and each supplied
    // ticket is held to these two required keys.
    Json ticketItem = object({{"title", prop("string")},
                              {"meeting_title", prop("string")},
                              {"meeting_quote", prop("string")},
                              {"scope", prop("string")},
                              {"acceptance_criteria", arrayOf(prop("string"))}},
                             {"title", "scope"});
    d.push_back(
        {"propose_meeting_tickets",
         "Read synced meeting transcripts and discovered local git repositories, extract "
         "concrete codebase tickets and stage ready-to-run gh issue create commands for quick "
         "in-chat approval (never the Inbox). After the user confirms, call "
         "approve_and_run_chat_action to create the real GitHub issues.",
         object(
             {{"meeting_query",
               prop("string", "Optional substring filter matching meeting title or transcript.")},
              {"target_repo", prop("string", "Optional target local git repo name.")},
              {"staging_branch", prop("string",
                                      "Optional staging branch name (defaults to repo's "
                                      "staging branch or 'staging'; main is always "
                                      "protected).")},
              {"tickets", arrayOf(std::move(ticketItem),
                                  "Optional structured tickets extracted from the meeting; if "
                                  "omitted, extracts directly from matching synced "
                                  "meetings.")}})});
  }
  d.push_back(
      {"inspect_local_repo",
       "Inspect a discovered local git repository safely (read-only, L1 secret-protected). An "
       "empty path or a directory path lists files; a relative source file path reads up to "
       "16KiB of line-numbered source code.",
       object({{"repo_name", prop("string",
                                  "Name of a discovered local repository (e.g. from Company "
                                  "Harness).")},
               {"path", prop("string",
                             "Optional relative directory or source file path inside the repo "
                             "(empty lists repo root).")},
               {"max_lines",
                prop("integer", "Optional maximum lines to read (default 200, max 300).")}},
              {"repo_name"})});
  // The source_types elements are plain strings, with the known kinds given only as examples in
  // the description. Unlike an enumProp, this lets a call name a kind that is not listed there.
  d.push_back(
      {"search_workspace_history",
       "Read-only Deep Recall search across multi-year local indexed workspace history (emails, "
       "PDF and Excel attachments, spreadsheets, documents, meeting transcripts and team chats) "
       "with historical intent detection, optional federated cloud merge and clickable verbatim "
       "receipts.",
       object({{"query", prop("string",
                              "Keywords, an exact PO/invoice/order id, a topic, or historical "
                              "phrasing (e.g. PO 4471 8 years ago).")},
               {"person", prop("string", "Optional person name or email to filter/boost.")},
               {"date_from", prop("string", kDateFrom)},
               {"date_to", prop("string", kDateTo)},
               {"source_types", arrayOf(prop("string"),
                                        "Optional source kinds to filter (e.g. email, attachment, "
                                        "spreadsheet, pdf, document, transcript, chat).")},
               {"include_attachments",
                prop("boolean", "Whether to include email attachments (default true).")},
               {"historical_mode", prop("boolean",
                                        "Optional explicit override to suppress recency bias for "
                                        "multi-year archive lookups.")},
               {"limit", prop("integer", "Maximum ranked hits to return (1-100, default 10).")}})});
  // Its doc_id and chunk_id values come from search_workspace_history results, so the two tools
  // are meant to be called in that order. The row arguments are described as 1-based, so the first
  // row of a sheet is 1 and not 0.
  d.push_back(
      {"open_search_receipt",
       "Read-only lookup of ACL-verified surrounding verbatim context for a "
       "search_workspace_history receipt (the parent email and attachment page, a spreadsheet "
       "cell range, or a +/-60 second window of a meeting transcript).",
       object(
           {{"doc_id",
             prop("string", "Document ID from a search_workspace_history hit or receipt.")},
            {"chunk_id", prop("string",
                              "Optional focal chunk ID from a search_workspace_history hit or "
                              "receipt.")},
            {"sheet", prop("string",
                           "Optional spreadsheet sheet name when inspecting a spreadsheet range.")},
            {"start_row",
             prop("integer", "Optional 1-based start row for spreadsheet range inspection.")},
            {"end_row",
             prop("integer", "Optional 1-based end row for spreadsheet range inspection.")},
            {"context_window", prop("integer",
                                    "Optional number of neighboring chunks to include before and "
                                    "after the focal chunk.")},
            {"clicked_rank", prop("integer", "Optional 1-based rank of the opened hit.")}})});
  d.push_back(
      {"check_entity_timeline",
       "Read-only chronological timeline lookup returning first_seen, last_seen, "
       "activity_drop_off, monthly mention counts and verified dated milestones with clickable "
       "receipts for a person, vendor, customer or project.",
       object({{"entity",
                prop("string", "Person name, email, vendor, or entity to trace chronologically.")},
               {"date_from", prop("string", kDateFrom)},
               {"date_to", prop("string", kDateTo)},
               {"limit", prop("integer", "Maximum milestones to return (default 20).")}},
              {"entity"})});
  return d;
}

}  // namespace

// Rebuilds a JSON value with the keys of every nested object inserted in ascending order, leaving
// the input untouched. An object schema made as type, properties, required comes out as
// properties, required, type. This gives stable output even if the Json type keeps insertion
// order. Keys compare byte by byte, so uppercase letters sort before lowercase ones.
Json sortedKeys(const Json& value) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    // Recursion into each member is what sorts the deeper levels. It also reorders the argument
    // names under properties, so the order in which buildDefs lists them does not survive into the
    // renderings. The lookup uses at because value is const.
    for (const std::string& k : keys) out[k] = sortedKeys(value.at(k));
    return out;
  }
  // Elements keep their positions, since array order is part of the data: a required list of
  // origin, text stays in that order. Only objects found inside the elements are reordered.
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& v : value) out.push_back(sortedKeys(v));
    return out;
  }
  // Strings, numbers, booleans and null have no keys to sort, so they end the recursion and are
  // returned as copies.
  return value;
}

// Returns the full catalogue with no policy filter and with schema keys as built, not passed
// through sortedKeys. A caller that has to respect a policy must filter by name itself or use one
// of the two renderings below.
std::vector<PilotToolDef> pilotToolDefs() { return buildDefs(); }

// Renders each allowed tool in the OpenAI shape, where name, description and parameters sit inside
// a nested function object beside "type": "function". Tools keep the catalogue order, and if the
// policy disables all of them the result is an empty vector.
std::vector<Json> pilotOpenAIToolSchemasForPolicy(chatdojo::Policy policy) {
  std::vector<Json> out;
  // The temporary vector lives until the loop ends, so the references stay valid, and because
  // nobody else holds it the description and parameters can be moved out instead of copied.
  for (PilotToolDef& def : buildDefs()) {
    // Matching is by the same name that goes into the schema, so renaming a tool in buildDefs also
    // changes what a policy entry has to say to disable it. Testing first avoids rendering a tool
    // that would be dropped.
    if (policy.IsToolDisabled(def.name)) continue;
    Json fn = Json::object();
    fn["name"] = def.name;
    fn["description"] = std::move(def.description);
    fn["parameters"] = std::move(def.parameters);
    Json tool = Json::object();
    tool["type"] = "function";
    tool["function"] = std::move(fn);
    // Sorting comes last, on the finished wrapper, so the outer keys are ordered too: function
    // ahead of type, and within function the order description, name, parameters.
    out.push_back(sortedKeys(tool));
  }
  return out;
}

// Same filter and order as the OpenAI rendering, but the Anthropic shape is flat: there is no
// function wrapper, and the argument schema is stored under input_schema instead of parameters.
// After sorting, the keys read description, input_schema, name. The policy test is written out in
// both functions, so a change to the filtering has to be made twice to keep the two providers
// offering the same tools.
std::vector<Json> pilotAnthropicToolSchemasForPolicy(chatdojo::Policy policy) {
  std::vector<Json> out;
  for (PilotToolDef& def : buildDefs()) {
    if (policy.IsToolDisabled(def.name)) continue;
    Json tool = Json::object();
    tool["name"] = def.name;
    tool["description"] = std::move(def.description);
    tool["input_schema"] = std::move(def.parameters);
    out.push_back(sortedKeys(tool));
  }
  return out;
}

}  // namespace tessaron::pilotchat
