#include "core/net/worker_pool.h"

#include "core/util/platform_event_dispatcher.h"

#include <QDebug>
#include <QRandomGenerator>
#include <type_traits>

WorkerThread::WorkerThread(int index, QObject* parent) : QObject(parent) {
    name_ = QStringLiteral("appIsolate-%1-%2")
                .arg(index)
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    thread_.setObjectName(name_);
    // A worker watches thousands of sockets and runs thousands of time-outs; where the system
    // offers a dispatcher whose passes cost what is ready rather than what is watched, it is used
    // (see core/util/platform_event_dispatcher.h).
    if (QAbstractEventDispatcher* dispatcher = createWorkerEventDispatcher())
        thread_.setEventDispatcher(dispatcher);
    context_ = new WorkerStop;
    context_->moveToThread(&thread_);
    jobs_ = std::make_unique<BatchedHandOver<std::shared_ptr<worker_pool_detail::PoolJob>>>(
        context_, [](std::shared_ptr<worker_pool_detail::PoolJob> job) {
            worker_pool_detail::PoolJob& running = *job;
            running.run(std::move(job));
        });
    QObject::connect(&thread_, &QThread::started, context_, &WorkerStop::attachToCurrentThread,
                     Qt::DirectConnection);
    QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
    thread_.start();
}

WorkerThread::~WorkerThread() {
    close();
}

void WorkerThread::addTask(std::shared_ptr<worker_pool_detail::PoolJob> job) {
    jobs_->push(std::move(job));
}

void WorkerThread::stopJob(std::weak_ptr<worker_pool_detail::PoolJob> job) {
    if (stopRequested_ || !thread_.isRunning())
        return;
    QMetaObject::invokeMethod(
        context_,
        [job = std::move(job), notice = context_] {
            if (const auto running = job.lock())
                running->stopOnWorker(*notice);
        },
        Qt::QueuedConnection);
}

void WorkerThread::requestStop() {
    if (stopRequested_ || !thread_.isRunning())
        return;
    stopRequested_ = true;
    // Queued behind the jobs already posted, so those start (and are told to stop) too.
    QMetaObject::invokeMethod(context_, &WorkerStop::stop, Qt::QueuedConnection);
}

void WorkerThread::close(QDeadlineTimer deadline) {
    if (!thread_.isRunning())
        return;
    requestStop();
    if (thread_.wait(deadline))
        return;
    qWarning().noquote() << name_ << "still had jobs running when its time to stop ran out";
    // Ends the event loop even though coroutines are still suspended. The second wait has no
    // limit, so a job that blocks without returning to the loop holds up the caller.
    thread_.quit();
    thread_.wait();
}

WorkerPool::WorkerPool(Options options) : options_(options) {
    for (int i = 0; i < options_.workers; ++i)
        workers_.push_back(new WorkerThread(i, this));
    completers_.resize(options_.workers);
}

WorkerPool::~WorkerPool() {
    shutdown();
}

void WorkerPool::shutdown() {
    if (workers_.empty())
        return;
    // Every worker ends its exchanges at the same time; then each is waited for.
    for (WorkerThread* worker : workers_)
        worker->requestStop();
    const QDeadlineTimer deadline(WorkerThread::defaultGraceMs);
    for (WorkerThread* worker : workers_)
        worker->close(deadline);
    qDeleteAll(workers_);
    workers_.clear();
    if (deadlineTimer_)
        deadlineTimer_->cancel();
    deadlines_.clear();
    // Answers still queued for this object are dropped with it; every waiting caller learns why.
    auto completers = std::move(completers_);
    completers_.clear();
    for (auto& perWorker : completers) {
        for (const std::shared_ptr<PoolJob>& job : perWorker) {
            job->close();
            job->fail(std::make_exception_ptr(AppException(WorkerStop::stoppedMessage())));
        }
    }
}

int WorkerPool::pendingJobs() const {
    int count = 0;
    for (const auto& perWorker : completers_)
        count += perWorker.size();
    return count;
}

int WorkerPool::workerIndexOf(const QString& jobId) {
    return QStringView(jobId).left(jobId.indexOf(u'-')).toInt();
}

