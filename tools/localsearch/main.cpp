// tessaron-localsearch: drives a local search database from the command line, for checks by
// hand and for tests. Every command prints JSON on standard output.
//
//   tessaron-localsearch [--db PATH] [--tenant T] [--subject S] [--source ID] [--root DIR]
//                        CMD ...
//     stats                 the store's counters
//     mail FILE...          indexes each message of .eml and .mbox files; one line per message:
//                           {"file", "message", "result"} or {"file", "message", "error"}
//     tombstone SOURCE PATH...
//                           tombstones the source's documents at or below the paths
//     wipe                  erases the database and its companion files
//     explain QUERY [--person P]
//                           how the question is analysed: its tokens, whether it looks into the
//                           past, the years it names, and every match expression the full-text
//                           and entity channels could run for it (the targeted prefix form
//                           probes this database)
//     index ROOT...         one folder run over the roots: the run's report (exit 1 also when
//                           a folder could not be read; its documents are kept)
//     reindex PATH          re-indexes one file inside the --root folders (default: the
//                           file's own folder): {"reindexed": PATH} or {"error"}
//     wipe-subject SUBJECT  erases every database of the subject, open or not
//     query TEXT [--person P] [--from D] [--to D] [--types T,U] [--limit N] [--subject S]
//                           answers the question as the store's subject (or S) would be
//                           answered and prints the response; dates are RFC 3339 or YYYY-MM-DD
//                           (the day's start for --from, its last second for --to)
//     open --doc ID | --chunk ID [--window N --sheet S --rows A:B]
//                           a document or chunk with its context, as the store's subject
//     timeline ENTITY [--from D --to D --limit N]
//                           what the index holds about a person or name over time (dates in
//                           RFC 3339 or YYYY-MM-DD; a plain --to date includes its whole day)
//
// --db is required except for index and reindex, which without it use the default place of the
// identity given by --tenant and --subject, and wipe-subject, which opens no database. index and
// reindex write under the source "local_fs:default" unless --source names another.
//
// The exit status is 1 when any message or command failed, 2 for a usage error.
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/filepath.h"
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/localsearch/query_internal.h"
#include "tools/localsearch/open_commands.h"

namespace {

namespace ls = tessaron::localsearch;
namespace core = tessaron::core;

int usage() {
  std::cerr
      << "usage: tessaron-localsearch [--db PATH] [--tenant T] [--subject S] [--source ID] "
         "[--root DIR] (stats | mail FILE... | tombstone SOURCE PATH... | wipe | "
         "explain QUERY [--person P] | index ROOT... | reindex PATH | wipe-subject SUBJECT | "
         "query TEXT [--person P] [--from D] [--to D] [--types T,U] [--limit N] [--subject S] | "
         "open --doc ID|--chunk ID [--window N --sheet S --rows A:B] | "
         "timeline ENTITY [--from D --to D --limit N])\n";
  return 2;
}

void print(const core::Json& j) { std::cout << core::WriteJsonOrNull(j) << "\n"; }

core::Json errorJson(const core::Error& err) { return core::Json::object({{"error", err.text()}}); }

core::Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Error::New(core::Format("open %s: cannot read the file", path));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return core::Error::New(core::Format("read %s: read error", path));
  return data;
}

int indexMail(ls::Store& store, const std::string& source, const std::vector<std::string>& files) {
  auto ctx = core::Context::Background();
  int status = 0;
  for (const std::string& file : files) {
    auto abs = core::filepath::Abs(file);
    std::string path = abs.ok() ? *abs : file;
    core::Json line = core::Json::object({{"file", path}});
    auto bytes = readFile(file);
    if (!bytes.ok()) {
      line["error"] = bytes.error().text();
      print(line);
      status = 1;
      continue;
    }
    std::vector<ls::EmailInput> messages;
    if (core::ToLower(ls::fileExtension(file)) == ".mbox") {
      ls::MboxResult r = ls::ParseMboxBytes(*bytes);
      messages = std::move(r.messages);
      if (!r.err.ok()) {
        line["error"] = r.err.text();
        print(line);
        status = 1;
      }
    } else {
      auto r = ls::ParseEMLBytes(*bytes);
      if (!r.ok()) {
        line["error"] = r.error().text();
        print(line);
        status = 1;
        continue;
      }
      messages.push_back(std::move(*r));
    }
    for (size_t i = 0; i < messages.size(); ++i) {
      ls::EmailInput& m = messages[i];
      m.SourceID = source;
      m.FilePath = path;
      core::Json out = core::Json::object({{"file", path}, {"message", i}});
      auto r = store.IndexEmailWithAttachments(ctx, {}, nullptr, m);
      if (r.ok()) {
        out["result"] = ls::ToJson(*r);
      } else {
        out["error"] = r.error().text();
        status = 1;
      }
      print(out);
    }
  }
  return status;
}

