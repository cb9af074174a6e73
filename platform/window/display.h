// How the GTK kind opens its display.
#pragma once

namespace tessaron::window {

// Called by the program's entry before any other thread starts (it sets an environment
// variable): the GTK kind then opens the display without GDK's GL set-up, which the window never
// uses, since its web view paints without hardware acceleration. On X that set-up loads and
// starts the GL driver, tens of milliseconds before the window can appear. A GDK_GL the user set
// is left as it is; once the display is open the setting goes back to GDK's default, so the
// processes the program starts see none of it.
void OpenDisplayWithoutGL();

}  // namespace tessaron::window
