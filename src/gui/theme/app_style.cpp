/*
 * Sets the application's look: a proxy over Qt's Fusion style that overrides two style hints, and
 * a function that installs it together with a light palette.
 */
#include "gui/theme/app_style.h"

#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
    // Hidden input shows "•" on every platform (the platform themes differ: "●", "*").
    if (hint == SH_LineEdit_PasswordCharacter)
        return 0x2022;
    // A widget can choose its own grid colour through the dynamic property "gridColor". Style
    // hints are plain ints, so the colour travels as its packed ARGB value; without a valid
    // property the base style decides.
    if (hint == SH_Table_GridLineColor && widget) {
        const QVariant color = widget->property("gridColor");
        if (color.isValid())
            return static_cast<int>(color.value<QColor>().rgba());
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void applyAppTheme(QApplication& app) {
    // The installed style marks the theme as applied, so a repeated call changes nothing.
    if (qobject_cast<AppStyle*>(app.style()))
        return;
    app.setStyle(new AppStyle);
    // Starting from the style's standard palette leaves sensible colours in the roles not set
    // below.
    QPalette palette = app.style()->standardPalette();
    palette.setColor(QPalette::Window, QColor(0xF6, 0xF8, 0xF9));
    palette.setColor(QPalette::WindowText, Palette::blueGrey900);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xFA, 0xFB, 0xFC));
    palette.setColor(QPalette::Text, QColor(0x21, 0x21, 0x21));
    palette.setColor(QPalette::Button, QColor(0xFA, 0xFB, 0xFC));
    palette.setColor(QPalette::ButtonText, Palette::blueGrey900);
    palette.setColor(QPalette::Highlight, Palette::blueGrey100);
    palette.setColor(QPalette::HighlightedText, QColor(0x21, 0x21, 0x21));
    palette.setColor(QPalette::ToolTipBase, Palette::blueGrey800);
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::Link, Palette::blueGrey700);
    palette.setColor(QPalette::PlaceholderText, Palette::grey600);
    // The disabled colours must come after the general ones, because setColor() without a group
    // writes to all groups and would overwrite them.
    palette.setColor(QPalette::Disabled, QPalette::Text, Palette::grey);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Palette::grey);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Palette::grey);
    app.setPalette(palette);
    Icons::fontLoaded(); // loads the icon font before the first window is drawn
}
