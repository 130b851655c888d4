// How the program names itself to the desktop: the application's name,
// which is also the class of its windows (X11's WM_CLASS, matched by the
// desktop entry's StartupWMClass), and the desktop entry it is started from,
// the installed `SOLVANE_APP_ID.desktop` (Wayland's app id), so that docks
// and task bars match its windows with the launcher.
#ifndef SOLVANE_APP_APP_IDENTITY_H_
#define SOLVANE_APP_APP_IDENTITY_H_

namespace solvane {

// Sets both; the desktop entry's name only where a QGuiApplication exists
// or is to come.
void NameApplication();

}  // namespace solvane

#endif  // SOLVANE_APP_APP_IDENTITY_H_
