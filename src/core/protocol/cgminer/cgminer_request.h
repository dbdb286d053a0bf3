#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// One request to a cgminer device. The program only ever sends "stats".
struct CgminerRequest {
    QString command;

    QJsonObject toJson() const { return {{QStringLiteral("command"), command}}; }
    // The wire form: compact JSON in UTF-8, with nothing appended (no line end, no NUL).
    QByteArray encode() const;
};
