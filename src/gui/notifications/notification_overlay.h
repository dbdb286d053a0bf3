#pragma once

// The cards of the notification service, drawn in one layer at the top-right corner of the main
// window, 32 pixels below its top. The layer exists exactly while the service lists a card.

#include <QPointer>
#include <QWidget>
#include <memory>

class BaseNotification;
class NotificationService;
class ProgressLine;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QGraphicsOpacityEffect;
class QVariantAnimation;

// One card with its outer margin, close button and animations.
class NotificationCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 300;
    static constexpr int marginX = 16;
    static constexpr int marginY = 8;
    static constexpr int padding = 16;
    static constexpr int radius = 16;
    static constexpr int closeSize = 20;
    static constexpr int slideMs = 100;
    static constexpr int fadeMs = 500;
    // Shown on the card of a cancelled command while its exchanges under way finish.
    static inline const QString cancellingText =
        QStringLiteral("Cancelled: finishing the exchanges under way");

    explicit NotificationCard(std::shared_ptr<BaseNotification> notification, QWidget* parent = nullptr);
    ~NotificationCard() override;

    const std::shared_ptr<BaseNotification>& notification() const { return notification_; }
    QToolButton* closeButton() const { return close_; }
    QWidget* card() const { return card_; }
    QString messageText() const;
    QString titleText() const;
    bool showsWaiting() const;
    bool showsProgress() const;
    int minerBars() const;
    // The "Cancel" of a command's processing card; null when the card offers none.
    QPushButton* cancelButton() const;
    bool showsCancelling() const;
    bool isFading() const { return fading_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void rebuildExtra();
    void startFade();
    void place();
    int naturalHeight() const;

    std::shared_ptr<BaseNotification> notification_;
    QWidget* card_;
    QLabel* title_ = nullptr;
    QLabel* message_;
    QWidget* extra_ = nullptr;
    QVBoxLayout* textColumn_;
    QToolButton* close_;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    double slide_ = 1.0;        // share of the width still off to the right
    double heightLimit_ = 1000; // collapses to 0 while fading
    bool fading_ = false;
    QPointer<QVariantAnimation> slideAnimation_;
    QPointer<QVariantAnimation> fadeAnimation_;
};

// The layer of cards. Lives while cards are listed.
class NotificationOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int topOffset = 32;

    NotificationOverlay(NotificationService* service, QWidget* window);
    ~NotificationOverlay() override;

    int cardCount() const { return static_cast<int>(cards_.size()); }
    NotificationCard* card(int index) const { return cards_.value(index); }

    // Brings the cards in line with the service's list.
    void sync();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QPointer<NotificationService> service_;
    QWidget* window_;
    QScrollArea* scroll_;
    QWidget* column_;
    QVBoxLayout* columnLayout_;
    QList<NotificationCard*> cards_;
    bool placeScheduled_ = false;
};

// Creates the layer over `window` when the first card is posted and removes it after the last.
class NotificationLayerHost : public QObject {
    Q_OBJECT
public:
    NotificationLayerHost(NotificationService* service, QWidget* window);
    NotificationOverlay* overlay() const { return overlay_.data(); }

private:
    void sync();

    QPointer<NotificationService> service_;
    QWidget* window_;
    QPointer<NotificationOverlay> overlay_;
};
