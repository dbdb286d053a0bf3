// Firmware answers decoded into their records, held against a table of what each answer gave when
// the answers were still read through a QJsonDocument tree (tests/data/firmware/decoded_replies.txt):
// the fixtures of every answer the refresh and the settings screens read, the simulator's answers,
// each of them cut short, spoilt value by value at every path and bent into malformed forms.
//
// A change that is meant to change what an answer gives writes the table again, and the difference
// is reviewed line by line:
//   VANTORQ_WRITE_DECODED_REPLIES=$PWD/tests/data/firmware/decoded_replies.txt
//       build/tests/core_tests --gtest_filter='FirmwareReplyDecodingTest.*'

#include "core/protocol/firmware/antminer_config_dto.h"
#include "core/protocol/firmware/antminer_monitoring_dto.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

template <typename Dto> Dto decodeBody(const QByteArray& body) {
    return json::readObject<Dto>(body);
}

// Turns one answer into a single line of text the table can hold: a short digest when decoding
// succeeds, the exception's message when it doesn't. The messages are compared too, so rewording
// one counts as a changed answer.
template <typename Dto> QString outcomeAs(const QByteArray& body) {
    try {
        const Dto record = decodeBody<Dto>(body);
        // The hash runs over the record's own text followed by the compact form of its toJson()
        // tree, so a change in either output alters the digest. Of the 40 hex digits of SHA-1 the
        // first 16 are kept.
        const QByteArray digest =
            QCryptographicHash::hash(record.toJsonText() +
                                         QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact),
                                     QCryptographicHash::Sha1)
                .toHex()
                .left(16);
        return QStringLiteral("record %1").arg(QString::fromLatin1(digest));
    } catch (const json::JsonDecodeException& e) {
        return QStringLiteral("decode error: ") + e.message();
    } catch (const AppException& e) {
        return QStringLiteral("error: ") + e.message();
    }
}

// The record an answer is read as, by the name of its fixture.
QString firmwareOutcome(const QString& kind, const QByteArray& body) {
    // The kind comes from the start of the fixture's file name, so a fixture of a new kind needs a
    // branch here. An unknown kind fails the test without stopping it and yields an empty outcome.
    if (kind == u"info")
        return outcomeAs<AntminerInfoDto>(body);
    if (kind == u"status")
        return outcomeAs<AntminerStatusDto>(body);
    if (kind == u"summary")
        return outcomeAs<AntminerSummaryDto>(body);
    if (kind == u"settings")
        return outcomeAs<AntminerViewConfigDto>(body);
    if (kind == u"layout")
        return outcomeAs<AntminerConfigLayoutDto>(body);
    ADD_FAILURE() << "no record for " << kind.toStdString();
    return {};
}

// The name is the key of the answer's line in the table and must be unique; the kind picks the
// record type, and the bytes go to the decoder unchanged.
struct FirmwareReply {
    QString name;
    QString kind;
    QByteArray bytes;
};

// QJsonDocument takes only an object or a list at the top, hence the two branches. Any other value
// would come out as an empty list, because toArray() gives one for a value that isn't a list.
QByteArray compactFirmware(const QJsonValue& value) {
    return value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
}

// Every path of the tree that holds a value: keys, and the first element of each list.
void collectPaths(const QJsonValue& node, const QString& prefix, QStringList& out) {
    if (node.isObject()) {
        const QJsonObject object = node.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString path = prefix.isEmpty() ? it.key() : prefix + u'.' + it.key();
            // A container's own path goes in before those of its contents, so whole objects and
            // lists get replaced as well as the values inside them. For {"a":{"b":[{"c":1}]}} the
            // paths are a, a.b, a.b[0] and a.b[0].c.
            out.append(path);
            collectPaths(it.value(), path, out);
        }
    } else if (node.isArray() && !node.toArray().isEmpty()) {
        const QString path = prefix + QStringLiteral("[0]");
        out.append(path);
        collectPaths(node.toArray().at(0), path, out);
    }
}