core::Json exprJson(const ls::MatchExpr& e) {
  return core::Json::object({{"expr", e.expr}, {"identifier", e.identifier}});
}

int explain(ls::Store& store, const std::string& query, const std::string& person) {
  auto ctx = core::Context::Background();
  auto lease = store.state().lease(ctx);
  if (!lease.ok()) {
    print(errorJson(lease.error()));
    return 1;
  }
  ls::QueryRequest request;
  request.Query = query;
  request.Person = person;
  const std::vector<std::string> tokens = ls::extractSearchTokens(query, person);
  ls::HistoricalIntent intent = ls::detectHistoricalIntent(store.now(), request);
  core::Json tokenList = core::Json::array();
  for (const std::string& t : tokens) tokenList.push_back(t);
  core::Json years = core::Json::array();
  for (int y : intent.years) years.push_back(y);
  core::Json out = core::Json::object();
  out["query"] = query;
  out["person"] = person;
  out["tokens"] = std::move(tokenList);
  out["historical_mode"] = intent.historical;
  out["detected_years"] = std::move(years);
  out["chunks_fts"] = core::Json::object({
      {"selective", exprJson(ls::buildSelectiveChunksFTSExpr(tokens))},
      {"targeted_prefix_and", ls::buildTargetedPrefixANDExpr(ctx, lease->db(), tokens)},
      {"exact_or", ls::buildChunksFTSExactORExpr(tokens)},
      {"prefix_or", ls::buildChunksFTSMatchExpr(tokens)},
  });
  out["entities_fts"] = core::Json::object({
      {"selective", exprJson(ls::buildSelectiveTrigramExpr(tokens, person))},
      {"person", ls::buildPersonTrigramExpr(person)},
      {"whole_token", ls::buildWholeTokenTrigramExpr(tokens)},
      {"typo", ls::buildSelectiveTypoTrigramExpr(tokens, 8)},
  });
  print(out);
  return 0;
}

// RFC 3339, or a calendar day in UTC: its first second, or its last when endOfDay is set.
core::Result<core::Time> parseDate(const std::string& text, bool endOfDay) {
  if (text.size() == 10) {
    auto t = core::ParseRFC3339(text + "T00:00:00Z");
    if (!t.ok()) return core::Error::New(core::Format("bad date %q", text));
    return endOfDay ? *t + std::chrono::seconds(86399) : *t;
  }
  auto t = core::ParseRFC3339(text);
  if (!t.ok()) return core::Error::New(core::Format("bad date %q", text));
  return *t;
}

// The request of a query command's arguments (TEXT and its options).
core::Result<ls::QueryRequest> queryRequest(const std::vector<std::string>& rest,
                                            const std::string& subject) {
  ls::QueryRequest r;
  r.Query = rest[0];
  r.CallerSubjectID = subject;
  if ((rest.size() - 1) % 2 != 0) return core::Error::New("an option lacks its value");
  for (size_t k = 1; k + 1 < rest.size(); k += 2) {
    const std::string& name = rest[k];
    const std::string& value = rest[k + 1];
    if (name == "--person") {
      r.Person = value;
    } else if (name == "--from" || name == "--to") {
      auto t = parseDate(value, name == "--to");
      if (!t.ok()) return t.error();
      (name == "--from" ? r.DateFrom : r.DateTo) = *t;
    } else if (name == "--types") {
      for (std::string_view t : core::Split(value, ',')) r.SourceTypes.emplace_back(t);
    } else if (name == "--limit") {
      try {
        size_t used = 0;
        r.Limit = std::stoi(value, &used);
        if (used != value.size()) return core::Error::New("bad limit");
      } catch (...) {
        return core::Error::New("bad limit");
      }
    } else if (name == "--subject") {
      r.CallerSubjectID = value;
    } else {
      return core::Error::New(core::Format("unknown option %q", name));
    }
  }
  return r;
}

int indexRoots(std::unique_ptr<ls::Store> store, const std::string& source,
               const std::vector<std::string>& roots) {
  std::shared_ptr<ls::Store> shared(std::move(store));
  auto made = ls::NewIndexer({.Store = shared, .SourceID = source});
  if (!made.ok()) {
    print(errorJson(made.error()));
    return 1;
  }
  ls::IndexReport report;
  core::Error err = (*made)->IndexRoots(core::Context::Background(), roots, &report);
  core::Json out = ls::ToJson(report);
  if (err) out["error"] = err.text();
  print(out);
  core::Error closed = shared->Close();
  if (closed) print(errorJson(closed));
  return err || closed || report.UnreadableFolders > 0 ? 1 : 0;
}

