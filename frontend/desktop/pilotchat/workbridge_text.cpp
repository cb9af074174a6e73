// The file-name token of a task id, which the drafts and receipts of the work bridge share.
#include <string>

#include "core/crypto.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/workbridge.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::pilotchat {

std::string taskFileToken(std::string_view taskID) {
  std::string_view id = core::TrimSpace(taskID);
  std::string token = synctext::sanitizeFileToken(id);
  if (token == id) return token;
  // Cleaning maps many ids to one token ("t/2" and "t:2" both to "t_2"); the raw id's hash keeps
  // them apart. The "." that joins it is never part of an unchanged id's token.
  return token + "." + core::Sha256Hex(id).substr(0, 16);
}

}  // namespace tessaron::pilotchat
