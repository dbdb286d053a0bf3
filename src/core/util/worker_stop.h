#pragma once

// The stop notice of a worker thread. Jobs that wait on the network subscribe to it, so that a
// pool shutting down ends their exchanges at once rather than leaving their coroutines suspended
// (and their frames, sockets and buffers allocated) when the thread's event loop stops.

#include <QObject>
#include <QString>

class WorkerStop : public QObject {
    Q_OBJECT
public:
    WorkerStop();
    ~WorkerStop() override;

    // The error of every job a stopping pool fails and every exchange its workers end.
    static QString stoppedMessage() { return QStringLiteral("Isolate killed"); }

    // The notice of the calling thread; null on a thread that is not a pool worker.
    static WorkerStop* current();
    // Whether the calling thread is a worker that has been asked to stop.
    static bool requested();

    // Makes this the notice of the calling thread (called once, as the worker thread starts).
    void attachToCurrentThread();

    // Counts the coroutine jobs of this thread that have started and not yet ended.
    void jobStarted() { ++running_; }
    void jobEnded();

    // Called on the worker's own thread: tells every subscriber to end its exchange, then lets the
    // thread's event loop run until the last running job has ended and quits it.
    void stop();

Q_SIGNALS:
    void stopping();

private:
    void quitWhenIdle();

    int running_ = 0;
    bool stopping_ = false;
};
