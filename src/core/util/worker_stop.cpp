#include "core/util/worker_stop.h"

#include <QThread>

namespace {
// Pointers: nothing to destroy at thread exit.
thread_local WorkerStop* threadNotice = nullptr;
thread_local StopNotice* startingJobNotice = nullptr;
} // namespace

StopNotice* StopNotice::forExchange() {
    if (startingJobNotice)
        return startingJobNotice;
    return threadNotice;
}

void StopNotice::stop() {
    stopped_ = true;
    Q_EMIT stopping();
}

StopNotice::JobScope::JobScope(StopNotice* job) : previous_(startingJobNotice) {
    startingJobNotice = job;
}

StopNotice::JobScope::~JobScope() {
    startingJobNotice = previous_;
}

void StopNotice::discard(StopNotice* notice) {
    if (!notice)
        return;
    if (notice->stopped_)
        notice->deleteLater();
    else
        delete notice;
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

void WorkerStop::stopWorker() {
    stopping_ = true;
    stop();
    quitWhenIdle();
}

void WorkerStop::quitWhenIdle() {
    if (stopping_ && running_ <= 0)
        thread()->quit();
}
