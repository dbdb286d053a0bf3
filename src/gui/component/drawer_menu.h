#pragma once

// The side drawer of the main screen: a blue-grey header and, at the bottom, "About application".

#include <QIcon>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QVariantAnimation;

class DrawerMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 300;
    static constexpr int slideMs = 220;

    // Covers `window` (its parent) while open.
    explicit DrawerMenu(QWidget* window);

    void open();
    void close();
    bool isOpen() const { return open_; }
    QPushButton* aboutButton() const { return about_; }
    // Adds an entry above "About application"; a click closes the drawer, then runs `onClick`.
    QPushButton* addEntry(const QIcon& icon, const QString& text, std::function<void()> onClick);
    QLabel* keysLabel() const { return keys_; }
    // The keys of the main screen and what they do, as shown in the drawer.
    static QString keyboardHelp();

Q_SIGNALS:
    void aboutRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void animateTo(double target);
    void place();

    QWidget* panel_;
    QPushButton* about_;
    QLabel* keys_;
    QVariantAnimation* animation_ = nullptr;
    double shown_ = 0.0;
    bool open_ = false;
};
