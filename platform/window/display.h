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

// Called with it, before any other thread starts: the page's scripts run on JavaScriptCore's
// interpreter and baseline compiler only (JSC_useDFGJIT and JSC_useFTLJIT false in the
// environment the web process starts with). The optimising compilers pay off for long
// computations; the page's scripts are short handlers over the interface, and with those
// compilers the web process held about 6 MB more over a session of searches (their code and
// what they compile). Once the page has loaded the settings go back to JavaScriptCore's
// defaults, so a browser or viewer the program opens runs as it always does. A JSC_ setting the
// user made is left as it is.
void RunPageScriptsWithoutOptimisingCompilers();

}  // namespace tessaron::window