// `node` with the value at `path` replaced, or removed when `value` is absent.
QJsonValue editedReply(const QJsonValue& node, QStringView path, const std::optional<QJsonValue>& value) {
    // Each call takes one step off the front of the path, edits a copy of that level and returns
    // it. The caller has to store the result back, since toArray() and toObject() give copies; the
    // tree passed in stays as it was and can serve for the next edit.
    if (path.startsWith(u"[0]")) {
        QJsonArray array = node.toArray();
        QStringView rest = path.mid(3);
        if (rest.startsWith(u'.'))
            rest = rest.mid(1);
        if (rest.isEmpty()) {
            // An absent value removes the element, while a QJsonValue holding null is written as a
            // JSON null; the two are separate cases in the table.
            if (value)
                array[0] = *value;
            else
                array.removeAt(0);
        } else {
            array[0] = editedReply(array.at(0), rest, value);
        }
        return array;
    }
    // The key ends at the first '.' or '[', so this relies on keys that contain neither. With
    // a[0].b the key is "a" and the rest "[0].b"; the next call strips "[0]" and the dot and goes
    // on with "b".
    qsizetype end = 0;
    while (end < path.size() && path[end] != u'.' && path[end] != u'[')
        ++end;
    const QString key = path.left(end).toString();
    QStringView rest = path.mid(end);
    if (rest.startsWith(u'.'))
        rest = rest.mid(1);
    QJsonObject object = node.toObject();
    if (rest.isEmpty()) {
        if (value)
            object[key] = *value;
        else
            object.remove(key);
    } else {
        object[key] = editedReply(object.value(key), rest, value);
    }
    return object;
}

QList<FirmwareReply> firmwareReplies() {
    QList<FirmwareReply> bases;
    const QDir data(testDataPath(QStringLiteral("firmware")));
    for (const QString& sub : {QStringLiteral("."), QStringLiteral("simulator")}) {
        const QDir dir(data.filePath(sub));
        // Sorting by name keeps the order of the answers, and so of the lines in a newly written
        // table, the same from run to run.
        for (const QString& file : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            // Cuts at the first '_' and then at the first '.', so both status_x.json and
            // status.json give "status".
            const QString kind = file.section(u'_', 0, 0).section(u'.', 0, 0);
            if (kind == u"decoded")
                continue;
            const QString name = sub == QStringLiteral(".") ? file : sub + u'/' + file;
            bases.append({name, kind, readTestFile(dir.filePath(file))});
        }
    }
    // Variants are appended to this copy while the loop below walks the untouched bases, so no
    // variant is varied again and the reference into the current base stays valid.
    QList<FirmwareReply> out = bases;
    const QList<std::pair<const char*, QJsonValue>> spoils = {
        {"text", QJsonValue("x")},   {"null", QJsonValue(QJsonValue::Null)}, {"fraction", QJsonValue(2.5)},
        {"huge", QJsonValue(1e300)}, {"list", QJsonValue(QJsonArray{1})},
    };
    for (const FirmwareReply& base : bases) {
        const QByteArray& b = base.bytes;
        for (int eighth = 1; eighth < 8; ++eighth) {
            // Seven cuts at whole eighths, rounded down: 20 bytes are cut at 2, 5, 7, 10, 12, 15
            // and 17. The position is part of the name, so a fixture of, say, 5 bytes would
            // produce equal names and stop the test.
            const qsizetype at = b.size() * eighth / 8;
            out.append({base.name + QStringLiteral(" cut at %1").arg(at), base.kind, b.left(at)});
        }
        out.append({base.name + QStringLiteral(" with text after"), base.kind, b + "{}"});
        out.append({base.name + QStringLiteral(" with a byte order mark"), base.kind, "\xef\xbb\xbf" + b});
        out.append({base.name + QStringLiteral(" with a bad byte"), base.kind,
                    QByteArray(b).insert(b.size() / 2, '\xff')});
        out.append({base.name + QStringLiteral(" as a list"), base.kind, "[" + b + "]"});
        // Spoilt at every path: the fixtures only (the simulator's answers have the same paths).
        if (base.name.startsWith(QStringLiteral("simulator/")))
            continue;
        // Bytes that don't parse, or whose top is not an object, give an empty object here, so no
        // paths and no spoilt variants.
        const QJsonObject root = QJsonDocument::fromJson(b).object();
        QStringList paths;
        collectPaths(root, QString(), paths);
        for (const QString& path : paths) {
            for (const auto& [kind, value] : spoils) {
                // The spoilt answer is written anew from the tree, so its spacing and key order
                // may differ from the fixture's; only the edit at the path is meant to matter.
                out.append({base.name + QStringLiteral(" %1 %2").arg(path, QLatin1String(kind)), base.kind,
                            compactFirmware(editedReply(root, path, value))});
            }
            out.append({base.name + QStringLiteral(" without %1").arg(path), base.kind,
                        compactFirmware(editedReply(root, path, std::nullopt))});
        }
    }

    // Forms that editing a parsed tree can't produce, such as repeated keys, escaped key letters
    // or 7200.0, are spelled out as raw bytes. 9223372036854775808 is 2^63, one above the largest
    // signed 64-bit integer, and 1e999 exceeds a double's range. The last entry has one object
    // around 1024 lists, 1025 levels, one more than Qt's own JSON parser accepts.
    const QList<std::tuple<const char*, const char*, QByteArray>> small = {
        {"whole numbers in other forms", "status",
         R"j({"description":null,"miner_state":"mining","miner_state_time":7.2e3,"reboot_required":false,)j"
         R"j("restart_required":false,"find_miner":false,"unlocked":true,"warranty":"active"})j"},
        {"a whole number as 7200.0", "status",
         R"j({"description":null,"miner_state":"mining","miner_state_time":7200.0,"reboot_required":false,)j"
         R"j("restart_required":false,"find_miner":false,"unlocked":true,"warranty":"active"})j"},
        {"an escaped enumeration text and key", "status",
         R"j({"description":"\u00e9\n","miner_\u0073tate":"mi\u006eing","miner_state_time":7200,"reboot_required":false,)j"
         R"j("restart_required":false,"find_miner":false,"unlocked":true,"warranty":"active"})j"},
        {"equal keys, the later one counts", "status",
         R"j({"description":null,"miner_state":"broken","miner_state":"mining","miner_state_time":"x","miner_state_time":1,)j"
         R"j("reboot_required":false,"restart_required":false,"find_miner":false,"unlocked":true,"warranty":"active"})j"},
        {"a number beyond the integers", "status",
         R"j({"description":null,"miner_state":"mining","miner_state_time":9223372036854775808,"reboot_required":false,)j"
         R"j("restart_required":false,"find_miner":false,"unlocked":true,"warranty":"active"})j"},
        {"a number beyond a double", "status", R"j({"miner_state_time":1e999})j"},
        {"an empty object", "summary", "{}"},
        {"nothing", "summary", ""},
        {"blanks only", "summary", "  \n"},
        {"a list at the top", "info", "[]"},
        {"a text at the top", "info", "\"x\""},
        {"nested 1025 deep", "info", "{\"a\":" + QByteArray(1024, '[') + QByteArray(1024, ']') + "}"},
    };
    for (const auto& [name, kind, bytes] : small)
        out.append({QString::fromLatin1(name), QString::fromLatin1(kind), bytes});
    return out;
}

