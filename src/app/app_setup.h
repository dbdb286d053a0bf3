#pragma once

// What the program sets on its application object before it builds anything else.

#include <QIcon>

class QApplication;

// The program's icon at every size it is drawn in (window, task bar, switcher).
QIcon appIcon();

// Names the program (organisation, application, version; the application data folder follows
// from them) and ties its windows to its desktop entry; makes English (United States) the locale of
// every number, date and dialog whatever the system's language; sets the icon and the theme.
void setUpApplication(QApplication& app);
