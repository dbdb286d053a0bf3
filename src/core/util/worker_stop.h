#pragma once

// The stop notice of a worker thread. Jobs that wait on the network subscribe to it, so that a
// pool shutting down, or a job whose time ran out, ends their exchanges at once rather than leaving
// their coroutines suspended (and their frames, sockets and buffers allocated) on the worker.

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

    // The job whose start runs now on the calling thread (see JobScope); 0 outside one. An exchange
    // keeps it as it starts and ends on stopping() for that job, or for all (0).
    static quint64 currentJob();
    // A number for a job starting on the calling thread, never 0 and never given before there.
    static quint64 newJob();
    // While it lives, `job` (not 0) is the current job of the calling thread: the synchronous start
    // of one job, in which its exchange starts.
    class JobScope {
    public:
        explicit JobScope(quint64 job);
        ~JobScope();
        JobScope(const JobScope&) = delete;
        JobScope& operator=(const JobScope&) = delete;

    private:
        quint64 previous_;
    };
    // Whether an exchange of `job` is to end on stopping(`stopped`).
    static bool concerns(quint64 stopped, quint64 job) { return stopped == 0 || stopped == job; }

    // Makes this the notice of the calling thread (called once, as the worker thread starts).
    void attachToCurrentThread();

    // Counts the coroutine jobs of this thread that have started and not yet ended.
    void jobStarted() { ++running_; }
    void jobEnded();

    // Called on the worker's own thread: tells every subscriber to end its exchange, then lets the
    // thread's event loop run until the last running job has ended and quits it.
    void stop();
    // Called on the worker's own thread: tells the exchanges of `job` to end (its time ran out).
    // Rare (exchanges have limits of their own well within a job's), so every subscriber hears it
    // and the others let it pass: nothing per job is kept for it.
    void stopJob(quint64 job);

Q_SIGNALS:
    // `job` 0: every exchange ends; otherwise those of that job.
    void stopping(quint64 job);

private:
    void quitWhenIdle();

    int running_ = 0;
    bool stopping_ = false;
};
