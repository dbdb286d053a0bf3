/*
 * Ends a worker thread's event loop once a stop is requested and its counted jobs have ended; a
 * thread-local pointer leads each thread to its notice.
 */
#include "core/util/worker_stop.h"

#include <QThread>

namespace {
thread_local WorkerStop* threadNotice = nullptr; // a pointer: nothing to destroy at thread exit
}

WorkerStop::WorkerStop() = default;

WorkerStop::~WorkerStop() {
    if (threadNotice == this)
        threadNotice = nullptr;
}

WorkerStop* WorkerStop::current() {
    return threadNotice;
}

bool WorkerStop::requested() {
    return threadNotice && threadNotice->stopping_;
}

void WorkerStop::attachToCurrentThread() {
    threadNotice = this;
}

void WorkerStop::jobEnded() {
    --running_;
    quitWhenIdle();
}

void WorkerStop::stop() {
    stopping_ = true;
    // The flag is already set here, so a job ended by a directly connected slot counts towards
    // quitting.
    Q_EMIT stopping();
    quitWhenIdle();
}

void WorkerStop::quitWhenIdle() {
    if (stopping_ && running_ <= 0)
        thread()->quit();
}
