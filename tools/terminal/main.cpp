// tessaron-terminal-ledger: opens a terminal account folder as the session manager does and
// prints what its ledger holds, for checks by hand and for scripts.
//
//   tessaron-terminal-ledger DIR [--expect ID]
//       Opens the ledger of DIR (a relative path is taken from the working folder) with ID as
//       the expected ledger identifier (none without --expect): the folder is locked while it
//       runs, an older journal is carried over and a new folder gets a new ledger, exactly as at
//       the program's start. Prints one JSON object: "ledger_id", "migration" ("fresh" or
//       "legacy") and "owners", each owner with its sessions, newest first, as stored (a
//       session the program left active still reads as it was left).
//
// Exit status: 0 printed, 1 the folder was refused (its error on standard error), 2 bad usage.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "frontend/desktop/terminalconnector/internal.h"

namespace {

namespace tc = tessaron::terminalconnector;
namespace core = tessaron::core;

int Usage() {
  std::fputs("usage: tessaron-terminal-ledger DIR [--expect ID]\n", stderr);
  return 2;
}

int Refused(const core::Error& err) {
  std::fprintf(stderr, "tessaron-terminal-ledger: %s\n", err.text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, expect;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--expect" && i + 1 < argc) {
      expect = argv[++i];
    } else if (dir.empty() && !a.empty() && a[0] != '-') {
      dir = a;
    } else {
      return Usage();
    }
  }
  if (dir.empty()) return Usage();
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(dir, ec);
  if (ec) return Usage();

  const core::Context ctx;
  auto ledger = tc::openLedger(folder, {expect});
  if (!ledger.ok()) return Refused(ledger.error());
  tc::Ledger& l = **ledger;
  auto migration = tc::ledgerMeta(l, ctx, "migration");
  if (!migration.ok()) return Refused(migration.error());
  auto owners = tc::ledgerOwners(l, ctx);
  if (!owners.ok()) return Refused(owners.error());

  core::Json listed = core::Json::array();
  for (const tc::Scope& owner : *owners) {
    core::Json sessions = core::Json::array();
    std::string token;
    do {
      auto page = l.PageSessions(ctx, token, tc::kMaxPageSize, owner);
      if (!page.ok()) return Refused(page.error());
      for (const tc::Session& s : page->Sessions) sessions.push_back(tc::ToJson(s));
      token = page->NextPageToken;
    } while (!token.empty());
    listed.push_back(core::Json{{"owner", tc::ToJson(owner)}, {"sessions", sessions}});
  }
  core::Json out{{"ledger_id", l.ID()}, {"migration", *migration}, {"owners", listed}};
  std::printf("%s\n", core::WriteJsonOrNull(out).c_str());
  if (core::Error err = l.Close()) return Refused(err);
  return 0;
}
