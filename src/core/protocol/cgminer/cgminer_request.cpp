/*
 * Turns a request into its wire bytes, starting from toJson().
 */
#include "core/protocol/cgminer/cgminer_request.h"

#include <QJsonDocument>

QByteArray CgminerRequest::encode() const {
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}