int reindex(std::unique_ptr<ls::Store> store, const std::string& source,
            std::vector<std::string> roots, const std::string& file) {
  std::shared_ptr<ls::Store> shared(std::move(store));
  auto abs = core::filepath::Abs(file);
  std::string path = abs.ok() ? *abs : file;
  if (roots.empty()) roots.push_back(core::filepath::Dir(path));
  auto made = ls::NewIndexer({.Store = shared, .Roots = roots, .SourceID = source});
  core::Error err =
      made.ok() ? (*made)->IndexFile(core::Context::Background(), path) : made.error();
  print(err ? errorJson(err) : core::Json::object({{"reindexed", path}}));
  core::Error closed = shared->Close();
  if (closed) print(errorJson(closed));
  return err || closed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ls::StoreOptions options;
  std::string source;
  std::vector<std::string> roots;
  size_t i = 0;
  for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
    if (args[i] == "--db") {
      options.DBPath = args[i + 1];
    } else if (args[i] == "--tenant") {
      options.TenantID = args[i + 1];
    } else if (args[i] == "--subject") {
      options.SubjectID = args[i + 1];
    } else if (args[i] == "--source") {
      source = args[i + 1];
    } else if (args[i] == "--root") {
      roots.push_back(args[i + 1]);
    } else {
      return usage();
    }
  }
  if (i >= args.size()) return usage();
  const std::string cmd = args[i];
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  const bool folderCommand = cmd == "index" || cmd == "reindex";
  if (cmd == "wipe-subject") {
    if (rest.size() != 1) return usage();
    if (core::Error err = ls::EraseSubjectDatabases(rest[0])) {
      print(errorJson(err));
      return 1;
    }
    print(core::Json::object({{"wiped_subject", rest[0]}}));
    return 0;
  }
  if (options.DBPath.empty() && !folderCommand) return usage();
  if ((cmd == "index" && rest.empty()) || (cmd == "reindex" && rest.size() != 1)) return usage();
  if (source.empty() && !folderCommand) source = "local_mail";
  if ((cmd == "stats" || cmd == "wipe") != rest.empty()) return usage();
  if (cmd == "tombstone" && rest.size() < 2) return usage();
  std::string person;
  if (cmd == "explain") {
    if (rest.size() == 3 && rest[1] == "--person") {
      person = rest[2];
    } else if (rest.size() != 1) {
      return usage();
    }
  }
  if (ls::tool::isOpenCommand(cmd) && !ls::tool::parseOpenCommand(cmd, rest)) return usage();
  ls::QueryRequest request;
  if (cmd == "query") {
    if (rest.empty()) return usage();
    auto r = queryRequest(rest, options.SubjectID);
    if (!r.ok()) {
      std::cerr << r.error().text() << "\n";
      return usage();
    }
    request = std::move(*r);
  }
  if (cmd != "stats" && cmd != "wipe" && cmd != "mail" && cmd != "tombstone" && cmd != "explain" &&
      cmd != "query" && !folderCommand && !ls::tool::isOpenCommand(cmd)) {
    return usage();
  }

  auto ctx = core::Context::Background();
  auto store = ls::OpenStore(ctx, options);
  if (!store.ok()) {
    print(errorJson(store.error()));
    return 1;
  }
  if (cmd == "index") return indexRoots(std::move(*store), source, rest);
  if (cmd == "reindex") return reindex(std::move(*store), source, roots, rest[0]);
  int status = 0;
  if (cmd == "stats") {
    auto stats = (*store)->Stats(ctx);
    if (stats.ok()) {
      print(ls::ToJson(*stats));
    } else {
      print(errorJson(stats.error()));
      status = 1;
    }
  } else if (cmd == "mail") {
    status = indexMail(**store, source, rest);
  } else if (cmd == "explain") {
    status = explain(**store, rest[0], person);
  } else if (cmd == "query") {
    auto resp = (*store)->Query(ctx, request);
    if (resp.ok()) {
      print(ls::ToJson(*resp));
    } else {
      print(errorJson(resp.error()));
      status = 1;
    }
  } else if (ls::tool::isOpenCommand(cmd)) {
    status = ls::tool::runOpenCommand(**store, cmd, rest);
  } else if (cmd == "tombstone") {
    std::vector<std::string> paths(rest.begin() + 1, rest.end());
    auto n = (*store)->TombstonePathPrefixes(ctx, rest[0], paths);
    if (n.ok()) {
      print(core::Json::object({{"tombstoned", *n}}));
    } else {
      print(errorJson(n.error()));
      status = 1;
    }
  } else {
    std::string path = (*store)->DBPath();
    if (core::Error err = (*store)->WipeOnSignOut()) {
      print(errorJson(err));
      return 1;
    }
    print(core::Json::object({{"wiped", path}}));
    return 0;
  }
  if (core::Error err = (*store)->Close()) {
    print(errorJson(err));
    status = 1;
  }
  return status;
}
