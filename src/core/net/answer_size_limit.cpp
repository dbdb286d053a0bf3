#include "core/net/answer_size_limit.h"

#include <QNetworkReply>

AnswerSizeLimit::AnswerSizeLimit(QNetworkReply* reply, qint64 maxBytes)
    : QObject(reply), reply_(reply), maxBytes_(maxBytes) {
    // One byte more than the bound may arrive, so that an answer past it shows; the manager emits
    // nothing beyond its read buffer until the reply is read, and this reply is read only at its end.
    reply->setReadBufferSize(maxBytes + 1);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this] { check(); });
    // readyRead rather than downloadProgress: the manager holds back progress reports that come
    // close together, and after the last one before the buffer is full nothing more would come.
    QObject::connect(reply, &QNetworkReply::readyRead, this, [this] { check(); });
}

std::optional<QString> AnswerSizeLimit::exceeded() const {
    if (!exceeded_ && reply_->bytesAvailable() <= maxBytes_)
        return std::nullopt;
    return QStringLiteral("The answer is larger than %1 bytes").arg(maxBytes_);
}

void AnswerSizeLimit::check() {
    if (exceeded_)
        return;
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    exceeded_ = (length.isValid() && length.toLongLong() > maxBytes_) || reply_->bytesAvailable() > maxBytes_;
    if (exceeded_)
        reply_->abort();
}
