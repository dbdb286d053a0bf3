#pragma once

// Screens on a navigation stack: every screen is a Page with its own app bar; the main screen is
// the bottom page, every other page is pushed above it and returns to it when closed.

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

// The coloured bar at the top of a page: a leading button (menu or back), the title, actions.
class AppBar : public QFrame {
    Q_OBJECT
public:
    static constexpr int height = 56;

    explicit AppBar(const QString& title, QWidget* parent = nullptr);
    QString title() const { return title_->text(); }
    void setTitle(const QString& title);
    // Replaces the leading button; the bar takes ownership.
    void setLeading(QWidget* button);
    // Adds an action at the right end, after the actions already there.
    void addAction(QWidget* action);
    void addSpacing(int pixels);

    // A round icon button for the bar, with its tooltip as accessible name.
    static QToolButton* iconButton(char16_t glyph, const QString& tooltip, QWidget* parent = nullptr);

private:
    QHBoxLayout* layout_;
    QHBoxLayout* actions_;
    QLabel* title_;
    QWidget* leading_ = nullptr;
};

// One screen: an app bar and a body.
class Page : public QWidget {
    Q_OBJECT
public:
    explicit Page(const QString& title, QWidget* parent = nullptr);
    AppBar* appBar() const { return appBar_; }
    QWidget* body() const { return body_; }
    // Lays the body out with `layout`.
    void setBodyLayout(QLayout* layout);

Q_SIGNALS:
    // The page was taken off the stack.
    void closed();

private:
    AppBar* appBar_;
    QWidget* body_;
};

class NavigationStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit NavigationStack(QWidget* parent = nullptr);

    // The stack a widget is shown in, or null.
    static NavigationStack* of(const QWidget* widget);

    // Shows `page` above the current one. Pages above the bottom get a back button.
    void push(Page* page);
    // Closes the top page (never the bottom one).
    void pop();
    Page* top() const;
    int depth() const { return count(); }

Q_SIGNALS:
    void pageChanged(Page* page);
};
