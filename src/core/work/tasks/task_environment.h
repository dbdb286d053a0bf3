#pragma once

// What a task reaches outside itself: the time and the list of cards. The queue hands its own to
// every task it makes; tests hand theirs.

#include "core/util/clock.h"

class NotificationService;

struct TaskEnvironment {
    // Times the task's creation, start, end and delays; null reads the system's time.
    Clock* clock = nullptr;
    // Where the task posts its processing and result cards; null posts none.
    NotificationService* notifications = nullptr;
};
