/*
 * Builds the device record from two JSON shapes and writes one of them back. fromJson and toJson
 * share the table in infoFields(), so a key added there is both read and written, while
 * fromInfoJson looks up its own keys. Both readers finish with cleanType, which needs the version,
 * so the type is cleaned only once both texts have been read.
 */
#include "core/protocol/cgminer/cgminer_info_dto.h"

#include "core/protocol/cgminer/strict_json.h"
#include "core/util/per_thread.h"

#include <QHash>
#include <QRegularExpression>

namespace {
using InfoRecord = CgminerInfoDto;
const QString typeKey = QStringLiteral("Type");
constexpr QLatin1StringView versionKeys[] = {QLatin1StringView("Cgminer"), QLatin1StringView("CGMiner"),
                                             QLatin1StringView("BMMiner")};

const std::vector<cgminer_json::Field<InfoRecord>>& infoFields() {
    using cgminer_json::field;
    static const std::vector<cgminer_json::Field<InfoRecord>> table = {
        field(typeKey, &InfoRecord::type),
        field(QStringLiteral("Miner"), &InfoRecord::miner),
        cgminer_json::Field<InfoRecord>{QString(versionKeys[0]),
                                        [](InfoRecord& record, json::JsonRef object) {
                                            record.sgMiner.reset();
                                            // The first key that holds text wins: {"Cgminer": 4,
                                            // "BMMiner": "2.0.0"} gives "2.0.0", as the number is
                                            // passed over. When no key holds text, the reset above
                                            // leaves the version absent.
                                            for (const QLatin1StringView key : versionKeys) {
                                                const json::JsonRef value = object.value(key);
                                                if (value.isString()) {
                                                    record.sgMiner = value.toString();
                                                    return;
                                                }
                                            }
                                        },
                                        [](const InfoRecord& record) -> QJsonValue {
                                            // Written under "Cgminer" whichever key it came from.
                                            // Reading tries that key first, and null is not text,
                                            // so an absent version reads back as absent.
                                            return record.sgMiner ? QJsonValue(*record.sgMiner)
                                                                  : QJsonValue(QJsonValue::Null);
                                        },
                                        {}},
        field(QStringLiteral("CompileTime"), &InfoRecord::compileTime),
    };
    return table;
}
} // namespace

QString CgminerInfoDto::cleanType(const QString& rawType, const QString& sgMiner) {
    // A fleet runs a handful of versions: compiling the pattern once per version and thread keeps
    // the regular-expression engine out of the refresh cost.
    static PerThread<QHash<QString, QRegularExpression>> perThread;
    QHash<QString, QRegularExpression>& patterns = perThread.local();
    auto it = patterns.constFind(sgMiner);
    if (it == patterns.cend()) {
        // Both ".*" are greedy, so the cut reaches the last closing parenthesis it can: "S9 (a)
        // (4.9.0)" with version "4.9.0" gives "S9".
        QRegularExpression pattern(QStringLiteral("[ ]?\\(.*") + sgMiner + QStringLiteral(".*\\)"));
        if (!pattern.isValid())
            pattern = QRegularExpression(QStringLiteral("[ ]?\\(.*") + QRegularExpression::escape(sgMiner) +
                                         QStringLiteral(".*\\)"));
        // Caps the cache at 64 patterns. Clearing must come before the insert, or `it` would point
        // at a removed entry.
        if (patterns.size() >= 64)
            patterns.clear();
        it = patterns.insert(sgMiner, pattern);
    }
    // The pattern needs a literal "(", so a text without one cannot match and is returned
    // unchanged.
    if (!rawType.contains(u'('))
        return rawType;
    QString cleaned = rawType;
    cleaned.replace(*it, QString());
    return cleaned;
}

CgminerInfoDto CgminerInfoDto::fromJson(json::JsonRef json) {
    CgminerInfoDto info = cgminer_json::readRecord(json, infoFields(), "STATS element 0");
    // Without a version there is nothing to cut out of the type.
    if (info.type && info.sgMiner)
        info.type = cleanType(*info.type, *info.sgMiner);
    return info;
}

CgminerInfoDto CgminerInfoDto::fromInfoJson(json::JsonRef json) {
    const auto text = [&json](const char* key) {
        const json::JsonRef value = json.value(QLatin1StringView(key));
        return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
    };
    CgminerInfoDto info;
    // `miner` is not read from this shape and stays absent.
    info.sgMiner = text("miner_version");
    info.compileTime = text("CompileTime");
    info.type = text("type");
    if (info.type && info.sgMiner)
        info.type = cleanType(*info.type, *info.sgMiner);
    return info;
}

QJsonObject CgminerInfoDto::toJson() const {
    return cgminer_json::writeRecord(*this, infoFields());
}
