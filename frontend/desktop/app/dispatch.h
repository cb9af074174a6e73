// The process entry: picks the role from the command line and runs it.
//
//   exactly "--tessaron-huddle-window"          → refused (this platform has no huddle window), 1
//   first argument an allowed extension origin  → native-messaging host, 0 or 1
//   first argument starting "chrome-extension://" → refused, 1
//   anything else                               → the desktop application
//
// Runs on the process's main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/desktop/app/app.h"
#include "platform/window/window.h"

namespace tessaron::desktop {

enum class Role { kHuddleRefusal, kNativeHost, kExtensionRefusal, kDesktop };

// The role for the arguments after the program path; *origin is set for the host role.
Role classifyArguments(const std::vector<std::string>& args, std::string* origin);

// The backend address the single-instance identifier names: TESSARON_API_ADDR trimmed, else the
// built-in address (the product's API host with port 443).
std::string builtinAPIAddress();
// Version-5 UUID (URL namespace) of "tessaron:" + channel + ":" + address, canonical text.
std::string singleInstanceID(std::string_view channel, std::string_view address);

// The window options of the desktop role with app's hooks, operations and lock. bindings and
// assets must outlive the shell.
window::Options desktopWindowOptions(App& app, const window::Bindings& bindings,
                                     const window::AssetTable& assets, std::string instanceID,
                                     std::vector<std::string> args);

// Keeps the allocator to two heaps (core::LimitAllocatorArenas). The desktop role calls it first,
// before the process has threads.
void limitAllocatorArenas();

// The whole process: returns the exit status.
int runMain(int argc, char** argv, const window::AssetTable& assets);

}  // namespace tessaron::desktop
