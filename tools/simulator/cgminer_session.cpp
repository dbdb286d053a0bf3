#include "cgminer_session.h"

#include "fleet.h"
#include "hostile.h"
#include "simulated_miner.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

namespace sim {

namespace {
constexpr qsizetype kMaxRequest = 64 * 1024;
}

CgminerSession::CgminerSession(QTcpSocket* socket, SimulatedMiner* miner, Fleet* fleet)
    : socket_(socket), miner_(miner), fleet_(fleet), lastActivityMs_(monotonicMs()) {
    socket_->setParent(this);
    fleet_->reaper()->add(this);
    connect(socket_, &QTcpSocket::readyRead, this, &CgminerSession::onReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // A socket that dropped before the connect above will not emit disconnected again, so the
    // session has to schedule its own deletion.
    if (socket_->state() != QAbstractSocket::ConnectedState)
        deleteLater();
}

CgminerSession::~CgminerSession() {
    fleet_->reaper()->remove(this);
    // Entries already marked silent, closed or answered keep that outcome.
    if (LogEntry* e = fleet_->log().find(logSeq_); e && e->outcome == u"pending")
        e->outcome = QStringLiteral("abandoned"); // the client left before the (late) answer
}

// The deadline moves forward with each read and each written piece of the reply.
qint64 CgminerSession::idleDeadlineMs() const {
    return lastActivityMs_ + fleet_->options().idleTimeoutMs;
}

void CgminerSession::reap() {
    fleet_->reaper()->remove(this);
    socket_->abort();
    deleteLater();
}

void CgminerSession::onReadyRead() {
    lastActivityMs_ = monotonicMs();
    const QByteArray data = socket_->readAll();
    // The read above still happens once a command was taken, so late bytes are drained and count
    // as activity.
    if (handled_)
        return; // one command per connection; anything after it is ignored
    in_.append(data);
    if (in_.size() > kMaxRequest) {
        reap();
        return;
    }
    QByteArray text = in_;
    while (!text.isEmpty() && (text.endsWith('\0') || text.endsWith('\n') || text.endsWith('\r')))
        text.chop(1);
    // Only blanks or terminators so far: keep waiting for a command.
    if (text.trimmed().isEmpty())
        return;
    if (text.trimmed().startsWith('{')) {
        QJsonParseError error;
        const auto doc = QJsonDocument::fromJson(text, &error);
        // Wait for the rest of an object that is still arriving; anything else is answered now.
        if (error.error != QJsonParseError::NoError && !text.trimmed().endsWith('}'))
            return;
    }
    onCommand(text);
}

void CgminerSession::onCommand(const QByteArray& raw) {
    handled_ = true;
    QByteArray command;
    bool plain = false;
    const QByteArray trimmed = raw.trimmed();
    if (trimmed.startsWith('{')) {
        const auto o = QJsonDocument::fromJson(trimmed).object();
        command = o.value(u"command").toString().toUtf8();
    } else {
        plain = true;
        command = trimmed.split('|').value(0).trimmed();
    }

    LogEntry entry;
    entry.connection = id_;
    entry.ip = miner_->ip();
    entry.protocol = QStringLiteral("cgminer");
    entry.method = QString::fromUtf8(command);
    entry.body = raw;
    entry.bodyBytes = raw.size();
    entry.receivedAtMs = QDateTime::currentMSecsSinceEpoch();
    entry.outcome = QStringLiteral("pending");
    logSeq_ = fleet_->log().add(std::move(entry));

    const Faults& f = miner_->faults();
    if (f.silent) {
        finish("silent");
        return;
    }
    if (f.closeAtOnce) {
        finish("closed");
        socket_->disconnectFromHost();
        return;
    }
    if (f.plainFloodPairs > 0) {
        stream(plainFloodSource(f.plainFloodPairs), false);
        return;
    }
    const QByteArray reply = miner_->cgminerReply(command, plain);
    if (f.dripMs > 0) {
        // The reply without its terminator, then blanks: it never ends.
        stream(dripSource({}, reply.left(reply.indexOf('\0')), ' ', f.dripMs), true);
        return;
    }
    if (f.halfHang) {
        stream(filledSource(reply.left(reply.size() / 2), 0, ' ', {}), true);
        return;
    }
    QList<QByteArray> parts;
    if (f.splitMs > 0 && reply.size() >= 3) {
        const qsizetype third = reply.size() / 3;
        parts = {reply.left(third), reply.mid(third, third), reply.mid(2 * third)};
    } else {
        parts = {reply};
    }
    const int gap = f.splitMs;
    if (f.delayMs > 0)
        QTimer::singleShot(f.delayMs, this, [this, parts, gap] { sendParts(parts, gap); });
    else
        sendParts(parts, gap);
}

void CgminerSession::sendParts(QList<QByteArray> parts, int gapMs) {
    // The client may have left during a delay or a gap between pieces.
    if (socket_->state() != QAbstractSocket::ConnectedState)
        return;
    lastActivityMs_ = monotonicMs();
    socket_->write(parts.takeFirst());
    if (!parts.isEmpty()) {
        // Pushes this piece out before the pause, so that it is not merged with the next one.
        socket_->flush();
        QTimer::singleShot(gapMs, this, [this, parts, gapMs] { sendParts(parts, gapMs); });
        return;
    }
    finish("answered");
    socket_->disconnectFromHost(); // cgminer closes after its reply
}

void CgminerSession::stream(std::unique_ptr<ByteSource> source, bool hold) {
    finish("streamed");
    lastActivityMs_ = monotonicMs();
    new StreamWriter(
        socket_, std::move(source), hold ? StreamWriter::AtEnd::Hold : StreamWriter::AtEnd::Close,
        [this] { lastActivityMs_ = monotonicMs(); }, this);
}

void CgminerSession::finish(const char* outcome) {
    // The entry is looked up again each time, and a lookup that finds nothing is tolerated.
    if (LogEntry* e = fleet_->log().find(logSeq_)) {
        e->outcome = QString::fromLatin1(outcome);
        if (qstrcmp(outcome, "answered") == 0)
            e->respondedAtMs = QDateTime::currentMSecsSinceEpoch();
    }
}

} // namespace sim
