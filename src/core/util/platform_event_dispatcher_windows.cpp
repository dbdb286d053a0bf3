#include "core/util/platform_event_dispatcher.h"

// Windows' own dispatcher (Qt's) serves the worker threads there.
QAbstractEventDispatcher* createWorkerEventDispatcher() {
    return nullptr;
}
