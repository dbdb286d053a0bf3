#pragma once

// What the program sets on its application object before it builds anything else.

#include <QIcon>

class QApplication;
class QWidget;

// The program's icon at every size it is drawn in (window, task bar, switcher).
QIcon appIcon();

// Names the program (organisation, application, version; the application data folder follows
// from them) and ties its windows to its desktop entry; makes English (United States) the locale of
// every number, date and dialog whatever the system's language; sets the icon and the theme.
void setUpApplication(QApplication& app);

// Shrinks a window whose size is larger than its screen's free area (a laptop's 1366 × 768 with a
// panel) to that area, so no part of it starts off-screen; never below the window's minimum size.
void fitWindowToScreen(QWidget& window);
