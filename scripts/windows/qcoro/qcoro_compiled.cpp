// The functions QCoro's headers declare and its libraries define, for the parts the program uses:
// awaiting a QTimer, reading from a QIODevice and awaiting a QNetworkReply. Each awaiter resumes
// its coroutine from the signal that ends the wait, as QCoro does.

#include "qcoroiodevice.h"
#include "qcoronetworkreply.h"
#include "qcorotimer.h"

#include <QIODevice>
#include <QNetworkReply>
#include <QObject>
#include <QTimer>

#include <utility>
#include <vector>

namespace {

// Waits for the first of several signals, or for a timeout (negative: none). True when a signal
// that counts as success came first. Its connections end with it.
class SignalWait {
public:
    explicit SignalWait(std::chrono::milliseconds timeout) : mTimeout(timeout) {}
    // The connected lambdas hold this object's address, so a copy or a move would leave them
    // pointing at the wrong object.
    SignalWait(const SignalWait&) = delete;
    SignalWait& operator=(const SignalWait&) = delete;

    // The lambda takes no arguments, so signals that carry some, such as bytesWritten, connect as
    // well. With mContext as receiver, the connection goes when this object is destroyed and the
    // lambda cannot run on a dead one.
    template <typename Sender, typename Signal> void on(const Sender* sender, Signal signal, bool success) {
        QObject::connect(sender, signal, &mContext, [this, success] { done(success); });
    }

    // What a coroutine awaits (QCoro's tasks take awaitables by value; this one stays in place).
    auto wait() {
        struct Awaiter {
            SignalWait* self;
            // Suspends without looking at the sender: whoever sets up the wait has to check first
            // that the awaited state is not already there, since a signal sent earlier does not
            // come again.
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> awaiting) { self->start(awaiting); }
            bool await_resume() const noexcept { return self->mSuccess; }
        };
        return Awaiter{this};
    }

private:
    void start(std::coroutine_handle<> awaiting) {
        mAwaiting = awaiting;
        // A timeout of -1 starts no timer and the wait is open-ended; 0 does start one, which ends
        // the wait with false as soon as the event loop gets to it.
        if (mTimeout.count() >= 0) {
            mTimer.setSingleShot(true);
            QObject::connect(&mTimer, &QTimer::timeout, &mContext, [this] { done(false); });
            mTimer.start(mTimeout);
        }
    }
    void done(bool success) {
        // The handle is empty before the coroutine is suspended and after the first signal, so the
        // first one decides: readyRead followed by readChannelFinished resumes once, with true.
        if (!mAwaiting)
            return;
        mSuccess = success;
        mTimer.stop();
        QObject::disconnect(&mContext, nullptr, nullptr, nullptr);
        // The handle is emptied before resuming, so a signal sent while the coroutine runs finds
        // nothing to resume. This must stay the last statement: the coroutine may finish inside
        // resume() and destroy this object with its frame.
        std::exchange(mAwaiting, {}).resume();
    }

    std::chrono::milliseconds mTimeout;
    QObject mContext;
    QTimer mTimer;
    std::coroutine_handle<> mAwaiting;
    bool mSuccess = false;
};

} // namespace

