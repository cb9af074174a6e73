// Opening what an approved task left behind, from its notice: a feature worktree (a folder or a
// file under the private worktree root), a saved reply draft (under the approved-drafts folder),
// or an email link. Anything else is refused, so the page can never make this program open an
// arbitrary path or a web address through the desktop's default application.
//
//   opener::Opener opener;
//   core::Error err = PilotOpenResult(ctx, "/home/ann/.local/state/Tessaron/worktrees/x", opener);
#pragma once

#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "platform/opener/opener.h"

namespace tessaron::desktop {

// The sentence of every refusal: the target is none of the three kinds above, or a path whose
// links lead outside its folder.
extern const core::Error ErrPilotOpenRefused;

// Opens target through opener: a "mailto:" link (any case) as it is, or an absolute path whose
// canonical form (every link resolved) is a folder or a regular file inside the canonical
// worktree root (core::AppStateDir() / "worktrees") or the canonical approved-drafts folder
// (core::AppCacheDir() / "approved-drafts"). What is handed to the opener is the canonical path,
// the one that was checked.
core::Error PilotOpenResult(const core::Context& ctx, std::string_view target,
                            opener::Opener& opener);

}  // namespace tessaron::desktop