QString WorkerPool::generateTaskId(int worker) const {
    // One generator per thread for the program's life, seeded from the system's: setting up a fresh
    // one for every id cost more than all the rest of a job's dispatch.
    thread_local QRandomGenerator generator(QRandomGenerator::global()->generate());
    static_assert(std::is_trivially_destructible_v<QRandomGenerator>, "see core/util/per_thread.h");
    // Written into one buffer from one draw of sixteen values: a character appended at a time, each
    // from its own call of the generator, cost more than the rest of the dispatch.
    const QString prefix = QString::number(worker) + u'-';
    QString id;
    do {
        id = prefix;
        id.resize(prefix.size() + 16);
        quint32 draws[16];
        generator.fillRange(draws);
        char16_t* out = reinterpret_cast<char16_t*>(id.data()) + prefix.size();
        for (const quint32 draw : draws)
            *out++ = char16_t(89 + ((quint64(draw) * 33) >> 32)); // as bounded(33)
    } while (completers_[worker].contains(id));
    return id;
}

void WorkerPool::dispatch(std::shared_ptr<PoolJob> job, qint64 limitMs) {
    if (workers_.empty()) {
        job->fail(std::make_exception_ptr(AppException(WorkerStop::stoppedMessage())));
        return;
    }
    const int i = nextWorkerIndex_;
    job->id = generateTaskId(i);
    job->worker = i;
    // Everything the worker sends comes back on this object's (main) thread, in the order sent.
    job->reports = &reports_;
    nextWorkerIndex_ = (i + 1) % static_cast<int>(workers_.size());

    job->deadline = deadlines_.emplace(clock().nowMs() + limitMs, job.get());
    completers_[i].insert(job->id, job);
    armDeadlineTimer();
    workers_[i]->addTask(std::move(job));
}

void WorkerPool::handleReport(JobReport report) {
    PoolJob& job = *report.job;
    const bool progress = report.kind == JobReport::Kind::progress;
    const int i = job.worker;
    const bool known = i >= 0 && i < static_cast<int>(completers_.size());
    const auto it =
        known ? completers_[i].find(job.id) : QHash<QString, std::shared_ptr<PoolJob>>::iterator();
    // A job that timed out, or whose id came round again, is no longer waited for.
    if (!known || it == completers_[i].end() || it->get() != &job) {
        qDebug().noquote() << "completer for task"
                           << (progress ? job.id + QStringLiteral("::callback") : job.id) << "was not found";
        return;
    }
    switch (report.kind) {
    case JobReport::Kind::result:
        if (job.isCompleted())
            return;
        removePending(i, it);
        job.complete();
        break;
    case JobReport::Kind::error:
        removePending(i, it);
        job.fail(std::move(report.error));
        break;
    case JobReport::Kind::progress:
        job.progress(std::move(report.progress));
        break;
    }
}

void WorkerPool::removePending(int worker, QHash<QString, std::shared_ptr<PoolJob>>::iterator it) {
    PoolJob& job = **it;
    deadlines_.erase(job.deadline);
    // The map's hold goes; the caller still holds the job.
    completers_[worker].erase(it);
    job.close();
}

void WorkerPool::armDeadlineTimer() {
    if (deadlines_.empty())
        return;
    const qint64 earliest = deadlines_.begin()->first;
    // A timer armed for 60000 also serves a new deadline of 70000, while one of 5000 replaces it.
    // If the job it was armed for has ended, it fires, finds nothing due and is armed again.
    if (armedDeadline_ >= 0 && armedDeadline_ <= earliest)
        return;
    if (deadlineTimer_)
        deadlineTimer_->cancel();
    armedDeadline_ = earliest;
    deadlineTimer_ = clock().singleShot(earliest - clock().nowMs(), this, [this] { onDeadlineTimer(); });
}

void WorkerPool::onDeadlineTimer() {
    armedDeadline_ = -1;
    deadlineTimer_.reset();
    const qint64 now = clock().nowMs();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        PoolJob* due = deadlines_.begin()->second;
        const auto it = completers_[due->worker].find(due->id);
        if (it == completers_[due->worker].end()) {
            deadlines_.erase(deadlines_.begin());
            continue;
        }
        const std::shared_ptr<PoolJob> job = *it;
        removePending(job->worker, it);
        // Its exchanges end on the worker and close their sockets: a device that never finishes
        // must not hold a descriptor, nor the job's memory, past the job's limit.
        workers_[job->worker]->stopJob(job);
        job->fail(std::make_exception_ptr(AppException(worker_pool_detail::jobTimedOutText())));
    }
    armDeadlineTimer();
}
