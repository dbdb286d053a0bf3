/*
 * Draws a side panel that slides in over its parent window, with a dark veil behind it. One
 * number, shown_, runs from 0 (out of sight) to 1 (fully in) and drives both the panel's position
 * and the strength of the veil. Opening and closing only start an animation towards one end; its
 * ticks update shown_, and the widget hides itself once it has arrived at 0. Entries start the
 * closing first and then report the click.
 */
#include "gui/component/drawer_menu.h"

#include "gui/component/plain_label.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

DrawerMenu::DrawerMenu(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("drawerMenu"));
    setAccessibleName(tr("Menu"));
    setFocusPolicy(Qt::StrongFocus);
    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("drawerPanel"));
    panel_->setAttribute(Qt::WA_StyledBackground);
    panel_->setStyleSheet(
        QStringLiteral("#drawerPanel { background: white; }"
                       "#drawerHeader { background: %1; }"
                       "QPushButton#drawerEntry { border: none; text-align: left; padding: 14px 20px;"
                       " color: %2; }"
                       "QPushButton#drawerEntry:hover { background: %3; }")
            .arg(Palette::blueGrey500.name(), Palette::blueGrey900.name(), Palette::blueGrey50.name()));
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QWidget(panel_);
    header->setObjectName(QStringLiteral("drawerHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(160);
    layout->addWidget(header);
    // The keys of the main screen, where a newcomer looks for help.
    keys_ = plainLabel(keyboardHelp(), panel_);
    keys_->setObjectName(QStringLiteral("drawerKeys"));
    keys_->setAccessibleName(QStringLiteral("Keyboard shortcuts"));
    keys_->setTextFormat(Qt::RichText);
    keys_->setContentsMargins(20, 16, 20, 0);
    keys_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey800.name()));
    layout->addWidget(keys_);
    layout->addStretch(1);
    about_ = new QPushButton(Icons::icon(Icons::info, Palette::blueGrey600, 24),
                             QStringLiteral("About application"), panel_);
    about_->setObjectName(QStringLiteral("drawerEntry"));
    about_->setIconSize(QSize(24, 24));
    about_->setCursor(Qt::PointingHandCursor);
    QFont font = about_->font();
    font.setPointSizeF(font.pointSizeF() * 1.05);
    about_->setFont(font);
    layout->addWidget(about_);
    layout->addSpacing(8);
    connect(about_, &QPushButton::clicked, this, [this] {
        close();
        Q_EMIT aboutRequested();
    });
    // The drawer is no part of the window's layout, so it has to watch the window's resize events
    // to keep covering it.
    window->installEventFilter(this);
    hide();
}

QPushButton* DrawerMenu::addEntry(const QIcon& icon, const QString& text, std::function<void()> onClick) {
    auto* entry = new QPushButton(icon, text, panel_);
    entry->setObjectName(QStringLiteral("drawerEntry"));
    entry->setIconSize(QSize(24, 24));
    entry->setCursor(Qt::PointingHandCursor);
    entry->setFont(about_->font());
    auto* layout = static_cast<QVBoxLayout*>(panel_->layout());
    // Inserting at the index of the about button keeps that button last and lists the entries in
    // the order they were added.
    layout->insertWidget(layout->indexOf(about_), entry);
    connect(entry, &QPushButton::clicked, this, [this, onClick = std::move(onClick)] {
        close();
        if (onClick)
            onClick();
    });
    return entry;
}

QString DrawerMenu::keyboardHelp() {
    const QList<std::pair<QString, QString>> keys = {
        {QStringLiteral("F5"), QStringLiteral("Clean cache (rescan every enabled range)")},
        {QStringLiteral("Ctrl+F"), QStringLiteral("Search the miners table")},
        {QStringLiteral("Escape"), QStringLiteral("Clear the search")},
        {QStringLiteral("Ctrl+E"), QStringLiteral("Export the shown miners as CSV")},
        {QStringLiteral("Ctrl+C"), QStringLiteral("Copy the selected rows")},
    };
    QString html = QStringLiteral("<b>Keyboard shortcuts</b><table cellspacing=\"0\" cellpadding=\"3\">");
    // The label renders rich text, so the descriptions are escaped. Passing both texts to one
    // arg() call replaces them in a single pass, so a percent sign in one is not taken for a
    // placeholder.
    for (const auto& [key, what] : keys)
        html += QStringLiteral("<tr><td><b>%1</b>&nbsp;&nbsp;</td><td>%2</td></tr>")
                    .arg(key, what.toHtmlEscaped());
    return html + QStringLiteral("</table>");
}

void DrawerMenu::place() {
    setGeometry(parentWidget()->rect());
    // The panel's left edge runs from -300 to 0: with shown_ at 0.5 it stands at -150, half in
    // view.
    panel_->setGeometry(static_cast<int>(-width + width * shown_), 0, width, height());
}

void DrawerMenu::open() {
    open_ = true;
    place();
    show();
    raise();
    setFocus();
    about_->setFocus();
    animateTo(1.0);
}

void DrawerMenu::close() {
    // isOpen() turns false at once, while the widget stays visible until the slide has ended.
    open_ = false;
    animateTo(0.0);
}

void DrawerMenu::animateTo(double target) {
    // A slide stopped before its end does not emit finished, so a closing that is interrupted by
    // open() cannot hide the drawer afterwards.
    if (animation_) {
        animation_->stop();
        animation_->deleteLater();
    }
    animation_ = new QVariantAnimation(this);
    animation_->setStartValue(shown_);
    animation_->setEndValue(target);
    // The time shrinks with the distance left: a full slide takes 221 ms, one turned round at 0.5
    // takes 111 ms. The extra millisecond keeps the duration above zero when the drawer is already
    // at the target.
    animation_->setDuration(static_cast<int>(slideMs * std::abs(target - shown_)) + 1);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.toDouble();
        place();
        update();
    });
    connect(animation_, &QVariantAnimation::finished, this, [this, target] {
        shown_ = target;
        place();
        // The target is handed through unchanged from open() or close(), so the exact comparison
        // with 0.0 holds.
        if (target == 0.0)
            hide();
    });
    animation_->start();
}

void DrawerMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(110 * shown_)));
}

void DrawerMenu::mousePressEvent(QMouseEvent* event) {
    // A press that a child does not handle, such as one on the header, also arrives here; the test
    // keeps it from closing the drawer.
    if (!panel_->geometry().contains(event->position().toPoint()))
        close();
    event->accept();
}

void DrawerMenu::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool DrawerMenu::eventFilter(QObject* watched, QEvent* event) {
    // A hidden drawer can skip this because open() places it anew. Returning false lets the window
    // handle its own resize as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return false;
}