namespace QCoro::detail {

// ---- QTimer ----

QCoroTimer::WaitForTimeoutOperation::WaitForTimeoutOperation(QTimer* timer) : mTimer(timer) {}
QCoroTimer::WaitForTimeoutOperation::WaitForTimeoutOperation(QTimer& timer) : mTimer(&timer) {}

// A stopped timer would send no timeout, so the coroutine goes on at once instead of being
// suspended for good.
bool QCoroTimer::WaitForTimeoutOperation::await_ready() const noexcept {
    return !mTimer || !mTimer->isActive();
}

void QCoroTimer::WaitForTimeoutOperation::await_suspend(std::coroutine_handle<> awaitingCoroutine) {
    mConn = QObject::connect(mTimer, &QTimer::timeout, [this, awaitingCoroutine]() mutable {
        // Disconnected before resuming, because a repeating timer would fire again and resume a
        // coroutine that has moved on. After resume() this operation may no longer exist.
        QObject::disconnect(mConn);
        awaitingCoroutine.resume();
    });
}

void QCoroTimer::WaitForTimeoutOperation::await_resume() const {}

QCoroTimer::QCoroTimer(QTimer* timer) : mTimer(timer) {}

Task<void> QCoroTimer::waitForTimeout() const {
    if (mTimer && mTimer->isActive())
        co_await WaitForTimeoutOperation(mTimer.data());
}

// ---- QIODevice ----

QCoroIODevice::OperationBase::OperationBase(QIODevice* device) : mDevice(device) {}

// The three signals of a read share this ending. All connections are cut before the coroutine
// runs, since it may read or close the device and cause another of them, which would resume it a
// second time.
void QCoroIODevice::OperationBase::finish(std::coroutine_handle<> awaitingCoroutine) {
    QObject::disconnect(mConn);
    QObject::disconnect(mCloseConn);
    QObject::disconnect(mFinishedConn);
    awaitingCoroutine.resume();
}

QCoroIODevice::ReadOperation::ReadOperation(QIODevice* device,
                                            std::function<QByteArray(QIODevice*)>&& resultCb)
    : OperationBase(device), mResultCb(std::move(resultCb)) {}

// Data already there is read without suspending. A missing, closed or unreadable device also skips
// the wait, because readyRead may never come from it.
bool QCoroIODevice::ReadOperation::await_ready() const noexcept {
    return !mDevice || !mDevice->isOpen() || !mDevice->isReadable() || mDevice->bytesAvailable() > 0;
}

void QCoroIODevice::ReadOperation::await_suspend(std::coroutine_handle<> awaitingCoroutine) noexcept {
    mConn = QObject::connect(mDevice, &QIODevice::readyRead,
                             [this, awaitingCoroutine] { finish(awaitingCoroutine); });
    // Closing and the end of the read channel resume the coroutine too, so it does not wait for
    // data that will not arrive; the read then returns what is left, possibly nothing.
    mCloseConn = QObject::connect(mDevice, &QIODevice::aboutToClose,
                                  [this, awaitingCoroutine] { finish(awaitingCoroutine); });
    mFinishedConn = QObject::connect(mDevice, &QIODevice::readChannelFinished,
                                     [this, awaitingCoroutine] { finish(awaitingCoroutine); });
}

// Runs after a wait as well as after a skipped one, so the device is checked again here; without
// one the result is an empty array.
QByteArray QCoroIODevice::ReadOperation::await_resume() {
    return mDevice ? mResultCb(mDevice.data()) : QByteArray{};
}

QCoroIODevice::ReadAllOperation::ReadAllOperation(QIODevice* device)
    : ReadOperation(device, [](QIODevice* d) { return d->readAll(); }) {}
QCoroIODevice::ReadAllOperation::ReadAllOperation(QIODevice& device) : ReadAllOperation(&device) {}

QCoroIODevice::QCoroIODevice(QIODevice* device) : mDevice(device) {}

// The outcome of the wait is not passed on: after a timeout or a close the device is read all the
// same, so an empty array stands for each of these. The device is checked again because it may
// have been deleted during the wait.
Task<QByteArray> QCoroIODevice::readAll(std::chrono::milliseconds timeout) {
    if (mDevice && mDevice->bytesAvailable() == 0)
        co_await waitForReadyRead(timeout);
    co_return mDevice ? mDevice->readAll() : QByteArray{};
}

// Waits once at most and does not collect up to maxSize: with 10 bytes available and a maxSize of
// 100, it returns those 10 immediately.
Task<QByteArray> QCoroIODevice::read(qint64 maxSize, std::chrono::milliseconds timeout) {
    if (mDevice && mDevice->bytesAvailable() == 0)
        co_await waitForReadyRead(timeout);
    co_return mDevice ? mDevice->read(maxSize) : QByteArray{};
}

Task<QByteArray> QCoroIODevice::readLine(qint64 maxSize, std::chrono::milliseconds timeout) {
    while (mDevice && !mDevice->canReadLine()) {
        if (!co_await waitForReadyRead(timeout))
            break;
    }
    co_return mDevice ? mDevice->readLine(maxSize) : QByteArray{};
}

// Returns the number of bytes the device accepted, or -1 without a device or when its write()
// fails. The wait has no time limit and ends with the first bytesWritten, so part of the buffer
// may still be queued on return.
Task<qint64> QCoroIODevice::write(const QByteArray& buffer) {
    if (!mDevice)
        co_return -1;
    const qint64 written = mDevice->write(buffer);
    if (written > 0 && mDevice->bytesToWrite() > 0)
        co_await waitForBytesWritten(std::chrono::milliseconds{-1});
    co_return written;
}

// False covers an unusable device, a timeout and a close alike; an empty optional is folded into
// it.
Task<bool> QCoroIODevice::waitForReadyRead(std::chrono::milliseconds timeout) {
    const std::optional<bool> ready = co_await waitForReadyReadImpl(timeout);
    co_return ready.value_or(false);
}

Task<bool> QCoroIODevice::waitForReadyRead(int timeout_msecs) {
    return waitForReadyRead(std::chrono::milliseconds{timeout_msecs});
}

Task<std::optional<qint64>> QCoroIODevice::waitForBytesWritten(std::chrono::milliseconds timeout) {
    co_return co_await waitForBytesWrittenImpl(timeout);
}

Task<std::optional<qint64>> QCoroIODevice::waitForBytesWritten(int timeout_msecs) {
    return waitForBytesWritten(std::chrono::milliseconds{timeout_msecs});
}

Task<std::optional<bool>> QCoroIODevice::waitForReadyReadImpl(std::chrono::milliseconds timeout) {
    if (!mDevice || !mDevice->isOpen() || !mDevice->isReadable())
        co_return false;
    if (mDevice->bytesAvailable() > 0)
        co_return true;
    // Lives in the coroutine's frame, so it lasts through the suspension. Control does not return
    // to the event loop between the checks above and the connections, so no arrival is missed in
    // between.
    SignalWait wait(timeout);
    wait.on(mDevice.data(), &QIODevice::readyRead, true);
    wait.on(mDevice.data(), &QIODevice::aboutToClose, false);
    wait.on(mDevice.data(), &QIODevice::readChannelFinished, false);
    co_return co_await wait.wait();
}

// An empty result means that nothing was queued, the time ran out, or the device closed or went
// away.
Task<std::optional<qint64>> QCoroIODevice::waitForBytesWrittenImpl(std::chrono::milliseconds timeout) {
    if (!mDevice || mDevice->bytesToWrite() == 0)
        co_return std::nullopt;
    const qint64 before = mDevice->bytesToWrite();
    SignalWait wait(timeout);
    wait.on(mDevice.data(), &QIODevice::bytesWritten, true);
    wait.on(mDevice.data(), &QIODevice::aboutToClose, false);
    if (!co_await wait.wait() || !mDevice)
        co_return std::nullopt;
    // Counted from the queue's length, not from the signal's argument: 1000 bytes queued before
    // and 400 after give 600.
    co_return before - mDevice->bytesToWrite();
}

// ---- QNetworkReply ----

QCoroNetworkReply::WaitForFinishedOperation::WaitForFinishedOperation(QPointer<QNetworkReply> reply)
    : mReply(std::move(reply)) {}

// A finished reply does not send finished again, so waiting for it would not end.
bool QCoroNetworkReply::WaitForFinishedOperation::await_ready() const noexcept {
    return !mReply || mReply->isFinished();
}

// The lambda captures the handle alone and touches nothing of this operation, which may be gone
// once the coroutine runs. The reply is also the receiver, so the connection goes with it.
void QCoroNetworkReply::WaitForFinishedOperation::await_suspend(std::coroutine_handle<> awaitingCoroutine) {
    QNetworkReply* reply = mReply.data();
    QObject::connect(
        reply, &QNetworkReply::finished, reply, [awaitingCoroutine]() mutable { awaitingCoroutine.resume(); },
        Qt::SingleShotConnection);
}

QNetworkReply* QCoroNetworkReply::WaitForFinishedOperation::await_resume() const noexcept {
    return mReply.data();
}

// True says that the reply has ended, not that it succeeded: finished is sent after a network
// error too, so the caller still has to look at the reply's error. False means no reply or a
// timeout.
Task<bool> QCoroNetworkReply::waitForFinished(std::chrono::milliseconds timeout) {
    auto* reply = static_cast<QNetworkReply*>(mDevice.data());
    if (reply == nullptr)
        co_return false;
    if (reply->isFinished())
        co_return true;
    SignalWait wait(timeout);
    wait.on(reply, &QNetworkReply::finished, true);
    co_return co_await wait.wait();
}

// Unlike the wait for a plain device, this one ends on finished. For a reply that has already
// finished, the answer is whether unread data remains, since no more will come.
Task<std::optional<bool>> QCoroNetworkReply::waitForReadyReadImpl(std::chrono::milliseconds timeout) {
    auto* reply = static_cast<QNetworkReply*>(mDevice.data());
    if (reply == nullptr || reply->isFinished())
        co_return reply != nullptr && reply->bytesAvailable() > 0;
    if (reply->bytesAvailable() > 0)
        co_return true;
    SignalWait wait(timeout);
    wait.on(reply, &QNetworkReply::readyRead, true);
    wait.on(reply, &QNetworkReply::finished, false);
    co_return co_await wait.wait();
}

Task<std::optional<qint64>> QCoroNetworkReply::waitForBytesWrittenImpl(std::chrono::milliseconds) {
    // A reply's request body is written by the network access manager, not through the reply.
    co_return std::nullopt;
}

} // namespace QCoro::detail
