// The per-kind side of the shell behind WindowContext: the GTK window or the headless recorder.
// Internal to this package. Every method may be called from any thread.
#pragma once

#include <string_view>

#include "platform/window/window.h"

namespace tessaron::window {

enum class DialogKind { kOpenFile, kOpenFolder, kSaveFile };

class Host {
 public:
  virtual ~Host() = default;
  virtual void Emit(std::string_view name, const core::Json& payload) = 0;
  virtual core::Error OpenURL(std::string_view url) = 0;
  // "show-application", "unminimise" or "show".
  virtual void WindowAction(std::string_view action) = 0;
  // rgba has been checked to hold size x size pixels.
  virtual core::Error SetIcon(int size, std::string rgba) = 0;
  virtual core::Result<std::string> Dialog(const core::Context& ctx, DialogKind kind,
                                           const DialogOptions& options) = 0;
};

// Accepts only URLs a browser should open: http, https and mailto, with no control characters
// and not starting with "-" (xdg-open would read that as an option).
core::Error CheckBrowserURL(std::string_view url);
// Starts xdg-open for an accepted URL, without a shell and without waiting for it.
core::Error SpawnXdgOpen(std::string_view url);

}  // namespace tessaron::window
