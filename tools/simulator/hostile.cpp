#include "hostile.h"

#include <QDateTime>
#include <QTcpSocket>

#include <unistd.h>

namespace sim {

namespace {

constexpr qsizetype kPieceBytes = 64 * 1024;

class FilledSource : public ByteSource {
public:
    FilledSource(QByteArray head, qint64 fillBytes, char fill, QByteArray tail)
        : head_(std::move(head)), left_(fillBytes), block_(kPieceBytes, fill), tail_(std::move(tail)) {}
    Piece next() override {
        if (!head_.isEmpty())
            return {std::exchange(head_, {}), 0, left_ == 0 && tail_.isEmpty()};
        if (left_ > 0) {
            const qsizetype n = qsizetype(std::min<qint64>(left_, block_.size()));
            left_ -= n;
            return {n == block_.size() ? block_ : block_.left(n), 0, left_ == 0 && tail_.isEmpty()};
        }
        return {std::exchange(tail_, {}), 0, true};
    }

private:
    QByteArray head_;
    qint64 left_;
    QByteArray block_;
    QByteArray tail_;
};

class DripSource : public ByteSource {
public:
    DripSource(QByteArray head, QByteArray body, char fill, int everyMs)
        : head_(std::move(head)), body_(std::move(body)), fill_(fill), everyMs_(everyMs) {}
    Piece next() override {
        if (!head_.isEmpty())
            return {std::exchange(head_, {}), everyMs_, false};
        const char c = at_ < body_.size() ? body_[at_++] : fill_;
        return {QByteArray(1, c), everyMs_, false};
    }

private:
    QByteArray head_;
    QByteArray body_;
    char fill_;
    int everyMs_;
    qsizetype at_ = 0;
};

// Fixed-width keys over 0-9A-Za-z, whose byte order is their numeric order.
class PlainFloodSource : public ByteSource {
public:
    explicit PlainFloodSource(int pairs) : next_(pairs - 1) {
        width_ = 1;
        for (qint64 span = 62; span < pairs; span *= 62)
            ++width_;
    }
    Piece next() override {
        if (!started_) {
            started_ = true;
            const QByteArray when = QByteArray::number(QDateTime::currentSecsSinceEpoch());
            return {"STATUS=S,When=" + when +
                    ",Code=70,Msg=CGMiner stats,Description=cgminer 4.9.0|STATS=0,"};
        }
        static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        QByteArray out;
        out.reserve(kPieceBytes + 64);
        while (next_ >= 0 && out.size() < kPieceBytes) {
            qint64 v = next_--;
            const qsizetype at = out.size();
            out.resize(at + width_);
            for (int i = width_ - 1; i >= 0; --i) {
                out[at + i] = digits[v % 62];
                v /= 62;
            }
            out += next_ >= 0 ? "=," : "=";
        }
        if (next_ >= 0)
            return {out};
        out += "|";
        out += '\0';
        return {out, 0, true};
    }

private:
    qint64 next_;
    int width_ = 1;
    bool started_ = false;
};

} // namespace

std::unique_ptr<ByteSource> filledSource(QByteArray head, qint64 fillBytes, char fill, QByteArray tail) {
    return std::make_unique<FilledSource>(std::move(head), fillBytes, fill, std::move(tail));
}

std::unique_ptr<ByteSource> dripSource(QByteArray head, QByteArray body, char fill, int everyMs) {
    return std::make_unique<DripSource>(std::move(head), std::move(body), fill, everyMs);
}

std::unique_ptr<ByteSource> plainFloodSource(int pairs) {
    return std::make_unique<PlainFloodSource>(pairs);
}

StreamWriter::StreamWriter(QTcpSocket* socket, std::unique_ptr<ByteSource> source, AtEnd atEnd,
                           std::function<void()> onActivity, QObject* parent)
    : QObject(parent), socket_(socket), source_(std::move(source)), atEnd_(atEnd),
      onActivity_(std::move(onActivity)) {
    pause_.setSingleShot(true);
    connect(&pause_, &QTimer::timeout, this, &StreamWriter::pump);
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        if (!pause_.isActive())
            pump();
    });
    pump();
}

void StreamWriter::pump() {
    while (!done_ && socket_->state() == QAbstractSocket::ConnectedState &&
           socket_->bytesToWrite() < kHighWater) {
        ByteSource::Piece piece = source_->next();
        if (!piece.bytes.isEmpty()) {
            socket_->write(piece.bytes);
            sent_ += piece.bytes.size();
            onActivity_();
        }
        if (piece.last) {
            done_ = true;
            source_.reset();
            if (atEnd_ == AtEnd::Close)
                socket_->disconnectFromHost();
            return;
        }
        if (piece.pauseMs > 0) {
            pause_.start(piece.pauseMs); // before the flush, whose bytesWritten would pump again
            socket_->flush();
            return;
        }
    }
}

HeldSocket::HeldSocket(int fd, IdleReaper* reaper, int idleTimeoutMs, QObject* parent)
    : QObject(parent), fd_(fd), reaper_(reaper), deadlineMs_(monotonicMs() + idleTimeoutMs) {
    reaper_->add(this);
}

HeldSocket::~HeldSocket() {
    reaper_->remove(this);
    ::close(fd_);
}

void HeldSocket::reap() {
    reaper_->remove(this);
    deleteLater();
}

} // namespace sim
