// The registry of App's exported operations: what the page can call. Each operation takes the
// page's JSON arguments (a list) and answers JSON or an error text. Every operation bound here is
// also listed, with its argument and result shapes, in page_contract.json, from which the web
// interface's typed calls are generated; page_contract_test.cpp fails when the two differ.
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
