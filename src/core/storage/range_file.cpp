/*
 * Converts a range list to and from a JSON array of objects, and moves it between memory and a
 * file. Reading checks the size, reads a bounded number of bytes and decodes them; the result is
 * either the map or a message for the operator, so a caller must test which one it holds. Writing
 * replaces the target only at the final commit. The enabled state is not written, and ranges that
 * are read come in disabled.
 */
#include "core/storage/range_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>

namespace {
// A JSON string literal, escaped by the JSON writer itself.
QByteArray jsonString(const QString& text) {
    // A QJsonDocument holds only an array or an object at the top, so the text is wrapped in a
    // one-element array: a"b becomes ["a\"b"], and cutting one byte from each end leaves the
    // literal.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2); // drop the surrounding [ ]
}

QString nativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}
} // namespace

namespace RangeFile {

QByteArray encode(const IpRangeMap& ranges) {
    // Written by hand because a JSON object would put "descr" before "range".
    QByteArray out;
    // An empty list gives [], and a single range a without a description gives
    // [{"range":"a","descr":""}].
    out.append('[');
    bool first = true;
    for (const auto& [range, info] : ranges) {
        if (!first)
            out.append(',');
        first = false;
        out.append("{\"range\":");
        out.append(jsonString(range));
        out.append(",\"descr\":");
        out.append(jsonString(info.descr));
        out.append('}');
    }
    out.append(']');
    return out;
}

std::variant<IpRangeMap, QString> decode(const QByteArray& bytes) {
    QJsonParseError error{};
    // The parser refuses documents nested deeper than its limit with an error, not a crash.
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("The file is not valid JSON (%1 at character %2).")
            .arg(error.errorString())
            .arg(error.offset);
    if (!document.isArray())
        return QStringLiteral("The file does not hold a list of IP ranges: a JSON array was expected.");
    const QJsonArray array = document.array();
    IpRangeMap ranges;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        // Messages count from 1, so a fault at index 0 is reported as entry 1.
        const qsizetype number = i + 1;
        if (!element.isObject())
            return QStringLiteral("Entry %1 of the file is not an object.").arg(number);
        const QJsonObject object = element.toObject();
        const QJsonValue range = object.value(QLatin1String("range"));
        if (!range.isString())
            return QStringLiteral("Entry %1 of the file has no text \"range\".").arg(number);
        const QJsonValue descr = object.value(QLatin1String("descr"));
        // A missing or null description is accepted, and toString() below turns both into an empty
        // text.
        if (!descr.isUndefined() && !descr.isNull() && !descr.isString())
            return QStringLiteral("Entry %1 of the file has a \"descr\" that is not a text.").arg(number);
        // When a range occurs twice, the later entry's description wins but the range keeps its
        // first position.
        ranges.insert(range.toString(), IpRangeInfo::create(false, descr.toString()));
    }
    return ranges;
}

std::variant<IpRangeMap, QString> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 could not be read: %2").arg(nativePath(path), file.errorString());
    // Refuses by the reported size before anything is read, while the size can still be named in
    // the message.
    if (file.size() > maxFileBytes)
        return QStringLiteral("%1 is too large to be an IP range list (%2 MB; at most %3 MB).")
            .arg(nativePath(path))
            .arg(double(file.size()) / (1024 * 1024), 0, 'f', 1)
            .arg(maxFileBytes / (1024 * 1024));
    // Read at most one byte past the limit: a file that grows meanwhile (or a device that reports
    // no size) cannot make us read without end.
    const QByteArray bytes = file.read(maxFileBytes + 1);
    // A failed read can return an empty array, just as an empty file does, so the error state has
    // to be asked.
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("%1 could not be read: %2").arg(nativePath(path), file.errorString());
    // Exactly the limit is accepted; the one extra byte, if it arrived, shows that there is more.
    if (bytes.size() > maxFileBytes)
        return QStringLiteral("%1 is too large to be an IP range list (at most %2 MB).")
            .arg(nativePath(path))
            .arg(maxFileBytes / (1024 * 1024));
    auto decoded = decode(bytes);
    // The decoder sees only bytes, so the file's name is put in front of its message here.
    if (auto* problem = std::get_if<QString>(&decoded))
        return QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), *problem);
    return decoded;
}

std::optional<QString> writeFile(const QString& path, const IpRangeMap& ranges) {
    // QSaveFile writes to a temporary file, so a failure before the commit leaves an existing file
    // at this path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("%1 could not be written: %2").arg(nativePath(path), file.errorString());
    const QByteArray bytes = encode(ranges);
    // Catches a partial write as well as the -1 of a failed one.
    if (file.write(bytes) != bytes.size()) {
        // Taken before cancelling, so that the message gives the reason of the failed write.
        const QString reason = file.errorString();
        file.cancelWriting();
        return QStringLiteral("%1 could not be written: %2").arg(nativePath(path), reason);
    }
    // Data may still be buffered until now, so a full disk can show up only here, and success is
    // reported only after the commit.
    if (!file.commit())
        return QStringLiteral("%1 could not be written: %2").arg(nativePath(path), file.errorString());
    return std::nullopt;
}

} // namespace RangeFile
