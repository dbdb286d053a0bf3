#pragma once

// The look of the program: the Fusion style with a blue-grey palette, and grid lines that a
// table can colour through its "gridColor" property.

#include <QProxyStyle>

class QApplication;

class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    AppStyle();
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

// Installs the style, palette and font of the program on the application (once).
void applyAppTheme(QApplication& app);
