// The text helpers of the work bridge that other packages share: the file-name token of a task
// id, which the drafts and receipts use, and the redundancy test of meeting-ticket texts.
#include <string>

#include "core/crypto.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/workbridge.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::pilotchat {
namespace {

std::string normaliseForRedundancy(std::string_view text) {
  std::string s = core::ToLower(core::TrimSpace(text));
  while (true) {
    std::string_view v = s;
    if (core::HasSuffix(v, "\u2026")) {
      s.resize(s.size() - 3);
    } else if (!s.empty() && std::string_view(".,;:!? ").find(s.back()) != std::string_view::npos) {
      s.pop_back();
    } else {
      break;
    }
  }
  std::string out;
  bool space = false;
  for (char c : s) {
    bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (ws) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

std::string taskFileToken(std::string_view taskID) {
  std::string_view id = core::TrimSpace(taskID);
  std::string token = synctext::sanitizeFileToken(id);
  if (token == id) return token;
  // Cleaning maps many ids to one token ("t/2" and "t:2" both to "t_2"); the raw id's hash keeps
  // them apart. The "." that joins it is never part of an unchanged id's token.
  return token + "." + core::Sha256Hex(id).substr(0, 16);
}

bool isRedundantTicketText(std::string_view a, std::string_view b) {
  std::string na = normaliseForRedundancy(a);
  std::string nb = normaliseForRedundancy(b);
  if (na.empty() || nb.empty()) return false;
  if (na == nb) return true;
  if (core::RuneCount(na) >= 24 && core::HasPrefix(nb, na)) return true;
  if (core::RuneCount(nb) >= 24 && core::HasPrefix(na, nb)) return true;
  return false;
}

}  // namespace tessaron::pilotchat
