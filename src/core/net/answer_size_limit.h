#pragma once

// The bound on an answer that comes through Qt's network access manager (the commands and the
// firmware upload; the reading requests have their own in core/net/http_fetch.h). The manager keeps
// a whole answer in memory, however large, before it says it has finished; this ends the reply as
// soon as its Content-Length or the bytes come in say it passes the bound. The reply's read buffer
// is set just past the bound as well, so the manager's own thread stops reading from the device
// there and nothing beyond it piles up while the reply's thread is busy.

#include <QObject>
#include <QString>

#include <optional>

class QNetworkReply;

class AnswerSizeLimit : public QObject {
public:
    // A command's answer is a short JSON object (a token, a few flags); a megabyte is far beyond
    // any of them and still small beside thousands of miners' exchanges.
    static constexpr qint64 commandAnswerBytes = 1024 * 1024;

    // Watches `reply` from now on, as its child. Set it up before the event loop runs again.
    AnswerSizeLimit(QNetworkReply* reply, qint64 maxBytes);

    // The operator's text once the answer passed the bound (the reply is then aborted), also when
    // the reply finished first.
    std::optional<QString> exceeded() const;

private:
    void check();

    QNetworkReply* reply_;
    qint64 maxBytes_;
    bool exceeded_ = false;
};
