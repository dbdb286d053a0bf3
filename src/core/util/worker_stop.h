#pragma once

// The stop notices of a worker thread. Jobs that wait on the network subscribe to one, so that a
// pool shutting down, or a job whose time ran out, ends their exchanges at once rather than leaving
// their coroutines suspended (and their frames, sockets and buffers allocated) on the worker.

#include <QObject>
#include <QString>

// Tells the exchanges that subscribed to it to end. Lives on the thread of those exchanges.
class StopNotice : public QObject {
    Q_OBJECT
public:
    // The notice an exchange starting now on this thread subscribes to: the job's whose start is
    // running (see JobScope), else the worker's; null on a thread that is not a pool worker.
    static StopNotice* forExchange();

    // Whether stop() was called.
    bool isStopped() const { return stopped_; }
    // Tells every subscriber to end its exchange.
    void stop();

    // While it lives, `job` is the notice of exchanges starting on this thread (the synchronous
    // start of one job; exchanges started later in the job hear of the worker's stop only).
    class JobScope {
    public:
        explicit JobScope(StopNotice* job);
        ~JobScope();
        JobScope(const JobScope&) = delete;
        JobScope& operator=(const JobScope&) = delete;

    private:
        StopNotice* previous_;
    };

    // Deletes a job's notice: at once, or once the event loop is back when it was stopped (its
    // subscribers end, and the job with them, inside its own signal).
    static void discard(StopNotice* notice);

Q_SIGNALS:
    void stopping();

private:
    bool stopped_ = false;
};

class WorkerStop : public StopNotice {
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
    void stopWorker();

private:
    void quitWhenIdle();

    int running_ = 0;
    bool stopping_ = false;
};
