#include "core/util/worker_stop.h"

#include <QThread>

namespace {
thread_local WorkerStop* threadNotice = nullptr; // a pointer: nothing to destroy at thread exit
thread_local quint64 startingJob = 0;
thread_local quint64 lastJob = 0;
} // namespace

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

quint64 WorkerStop::currentJob() {
    return startingJob;
}

quint64 WorkerStop::newJob() {
    return ++lastJob;
}

WorkerStop::JobScope::JobScope(quint64 job) : previous_(startingJob) {
    startingJob = job;
}

WorkerStop::JobScope::~JobScope() {
    startingJob = previous_;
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
    Q_EMIT stopping(0);
    quitWhenIdle();
}

void WorkerStop::stopJob(quint64 job) {
    if (job != 0)
        Q_EMIT stopping(job);
}

void WorkerStop::quitWhenIdle() {
    if (stopping_ && running_ <= 0)
        thread()->quit();
}
