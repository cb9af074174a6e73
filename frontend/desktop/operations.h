// The registry of App's exported operations: the one place that lists what the page can call.
// Each operation takes the page's JSON arguments (a list) and answers JSON or an error text.
#pragma once

#include <string>

#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/app.h"
#include "platform/window/window.h"

namespace tessaron::desktop {

// Binds every exported operation of app. app must outlive the bindings' use.
void registerOperations(App& app, window::Bindings& bindings);

// Argument readers for operations: the i-th argument as the type asked, with the error the page
// shows when it is missing or of another type.
core::Result<std::string> stringArg(const core::Json& args, size_t i);
core::Result<int64_t> intArg(const core::Json& args, size_t i);
core::Result<bool> boolArg(const core::Json& args, size_t i);
core::Result<core::Json> objectArg(const core::Json& args, size_t i);

}  // namespace tessaron::desktop
