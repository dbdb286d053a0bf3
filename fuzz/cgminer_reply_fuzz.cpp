// The cgminer reply path: raw reply bytes → the stats record with its info and details elements,
// read straight from the bytes through json::JsonView. The view must take exactly the texts
// QJsonDocument takes and read the same values from them; only the program's own exceptions may
// escape a parser, and what decodes must survive being written and read again unchanged.

#include "fuzz_check.h"

#include "core/miners/cgminer.h"
#include "core/protocol/cgminer/cgminer_repository.h"
#include "core/protocol/cgminer/cgminer_stats_dto.h"
#include "core/protocol/json/json_view.h"
#include "core/util/app_exception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cstring>

namespace {
// The same value, down to integer or double, the bits of a double and the order of an object's keys.
bool sameValue(json::JsonRef mine, const QJsonValue& qt) {
    if (mine.isObject()) {
        if (!qt.isObject())
            return false;
        const QJsonObject object = qt.toObject();
        const json::JsonRef::Members members = mine.members();
        if (members.size() != object.size())
            return false;
        auto it = object.begin();
        for (const json::JsonMember& member : members) {
            if (member.key.toString() != it.key() || !sameValue(member.value, it.value()))
                return false;
            ++it;
        }
        return true;
    }
    if (mine.isArray()) {
        if (!qt.isArray() || mine.size() != qt.toArray().size())
            return false;
        qsizetype i = 0;
        for (const json::JsonRef element : mine.elements()) {
            if (!sameValue(element, qt.toArray().at(i++)))
                return false;
        }
        return true;
    }
    const QJsonValue scalar = mine.toJsonValue();
    if (scalar.isDouble() && qt.isDouble()) {
        const bool integer = qt.toVariant().typeId() == QMetaType::LongLong;
        if (mine.isInteger() != integer)
            return false;
        if (integer)
            return mine.toInteger() == qt.toInteger();
        const double a = mine.toDouble(), b = qt.toDouble();
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    return scalar == qt;
}

void checkViewAgreesWithQt(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    json::JsonView view;
    const bool read = view.read(bytes);
    FUZZ_CHECK(read == (error.error == QJsonParseError::NoError),
               "the view and QJsonDocument disagree on whether a text is JSON");
    if (read) {
        const QJsonValue root =
            document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        FUZZ_CHECK(sameValue(view.root(), root), "the view reads another value than QJsonDocument");
    }
}

// Whether a text of the object starts with a byte order mark.
bool startsWithByteOrderMark(const QJsonObject& object) {
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.value().isString() && it.value().toString().startsWith(QChar(0xFEFF)))
            return true;
    }
    return false;
}

void checkRoundTrip(const CgminerStatsDto& stats) {
    const QJsonObject written = stats.toJson();
    // The record must read back from its own output, also after a trip through the wire text.
    const QByteArray wire = QJsonDocument(written).toJson(QJsonDocument::Compact);
    const CgminerStatsDto again = CgminerRepository::decodeStats(wire);
    // Against what QJsonDocument itself reads back from the same text: its own trip drops a byte
    // order mark at the start of a key (a key that starts with two keeps one), and the record must
    // change nothing beyond that.
    const QJsonObject tripped = QJsonDocument::fromJson(wire).object();
    FUZZ_CHECK(sameMembers(again.toJson(), tripped), "stats record changed in a write/read round trip");
    // The info element is found by its keys. Where Qt's own trip renamed one (an escaped key that
    // starts with a byte order mark goes out unescaped and comes back without the mark), the
    // element may find what it did not before, as it would in Qt's own reading of the same text;
    // the record's agreement with that reading is checked just above.
    const bool qtKeepsTheText = QJsonDocument(tripped).toJson(QJsonDocument::Compact) == wire;
    if (qtKeepsTheText)
        FUZZ_CHECK(again.info() == stats.info(), "info element changed in a round trip");
    // Qt's reading drops a byte order mark at the start of a text, one per trip ("\uFEFF\uFEFFx"
    // reads as "\uFEFFx"), and the view reads as Qt does: an info with such a text cannot come back
    // from its own output unchanged.
    if (stats.info() && !startsWithByteOrderMark(stats.info()->toJson())) {
        FUZZ_CHECK(CgminerInfoDto::fromJson(json::JsonCopy(stats.info()->toJson()).value()) == *stats.info(),
                   "info element does not read back from its own output");
    }
    // The details element reads its fields by their keys too: a key that starts with two byte order
    // marks comes back from Qt's trip with one, and one with a single mark comes back as the field's
    // own key, which the element then reads.
    if (stats.details() && qtKeepsTheText) {
        // Durations go out as decimal text, so the details element is compared as re-read from
        // the raw "STATS" list rather than from its own output.
        FUZZ_CHECK(again.details() != nullptr, "details element lost in a round trip");
        FUZZ_CHECK(sameMembers(again.details()->toJson(), stats.details()->toJson()),
                   "details element changed in a round trip");
    }
}

int sign(int x) {
    return (x > 0) - (x < 0);
}

// The miner's readings are what the fleet table shows from a reply: every field must give its
// text without failing and order consistently against a miner that has no readings.
void checkMinerReadings(const CgminerStatsDto& stats) {
    Cgminer live(QStringLiteral("10.0.0.1"));
    live.applyStats(stats);
    const MinerReadings miner = live.readings();
    const MinerReadings silent = Cgminer(QStringLiteral("10.0.0.2")).readings();
    const QString noData = MinerFieldDescription::empty(MinerFieldEnum::model).displayValue();
    for (const MinerFieldEnum field : MinerField::all()) {
        const std::optional<QString> text = miner[field].getter();
        FUZZ_CHECK(miner[field].displayValue() == text.value_or(noData),
                   "a field's display text is neither its reading nor the no-data text");
        FUZZ_CHECK(miner[field].compareTo(miner) == 0, "a miner does not compare equal to itself");
        FUZZ_CHECK(sign(miner[field].compareTo(silent)) == -sign(silent[field].compareTo(miner)),
                   "the field order is not antisymmetric");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzBytes(data, size);
    checkViewAgreesWithQt(bytes);
    std::optional<CgminerStatsDto> stats;
    try {
        stats = CgminerRepository::decodeStats(bytes);
    } catch (const AppException&) {
        return 0;
    }
    checkRoundTrip(*stats);
    checkMinerReadings(*stats);
    // Merging a reply into itself keeps it.
    FUZZ_CHECK(sameMembers(stats->copyNonNullsFrom(*stats).toJson(), stats->toJson()),
               "merging a reply into itself changed it");
    return 0;
}
