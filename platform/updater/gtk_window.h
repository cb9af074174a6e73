// The update window of the shared library: a GTK dialog on the program's interface thread
// (the default main context, which the window shell runs). Every method hands its work to that
// thread and returns at once.
#pragma once

#include <memory>

#include "platform/updater/engine.h"

namespace tessaron::updater {

std::unique_ptr<UpdateWindow> makeGtkUpdateWindow();

}  // namespace tessaron::updater
