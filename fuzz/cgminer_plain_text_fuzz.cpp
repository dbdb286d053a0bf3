// The plain-text form of a cgminer reply ("STATUS=S,When=…,…"): every input is read as such a
// reply. It must read as the pairs read one at a time into an object always have (the last value
// of a repeated key counts), fail with the same text where that fails, and fail with the cap's
// text beyond the cap on pairs, in time that does not depend on the order of the keys.

#include "fuzz_check.h"

#include "core/protocol/cgminer/cgminer_repository.h"
#include "core/protocol/cgminer/strict_json.h"
#include "core/protocol/json/json_view.h"
#include "core/util/app_exception.h"

#include <variant>

namespace {

std::optional<qint64> integerOf(QStringView text) {
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool digit = c >= u'0' && c <= u'9';
        if (!digit && !(i == 0 && text.size() > 1 && (c == u'+' || c == u'-')))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The reading as it was: each pair inserted into the object in the order of the text.
std::variant<CgminerStatsDto, QString> referenceRead(const QByteArray& bytes) {
    if (!QByteArrayView(bytes).isValidUtf8())
        return QStringLiteral("Reply is not valid UTF-8");
    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("}{"), QStringLiteral("},{"));
    QJsonObject pairs;
    qsizetype count = 0;
    for (const QStringView piece : QStringView(text).split(u',')) {
        if (++count > CgminerRepository::maxPlainTextPairs)
            return QStringLiteral("Reply has more than %1 key=value pairs")
                .arg(CgminerRepository::maxPlainTextPairs);
        const qsizetype eq = piece.indexOf(u'=');
        const QString key = (eq < 0 ? piece : piece.left(eq)).toString();
        const QStringView value = eq < 0 ? QStringView() : piece.mid(eq + 1);
        if (auto number = integerOf(value))
            pairs.insert(key, *number);
        else
            pairs.insert(key, value.toString());
    }
    try {
        const QJsonObject map{{QStringLiteral("STATUS"), QJsonArray{pairs}}};
        return CgminerStatsDto::fromJson(json::JsonCopy(map).value());
    } catch (const AppException& e) {
        return e.message();
    }
}

std::variant<CgminerStatsDto, QString> read(const QByteArray& bytes) {
    try {
        return CgminerRepository::decodeStats(bytes);
    } catch (const AppException& e) {
        return e.message();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = "STATUS" + fuzzBytes(data, size);
    const auto mine = read(bytes);
    const auto reference = referenceRead(bytes);
    FUZZ_CHECK(mine.index() == reference.index(), "one reading fails where the other reads");
    if (const auto* text = std::get_if<QString>(&mine)) {
        FUZZ_CHECK(*text == std::get<QString>(reference), "the readings fail with other texts");
        return 0;
    }
    FUZZ_CHECK(
        sameMembers(std::get<CgminerStatsDto>(mine).toJson(), std::get<CgminerStatsDto>(reference).toJson()),
        "the readings differ");
    return 0;
}
