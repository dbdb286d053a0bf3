#pragma once

#include "http_connection.h"

#include <QObject>

#include <memory>

class QTcpSocket;

namespace sim {

class ByteSource;
class Fleet;
class SimulatedMiner;

// One connection to a miner's cgminer API: read one command, answer once (as the miner's faults
// dictate) and close, as cgminer does.
class CgminerSession : public QObject, public IdleReaper::Reapable {
    Q_OBJECT
public:
    CgminerSession(QTcpSocket* socket, SimulatedMiner* miner, Fleet* fleet);
    ~CgminerSession() override;

    qint64 idleDeadlineMs() const override;
    void reap() override;

private:
    void onReadyRead();
    void onCommand(const QByteArray& raw);
    void sendParts(QList<QByteArray> parts, int gapMs);
    void stream(std::unique_ptr<ByteSource> source, bool hold);
    void finish(const char* outcome);

    QTcpSocket* socket_;
    SimulatedMiner* miner_;
    Fleet* fleet_;
    QByteArray in_;
    bool handled_ = false;
    qint64 logSeq_ = 0;
    qint64 lastActivityMs_ = 0;
    qint64 id_ = nextConnectionId();
};

} // namespace sim
