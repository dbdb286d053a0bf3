/*
 * Provides the app bar, the page and the stack that shows pages one above the other. Pushing
 * appends a page and makes it current, so the last widget in the stack is the page on top. The
 * back button and Alt+Left both lead to pop(), which removes that page, tells it so and announces
 * the one below. A page is deleted after it has been popped, so callers must not keep plain
 * pointers to it.
 */
#include "gui/component/navigation.h"

#include "gui/component/plain_label.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

AppBar::AppBar(const QString& title, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("appBar"));
    setFixedHeight(height);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Palette::blueGrey600);
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    setStyleSheet(
        QStringLiteral("QToolButton#appBarButton { border: none; border-radius: 20px; padding: 8px; }"
                       "QToolButton#appBarButton:hover { background: rgba(255,255,255,38); }"
                       "QToolButton#appBarButton:pressed { background: rgba(255,255,255,64); }"));

    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(8, 0, 10, 0);
    layout_->setSpacing(8);
    title_ = plainLabel(title, this);
    QFont font = title_->font();
    font.setPointSizeF(font.pointSizeF() * 1.45);
    font.setWeight(QFont::Medium);
    title_->setFont(font);
    title_->setAccessibleName(title);
    layout_->addSpacing(8);
    layout_->addWidget(title_);
    layout_->addStretch(1);
    // Actions live in a layout of their own behind the stretch, which keeps them at the right end
    // whatever the title's length.
    actions_ = new QHBoxLayout;
    actions_->setSpacing(6);
    layout_->addLayout(actions_);
}

void AppBar::setTitle(const QString& title) {
    title_->setText(title);
    title_->setAccessibleName(title);
}

void AppBar::setLeading(QWidget* button) {
    // Deleting later lets the old button be replaced even from within its own click handler. A
    // null button just leaves the place empty.
    if (leading_) {
        layout_->removeWidget(leading_);
        leading_->deleteLater();
    }
    leading_ = button;
    if (button) {
        button->setParent(this);
        layout_->insertWidget(0, button);
        // Changing the parent hides a widget, so it has to be shown again.
        button->show();
    }
}

void AppBar::addAction(QWidget* action) {
    action->setParent(this);
    actions_->addWidget(action);
}

void AppBar::addSpacing(int pixels) {
    actions_->addSpacing(pixels);
}

QToolButton* AppBar::iconButton(char16_t glyph, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("appBarButton"));
    button->setIcon(Icons::icon(glyph, Qt::white, 24));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    return button;
}

Page::Page(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    appBar_ = new AppBar(title, this);
    body_ = new QWidget(this);
    layout->addWidget(appBar_);
    layout->addWidget(body_, 1);
    setAccessibleName(title);
}

void Page::setBodyLayout(QLayout* layout) {
    body_->setLayout(layout);
}

NavigationStack::NavigationStack(QWidget* parent) : QStackedWidget(parent) {
    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    connect(back, &QShortcut::activated, this, &NavigationStack::pop);
}

NavigationStack* NavigationStack::of(const QWidget* widget) {
    for (auto* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        // Walking upwards, the nearest enclosing stack wins when stacks are nested.
        if (auto* stack = qobject_cast<NavigationStack*>(w))
            return stack;
    }
    // A widget outside the stack (a card overlay, a dialog): look in its window.
    if (widget && widget->window())
        return widget->window()->findChild<NavigationStack*>();
    return nullptr;
}

void NavigationStack::push(Page* page) {
    // Tested before the page is added: the first page finds an empty stack and so gets no back
    // button.
    if (count() > 0) {
        auto* back = AppBar::iconButton(Icons::arrowBack, tr("Back"), page->appBar());
        connect(back, &QToolButton::clicked, this, &NavigationStack::pop);
        page->appBar()->setLeading(back);
    }
    addWidget(page);
    setCurrentWidget(page);
    Q_EMIT pageChanged(page);
}

void NavigationStack::pop() {
    // The bottom page stays, so Alt+Left on the main screen does nothing.
    if (count() <= 1)
        return;
    // The cast relies on push() being the way widgets enter the stack, since it accepts nothing
    // but pages.
    auto* page = static_cast<Page*>(widget(count() - 1));
    removeWidget(page);
    setCurrentIndex(count() - 1);
    // Listeners to closed() run while the page still exists but is already off the stack, so top()
    // gives them the page below.
    Q_EMIT page->closed();
    page->deleteLater();
    Q_EMIT pageChanged(top());
}

Page* NavigationStack::top() const {
    return count() > 0 ? static_cast<Page*>(widget(count() - 1)) : nullptr;
}
