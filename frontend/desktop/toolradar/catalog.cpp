// The catalogue of work tools and its lookup indexes.
#include <algorithm>
#include <string>
#include <utility>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/toolradar/internal.h"
#include "frontend/desktop/toolradar/toolradar.h"

namespace tessaron::toolradar {

namespace {

// Each row is filled by position: id, display name, category, app aliases, web domains, sender
// domains, mention terms, file extensions. The last five are all lists of strings, so the compiler
// does not notice two of them swapped; an empty V{} holds the place of a list with no entries. A
// name, domain or extension shared by two tools within one index would belong to the later row,
// because the index is written in row order.
std::vector<ToolDefinition> makeCatalog() {
  using V = std::vector<std::string>;
  return {
      {"excel", "Microsoft Excel", "spreadsheets", V{"microsoft excel", "excel"},
       V{"excel.office.com"}, V{}, V{"excel", "xlsx", "workbook"},
       V{".xlsx", ".xlsm", ".xlsb", ".xls"}},
      {"outlook", "Microsoft Outlook", "email", V{"microsoft outlook", "outlook", "olk"},
       V{"outlook.office.com", "outlook.live.com", "outlook.office365.com"}, V{}, V{"outlook"},
       V{}},
      {"slack", "Slack", "communication", V{"slack"}, V{"app.slack.com"}, V{"slack.com"},
       V{"slack"}, V{}},
      {"teams", "Microsoft Teams", "communication",
       V{"microsoft teams", "ms-teams", "teams", "msteams"},
       V{"teams.microsoft.com", "teams.live.com"}, V{}, V{"microsoft teams", "ms teams"}, V{}},
      {"zoom", "Zoom", "meetings", V{"zoom.us", "zoom", "zoom workplace", "cpthost"}, V{"zoom.us"},
       V{"zoom.us"}, V{"zoom"}, V{}},
      {"notion", "Notion", "docs", V{"notion"}, V{"notion.so", "notion.com"},
       V{"mail.notion.so", "makenotion.com"}, V{"notion"}, V{}},
      {"linear", "Linear", "project_management", V{"linear"}, V{"linear.app"}, V{"linear.app"},
       V{"linear"}, V{}},
      {"figma", "Figma", "design", V{"figma", "figma agent"}, V{"figma.com"}, V{"email.figma.com"},
       V{"figma"}, V{".fig"}},
      {"postman", "Postman", "engineering", V{"postman"}, V{"postman.com", "getpostman.com"},
       V{"email.postman.com"}, V{"postman"}, V{}},
      {"vscode", "VS Code", "engineering", V{"visual studio code", "code", "code helper", "vscode"},
       V{"vscode.dev"}, V{}, V{"vs code", "vscode", "visual studio code"}, V{}},
      {"quickbooks", "QuickBooks Desktop", "finance",
       V{"quickbooks", "quickbooks desktop", "qbw32", "qbw", "qbdbmgrn"},
       V{"quickbooks.intuit.com", "qbo.intuit.com"}, V{"intuit.com", "notification.intuit.com"},
       V{"quickbooks", "qbo"}, V{".qbw", ".qbb", ".qbm", ".iif"}},
      {"sap_gui", "SAP GUI", "erp",
       V{"sap gui", "sapgui", "saplogon", "saplogonpad", "sapgui for java"},
       V{"sap.com", "hana.ondemand.com"}, V{}, V{"sap gui", "sap s/4hana", "sap erp"}, V{}},
      {"hubspot", "HubSpot", "crm", V{"hubspot"}, V{"app.hubspot.com"},
       V{"hubspot.com", "hubspotemail.net"}, V{"hubspot"}, V{}},
      {"salesforce", "Salesforce", "crm", V{"salesforce"},
       V{"salesforce.com", "force.com", "lightning.force.com"}, V{"mail.salesforce.com"},
       V{"salesforce", "sfdc"}, V{}},
      {"jira", "Jira", "project_management", V{"jira"}, V{"atlassian.net", "jira.com"},
       V{"atlassian.com", "am.atlassian.com"}, V{"jira"}, V{}},
      {"github", "GitHub", "engineering", V{"github desktop", "github"}, V{"github.com"},
       V{"noreply.github.com"}, V{"github"}, V{}},
      {"fireflies", "Fireflies", "meetings", V{"fireflies"}, V{"app.fireflies.ai"},
       V{"fireflies.ai"}, V{"fireflies"}, V{}},
      {"asana", "Asana", "project_management", V{"asana"}, V{"app.asana.com"}, V{"asana.com"},
       V{"asana"}, V{}},
      {"snowflake", "Snowflake", "data", V{"snowflake", "snowsql"},
       V{"snowflakecomputing.com", "app.snowflake.com"}, V{"snowflake.com"}, V{"snowflake"}, V{}},
      {"bigquery", "BigQuery", "data", V{"bigquery"}, V{"console.cloud.google.com"}, V{},
       V{"bigquery"}, V{}},
      {"airtable", "Airtable", "data", V{"airtable"}, V{"airtable.com"}, V{"mail.airtable.com"},
       V{"airtable"}, V{}},
      {"stripe", "Stripe Dashboard", "finance", V{"stripe"}, V{"dashboard.stripe.com"},
       V{"stripe.com"}, V{"stripe"}, V{}},
      {"gusto", "Gusto", "hr_ops", V{"gusto"}, V{"app.gusto.com"}, V{"gusto.com"}, V{"gusto"}, V{}},
      {"netsuite", "NetSuite", "erp", V{"netsuite"}, V{"system.netsuite.com"}, V{"netsuite.com"},
       V{"netsuite"}, V{}},
      {"gmail", "Gmail", "email", V{"gmail", "mimestream"}, V{"mail.google.com"}, V{}, V{"gmail"},
       V{}},
      {"tableau", "Tableau", "data", V{"tableau", "tableau desktop"}, V{"online.tableau.com"},
       V{"tableau.com"}, V{"tableau"}, V{".twb", ".twbx"}},
      {"powerbi", "Power BI", "data", V{"power bi desktop", "pbidesktop"}, V{"app.powerbi.com"},
       V{}, V{"power bi", "powerbi"}, V{".pbix"}},
      {"zendesk", "Zendesk", "support", V{"zendesk"}, V{"zendesk.com"}, V{"support.zendesk.com"},
       V{"zendesk"}, V{}},
      {"gong", "Gong", "meetings", V{"gong"}, V{"app.gong.io"}, V{"gong.io"}, V{"gong"}, V{}},
      {"fathom", "Fathom", "meetings", V{"fathom"}, V{"fathom.video"}, V{"mail.fathom.video"},
       V{"fathom"}, V{}},
      {"otter", "Otter.ai", "meetings", V{"otter"}, V{"otter.ai"}, V{"mail.otter.ai"},
       V{"otter.ai"}, V{}},
      {"datadog", "Datadog", "engineering", V{"datadog"}, V{"app.datadoghq.com"},
       V{"datadoghq.com"}, V{"datadog"}, V{}},
      {"cursor", "Cursor", "engineering", V{"cursor"}, V{"cursor.com", "cursor.sh"}, V{},
       V{"cursor ide"}, V{}},
      {"docker", "Docker Desktop", "engineering", V{"docker", "docker desktop"},
       V{"hub.docker.com"}, V{}, V{"docker"}, V{}},
  };
}

// The index is built with this form and the lookups search with it, so both sides must keep using
// it: " GitHub.com " finds the entry "github.com".
std::string keyOf(std::string_view text) { return core::ToLower(core::TrimSpace(text)); }

}  // namespace

// Built once on first use and never changed afterwards. The index and mentionedTools hold pointers
// into this vector, so its elements must not move.
const std::vector<ToolDefinition>& ToolCatalog() {
  static const std::vector<ToolDefinition> catalog = makeCatalog();
  return catalog;
}

// Walks the catalogue once and fills one map for each kind of key, plus the mention patterns. The
// maps hold pointers to the catalogue's own entries, not copies.
CompiledCatalog buildCatalogIndex() {
  CompiledCatalog c;
  RE2::Options opts;
  opts.set_log_errors(false);
  // The set reads a whole transcript in one pass; its automaton needs more room than one
  // pattern's, and a text that still exhausts it falls back to the patterns one by one.
  RE2::Options setOpts = opts;
  setOpts.set_max_mem(64 << 20);
  c.mentionSet = std::make_unique<RE2::Set>(setOpts, RE2::UNANCHORED);
  for (const ToolDefinition& t : ToolCatalog()) {
    c.byID[t.ToolID] = &t;
    // Display names and ids count as app aliases too, so MatchAppName finds a tool by either even
    // when its alias list leaves them out.
    c.byAppAlias[keyOf(t.DisplayName)] = &t;
    c.byAppAlias[t.ToolID] = &t;
    for (const auto& a : t.AppAliases) c.byAppAlias[keyOf(a)] = &t;
    for (const auto& d : t.Domains) c.byDomain[keyOf(d)] = &t;
    // Kept apart from the web domains, so the same domain can stand in both lists, as "zoom.us"
    // does, and MatchDomain can try the web domains first.
    for (const auto& d : t.SenderDomains) c.bySenderDom[keyOf(d)] = &t;
    for (const auto& e : t.FileExtensions) c.byFileExt[keyOf(e)] = &t;
    // Without terms the group in the pattern would be empty and match between any two separators.
    // Skipping the tool for both the list and the set keeps their positions equal.
    if (t.MentionTerms.empty()) continue;
    std::vector<std::string> quoted;
    // Quoting makes the dot in "otter.ai" a plain dot instead of any character.
    for (const auto& term : t.MentionTerms) quoted.push_back(RE2::QuoteMeta(core::ToLower(term)));
    // A term counts only when the text begins or ends there or the neighbour is no letter a to z,
    // digit or underscore: "Slack," matches, "slacker" and "slack_bot" do not.
    std::string pattern = "(?i)(?:^|[^a-z0-9_])(" + core::Join(quoted, "|") + ")(?:$|[^a-z0-9_])";
    // Must be pushed in step with the Add below: the set reports matches by position, and
    // mentionedTools uses that position as an index into mentionRegex.
    c.mentionRegex.push_back({&t, std::make_unique<RE2>(pattern, opts)});
    (void)c.mentionSet->Add(pattern, nullptr);
  }
  // A set has to be compiled before it can match. If that fails it is dropped, and mentionedTools
  // goes straight to the single patterns.
  if (!c.mentionSet->Compile()) c.mentionSet.reset();
  return c;
}

// Building the index calls ToolCatalog, so the catalogue is finished first and destroyed after the
// index that points into it.
const CompiledCatalog& compiledToolCatalog() {
  static const CompiledCatalog compiled = buildCatalogIndex();
  return compiled;
}

// Returns each tool at most once, in catalogue order, however often the text names it. The deny
// list is not consulted here.
std::vector<const ToolDefinition*> mentionedTools(std::string_view text) {
  const CompiledCatalog& c = compiledToolCatalog();
  std::vector<const ToolDefinition*> out;
  if (c.mentionSet) {
    std::vector<int> hits;
    RE2::Set::ErrorInfo info{};
    if (c.mentionSet->Match(text, &hits, &info)) {
      // Sorted positions give catalogue order, the same order the loop over single patterns
      // yields.
      std::sort(hits.begin(), hits.end());
      for (int i : hits) out.push_back(c.mentionRegex[static_cast<size_t>(i)].def);
      return out;
    }
    // Match returns false both for no hit and for a failure. Only a clean no-hit ends here;
    // running out of memory goes on to the loop below.
    if (info.kind == RE2::Set::kNoError) return out;
  }
  for (const auto& m : c.mentionRegex) {
    if (RE2::PartialMatch(text, *m.re)) out.push_back(m.def);
  }
  return out;
}

namespace {

// std::less<> lets the map be searched with a string_view, without building a string for each
// lookup.
const ToolDefinition* find(const std::map<std::string, const ToolDefinition*, std::less<>>& m,
                           std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : it->second;
}

std::optional<ToolDefinition> some(const ToolDefinition* d) {
  if (d == nullptr) return std::nullopt;
  return *d;
}

}  // namespace

// Exact names only: an id first, then an alias, with no guessing from versions or longer names as
// in MatchAppName.
std::optional<ToolDefinition> LookupTool(std::string_view idOrName) {
  if (IsHardDenied(idOrName).denied) return std::nullopt;
  const CompiledCatalog& c = compiledToolCatalog();
  // Lower-casing comes first because trimAppSuffix compares endings exactly: "SLACK.EXE" becomes
  // "slack.exe" and then "slack".
  std::string key = trimAppSuffix(keyOf(idOrName));
  if (const ToolDefinition* d = find(c.byID, key)) return *d;
  return some(find(c.byAppAlias, key));
}

// Tries three steps from strict to loose: the whole name, the name without a trailing version, and
// an alias followed by more words. A denied name gives nothing, whatever the catalogue holds.
std::optional<ToolDefinition> MatchAppName(std::string_view name) {
  if (IsHardDenied(name).denied) return std::nullopt;
  const CompiledCatalog& c = compiledToolCatalog();
  std::string key = trimAppSuffix(keyOf(name));
  if (key.empty()) return std::nullopt;
  if (const ToolDefinition* d = find(c.byAppAlias, key)) return *d;
  // Drops any run of these characters from the end: "tableau v2024.1" loses "v2024.1" and the
  // blank and leaves "tableau", and "postman-11.2" leaves "postman".
  std::string_view stem = core::TrimRight(key, "0123456789 .-v");
  // A name made only of such characters leaves nothing to look up, and an unchanged one was
  // already tried above.
  if (!stem.empty() && stem != key) {
    if (const ToolDefinition* d = find(c.byAppAlias, stem)) return *d;
  }
  for (const auto& [alias, def] : c.byAppAlias) {
    // Aliases of four characters or fewer, such as "code" or "zoom", are too short to stand for a
    // longer name. The size check also keeps the index below inside the key.
    if (alias.size() > 4 && key.size() > alias.size() && core::HasPrefix(key, alias) &&
        key[alias.size()] == ' ') {
      // The blank after the alias keeps whole words: "notion beta" would match "notion",
      // "notionally" would not. Aliases are visited in sorted order and the first fit wins.
      return *def;
    }
  }
  return std::nullopt;
}

// The full host is tried before its registrable domain, because some entries name one host of a
// shared domain: "mail.google.com" is gmail, while "google.com" alone belongs to no tool.
std::optional<ToolDefinition> MatchDomain(std::string_view domainOrHost) {
  if (IsHardDeniedDomain(domainOrHost).denied) return std::nullopt;
  const CompiledCatalog& c = compiledToolCatalog();
  std::string key = keyOf(domainOrHost);
  if (key.empty()) return std::nullopt;
  if (const ToolDefinition* d = find(c.byDomain, key)) return *d;
  if (const ToolDefinition* d = find(c.bySenderDom, key)) return *d;
  // "acme.atlassian.net" is in neither map, but its registrable domain "atlassian.net" is a web
  // domain of jira. "bounce.stripe.com" becomes "stripe.com", which is found among the sender
  // domains.
  if (auto reg = stripHostToETLDPlusOne(key)) {
    if (const ToolDefinition* d = find(c.byDomain, *reg)) return *d;
    if (const ToolDefinition* d = find(c.bySenderDom, *reg)) return *d;
  }
  return std::nullopt;
}

}  // namespace tessaron::toolradar
