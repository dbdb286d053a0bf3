#pragma once

#include "core/work/notification_service.h"

#include <QColor>

// How a card of each kind looks: its background, and the colour of its icon and texts.
struct CardLook {
    QColor background;
    QColor foreground;
};

CardLook cardLook(NotificationKind kind);
