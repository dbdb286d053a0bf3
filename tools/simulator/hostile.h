#pragma once

#include "http_connection.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QTcpSocket;

namespace sim {

// The bytes of a hostile answer, made as they are sent: an answer of hundreds of megabytes never
// sits in memory.
class ByteSource {
public:
    struct Piece {
        QByteArray bytes;
        int pauseMs = 0;   // wait this long before the next piece
        bool last = false; // nothing follows this piece
    };
    virtual ~ByteSource() = default;
    virtual Piece next() = 0;
};

// `head`, then `fillBytes` copies of `fill` in pieces, then `tail`.
std::unique_ptr<ByteSource> filledSource(QByteArray head, qint64 fillBytes, char fill, QByteArray tail);
// `head` at once, then one byte every `everyMs`: those of `body`, then `fill` for ever.
std::unique_ptr<ByteSource> dripSource(QByteArray head, QByteArray body, char fill, int everyMs);
// cgminer plain-text stats with `pairs` key=value pairs whose keys come in descending order (each
// insert lands in front of the ones before it), NUL-terminated.
std::unique_ptr<ByteSource> plainFloodSource(int pairs);

// Writes a source to a socket only as fast as the peer reads it (little more than kHighWater bytes
// wait in the socket's buffer), then closes the connection or holds it open without a word.
class StreamWriter : public QObject {
public:
    enum class AtEnd { Close, Hold };
    static constexpr qint64 kHighWater = 256 * 1024;

    // `onActivity` is called whenever bytes go out (the owner's idle clock).
    StreamWriter(QTcpSocket* socket, std::unique_ptr<ByteSource> source, AtEnd atEnd,
                 std::function<void()> onActivity, QObject* parent);
    qint64 sent() const { return sent_; }

private:
    void pump();

    QTcpSocket* socket_;
    std::unique_ptr<ByteSource> source_;
    AtEnd atEnd_;
    std::function<void()> onActivity_;
    QTimer pause_;
    qint64 sent_ = 0;
    bool done_ = false;
};

// A connection accepted and never read: the descriptor is held until the client's idle limit of the
// fleet passes (the client's close is not even noticed, as with a device whose stack is stuck).
class HeldSocket : public QObject, public IdleReaper::Reapable {
public:
    HeldSocket(int fd, IdleReaper* reaper, int idleTimeoutMs, QObject* parent);
    ~HeldSocket() override;
    qint64 idleDeadlineMs() const override { return deadlineMs_; }
    void reap() override;

private:
    int fd_;
    IdleReaper* reaper_;
    qint64 deadlineMs_;
};

} // namespace sim