QString firmwareTablePath() {
    return testDataPath(QStringLiteral("firmware/decoded_replies.txt"));
}

} // namespace

TEST(FirmwareReplyDecodingTest, EveryAnswerGivesWhatTheTableHolds) {
    const QList<FirmwareReply> all = firmwareReplies();
    // With the variable set, the run only writes the table and returns before anything is
    // compared, so its passing says nothing about the decoding.
    if (const QByteArray target = qgetenv("VANTORQ_WRITE_DECODED_REPLIES"); !target.isEmpty()) {
        QFile file(QString::fromLocal8Bit(target));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const FirmwareReply& reply : all) {
            QString line = reply.name + u'\t' + firmwareOutcome(reply.kind, reply.bytes);
            // One answer takes one line, so line breaks inside a message become blanks. The
            // comparison below must make the same replacement, or such messages would never match.
            file.write(line.replace(u'\n', u' ').toUtf8() + '\n');
        }
        return;
    }
    const QMap<QString, QString> table = readNameTable(firmwareTablePath());
    ASSERT_FALSE(table.isEmpty());
    QSet<QString> seen;
    int mismatches = 0;
    for (const FirmwareReply& reply : all) {
        // The table is looked up by name, so two answers sharing one would be held against the
        // same line.
        ASSERT_FALSE(seen.contains(reply.name)) << "two answers named " << reply.name.toStdString();
        seen.insert(reply.name);
        ASSERT_TRUE(table.contains(reply.name)) << "not in the table: " << reply.name.toStdString();
        const QString expected = table.value(reply.name);
        QString got = firmwareOutcome(reply.kind, reply.bytes);
        got.replace(u'\n', u' ');
        // The count goes up for every difference, but only the first 20 are printed in full; the
        // check after the loop gives the total.
        if (got != expected && ++mismatches <= 20)
            ADD_FAILURE() << reply.name.toStdString() << "\n  table: " << expected.toStdString()
                          << "\n  now:   " << got.toStdString();
    }
    EXPECT_EQ(mismatches, 0);
    // The loop proves that each answer has a line; equal sizes then prove the reverse, that no
    // line is left over from a removed fixture or case.
    EXPECT_EQ(seen.size(), table.size()) << "the table holds answers this test no longer makes";
}
