#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

namespace sim {

// Listening sockets of the whole fleet behind one epoll descriptor. Qt's event loop polls every
// socket notifier on each wake-up; with thousands of listeners that poll, not the miners, would eat
// the CPU. Here the loop watches a single descriptor and only the listeners with a waiting client
// are looked at. (Linux only, like binding arbitrary 127.x.y.z addresses without configuration.)
class ListenerSet : public QObject {
public:
    using AcceptHandler = std::function<void(int connectionFd)>;

    explicit ListenerSet(QObject* parent = nullptr);
    ~ListenerSet() override;

    bool isValid() const { return epollFd_ >= 0; }
    // Returns the listening descriptor, or -1 with the reason (and whether the address was in use).
    int listen(quint32 ip, quint16 port, AcceptHandler onAccept, QString* error, bool* inUse);
    void close(int fd);

private:
    void onReady();
    void pause();

    int epollFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QHash<int, AcceptHandler> handlers_;
};

} // namespace sim
