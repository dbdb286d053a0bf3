// Whole cgminer replies decoded into records, held against a table of what each reply gave when the
// replies were still read through a QJsonDocument tree (tests/data/cgminer/decoded_replies.txt):
// every fixture, the simulator's replies, each of them cut short, spoilt key by key and bent into
// the forms devices and broken links produce (malformed JSON, escapes, odd numbers, bad UTF-8).
//
// A change that is meant to change what a reply gives writes the table again, and the difference
// is reviewed line by line:
//   VANTORQ_WRITE_DECODED_REPLIES=$PWD/tests/data/cgminer/decoded_replies.txt
//       build/tests/core_tests --gtest_filter='CgminerReplyDecodingTest.*'

#include "core/protocol/cgminer/cgminer_repository.h"
#include "core/protocol/cgminer/cgminer_stats_dto.h"
#include "core/protocol/cgminer/strict_json.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// An absent object becomes an explicit JSON null, so its key stays in the digested record and
// "nothing there" gives another digest than an empty object.
QJsonValue optionalJson(const std::optional<QJsonObject>& object) {
    return object ? QJsonValue(*object) : QJsonValue(QJsonValue::Null);
}

// Starts from what the record writes back itself and adds the fields read directly. An insert
// replaces a key of the same name, and QJsonObject keeps its keys sorted, so the order of the
// inserts below does not affect the digest.
QJsonObject everyCgminerReading(const CgminerStatsDetailsDto& d) {
    QJsonObject all = d.toJson();
    const auto range = [](const std::optional<TempRange>& r) {
        return r ? QJsonValue(r->toJson()) : QJsonValue(QJsonValue::Null);
    };
    // A default-built QJsonValue is Null, so a missing reading and a reading of 0 give different
    // records.
    all.insert("normalizedGhsAv", d.normalizedGhsAv ? QJsonValue(*d.normalizedGhsAv) : QJsonValue());
    // Stored as a plain integer: renumbering the values behind it changes the digests even when
    // decoding stays the same.
    all.insert("normalizedGhsUnits", int(d.normalizedGhsUnits));
    all.insert("chipTemp", range(d.chipTemp));
    all.insert("pcbTemp", range(d.pcbTemp));
    // Both lists keep their order, so the same fans or chains read in another order count as a
    // change.
    QJsonArray fans, chains;
    for (const Fan& f : d.fans)
        fans.append(f.rpm);
    for (int n : d.chainNumbers)
        chains.append(n);
    all.insert("fans", fans);
    all.insert("chains", chains);
    all.insert("totalConsumption", d.totalConsumption ? QJsonValue(*d.totalConsumption) : QJsonValue());
    all.insert("hwErrors", d.hwErrors ? QJsonValue(*d.hwErrors) : QJsonValue());
    return all;
}

// One line of the table: the error and its text, or a digest of the whole record (its status, info,
// every reading and everything it writes back).
QString cgminerOutcome(const std::function<CgminerStatsDto()>& decode) {
    // Decoding and the building of the record both run inside the try, so an error from either
    // becomes the outcome. An exception of any other type passes through and fails the test
    // instead of becoming a line.
    try {
        const CgminerStatsDto d = decode();
        QJsonArray status;
        for (const auto& s : d.status())
            status.append(s.toJson());
        // "whole" repeats much of the other three on purpose: they show what the accessors give,
        // it shows what the record writes as a unit, and a change in either alters the digest.
        const QJsonObject all{
            {"status", status},
            {"info", optionalJson(d.info() ? std::optional(d.info()->toJson()) : std::nullopt)},
            {"details",
             optionalJson(d.details() ? std::optional(everyCgminerReading(*d.details())) : std::nullopt)},
            {"whole", d.toJson()},
        };
        // Compact output of sorted keys is the same for equal records, which makes the digest
        // repeatable. The 16 hex digits kept are the first 8 bytes of the SHA-1: enough to tell
        // that a record changed, but not which field did.
        const QByteArray digest = QCryptographicHash::hash(QJsonDocument(all).toJson(QJsonDocument::Compact),
                                                           QCryptographicHash::Sha1)
                                      .toHex()
                                      .left(16);
        return QStringLiteral("record %1").arg(QString::fromLatin1(digest));
    } catch (const cgminer_json::DecodeException& e) {
        // Handlers are tried in order, so this one has to stay first: a DecodeException keeps its
        // own label even if it can also be caught as an AppException.
        return QStringLiteral("decode error: ") + e.message();
    } catch (const AppException& e) {
        return QStringLiteral("error: ") + e.message();
    }
}

// The name is the key into the table, so it has to be unique among all replies and stay the same
// from run to run. The bytes are kept raw because many of them are not valid JSON.
struct CgminerReply {
    QString name;
    QByteArray bytes;
};

// Replies passed through here come out with sorted keys and without blanks, so a spoilt reply
// differs from its fixture in layout as well as in the changed value.
QByteArray compactCgminer(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The fixtures, then each JSON one bent in every way the table covers.
QList<CgminerReply> cgminerReplies() {
    QList<CgminerReply> out;
    // Kept apart from the output so that the loop below walks a list that does not grow, and bent
    // replies are not bent again.
    QList<CgminerReply> bases;
    const QDir data(testDataPath(QStringLiteral("cgminer")));
    for (const QString& sub :
         {QStringLiteral("."), QStringLiteral("captured"), QStringLiteral("simulator")}) {
        const QDir dir(data.filePath(sub));
        // Sorting by name gives the same order on every machine, so a rewritten table differs only
        // where outcomes do. The listing does not descend into subfolders, which is why they are
        // named above.
        for (const QString& file :
             dir.entryList({QStringLiteral("*.json"), QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
            // The table lies in the same folder and matches *.txt. Taken as a reply, its own
            // outcome would change with each rewrite.
            if (file == QStringLiteral("decoded_replies.txt"))
                continue;
            // The folder prefix keeps files of the same name apart, and the "simulator/" check
            // further down relies on it.
            const QString name = sub == QStringLiteral(".") ? file : sub + u'/' + file;
            bases.append({name, readTestFile(dir.filePath(file))});
        }
    }
    out += bases;

    for (const CgminerReply& base : bases) {
        const QByteArray& b = base.bytes;
        // Plain-text replies, and any that do not begin with a brace, are decoded whole only.
        if (!b.startsWith('{'))
            continue;
        // Cut short: a reply that crossed a link which dropped.
        for (int eighth = 1; eighth < 8; ++eighth) {
            // Multiplying before dividing spreads the cuts evenly: 800 bytes are cut at 100, 200
            // and so on to 700. The offset is part of the name, so resizing a fixture renames its
            // cuts in the table. Below 8 bytes offsets repeat (4 bytes give 1 twice), and the test
            // stops on the equal names.
            const qsizetype at = b.size() * eighth / 8;
            out.append({base.name + QStringLiteral(" cut at %1").arg(at), b.left(at)});
        }
        // The length is given explicitly because a literal would end at its first NUL.
        out.append({base.name + QStringLiteral(" with NULs"), b + QByteArray(3, '\0')});
        out.append({base.name + QStringLiteral(" with text after"), b + QByteArray("{\"x\":1}")});
        out.append({base.name + QStringLiteral(" with a byte order mark"), "\xef\xbb\xbf" + b});
        // The byte 0xFF occurs nowhere in valid UTF-8. The insert works in place, hence the copy
        // of the base.
        out.append(
            {base.name + QStringLiteral(" with a bad byte"), QByteArray(b).insert(b.size() / 2, '\xff')});
        // 0xE9 opens a three-byte sequence in UTF-8, so with a quote right behind it the text is
        // malformed.
        out.append(
            {base.name + QStringLiteral(" with a Latin-1 byte"), QByteArray(b).replace("\"S\"", "\"\xe9\"")});

        // Spoilt value by value, through Qt's writer: every key of the reply and of each "STATS"
        // element set to a value of each other kind. The simulator's replies share their keys with
        // the fixtures; they are taken whole and cut short only.
        if (base.name.startsWith(QStringLiteral("simulator/")))
            continue;
        // QJsonDocument refuses objects joined as "}{", so a comma is put between them before
        // parsing. What still does not parse gives an empty object and is left out of the
        // spoiling.
        const QJsonObject reply = QJsonDocument::fromJson(QByteArray(b).replace("}{", "},{")).object();
        if (reply.isEmpty())
            continue;
        const QList<std::pair<const char*, QJsonValue>> spoils = {
            {"text", QJsonValue("x")},
            {"null", QJsonValue(QJsonValue::Null)},
            {"fraction", QJsonValue(2.5)},
            {"list", QJsonValue(QJsonArray{1})},
        };
        // Each key yields five replies: four with a value of another kind and one without the key.
        // Every change starts from a fresh copy, so a reply carries one spoilt key at a time.
        for (const QString& key : reply.keys()) {
            for (const auto& [kind, value] : spoils) {
                QJsonObject changed = reply;
                changed.insert(key, value);
                // Both texts go into one arg call, so a percent sign with a digit inside a key is
                // not taken for a place to fill.
                out.append({base.name + QStringLiteral(" %1 %2").arg(key, QLatin1String(kind)),
                            compactCgminer(changed)});
            }
            QJsonObject without = reply;
            without.remove(key);
            out.append({base.name + QStringLiteral(" without %1").arg(key), compactCgminer(without)});
        }
        // A missing "STATS", or one that is not a list, reads as an empty array here, and an
        // element that is not an object has no keys, so neither adds replies.
        const QJsonArray stats = reply.value("STATS").toArray();
        for (qsizetype i = 0; i < stats.size(); ++i) {
            const QJsonObject element = stats.at(i).toObject();
            for (const QString& key : element.keys()) {
                for (const auto& [kind, value] : spoils) {
                    QJsonObject changedElement = element;
                    changedElement.insert(key, value);
                    // Qt's JSON containers are values, so changing the element does not reach the
                    // reply. The change is carried outwards by hand: element into list, list into
                    // reply.
                    QJsonArray list = stats;
                    list[i] = changedElement;
                    QJsonObject changed = reply;
                    changed.insert("STATS", list);
                    out.append(
                        {base.name + QStringLiteral(" STATS[%1] %2 %3").arg(i).arg(key, QLatin1String(kind)),
                         compactCgminer(changed)});
                }
            }
        }
    }

    // Small replies for what the fixtures do not show.
    const char* status =
        R"j("STATUS":[{"STATUS":"S","When":1,"Code":70,"Msg":"CGMiner stats","Description":"cgminer 4.9.0"}])j";
    // The argument is pasted in as raw text, without parsing, so that broken elements reach the
    // decoder exactly as written.
    const auto withStats = [status](const QByteArray& stats) {
        return QByteArray("{") + status + ",\"STATS\":[" + stats + "],\"id\":1}";
    };
    // Depth counts from the outside: the reply object, the "STATS" list and the element make 3,
    // and 1021 lists bring it to 1024. The next one has 1022 and reaches 1025, so the pair stands
    // on both sides of the nesting limit of Qt's parser.
    const QByteArray deep1024 =
        "{\"Type\":\"x\"},{\"a\":" + QByteArray(1021, '[') + QByteArray(1021, ']') + "}";
    const QByteArray deep1025 =
        "{\"Type\":\"x\"},{\"a\":" + QByteArray(1022, '[') + QByteArray(1022, ']') + "}";
    // Raw strings leave the backslashes for the decoder; the j delimiter is needed because a text
    // such as "(cgminer 4.9.0)" ends in a bracket and a quote, which would close a plain raw
    // string. Ordinary literals are used where the reply must hold the actual byte. Among the
    // numbers, 9223372036854775807 is the largest signed 64-bit integer and the next one is just
    // past it, while 1e400 exceeds the range of a double.
    const QList<std::pair<const char*, QByteArray>> small = {
        {"escaped keys and texts",
         withStats(R"j({"\u0043GMiner":"4.9.0","Type":"Antminer\u0020S9 \"x\" (cgminer 4.9.0)"},)j"
                   R"j({"GHS av":1.5,"temp_chip1":"60-7\u0030","f\u0061n1":4800,"state":"\ud800\/\q"})j")},
        {"equal keys, the later one counts",
         withStats(R"j({"Type":"A","Type":"Antminer S9"},)j"
                   R"j({"fan1":1,"fan1":"x","fan2":5,"fan2":6,"GHS av":2,"GHS av":"y"})j")},
        {"fan numbers with leading zeros",
         withStats(R"j({"Type":"x"},{"fan1":100,"fan01":200,"fan001":300,"fan2":"x","fan02":400,)j"
                   R"j("chain_consumption1":5,"chain_consumption01":7})j")},
        {"numbers in every form",
         withStats(
             R"j({"Type":"x"},{"Elapsed":1.0,"GHS 5s":1e2,"GHS av":-0,"temp1":1.5e1,"temp2":.5,"temp3":1.,)j"
             R"j("fan1":9223372036854775807,"fan2":9223372036854775808,"chain_hw1":-9223372036854775808,)j"
             R"j("chain_hw2":1e18,"chain_hw3":4e9,"freq_avg1":0.000,"freq_avg2":1E-300,)j"
             R"j("freq_avg3":2.2250738585072014e-308})j")},
        {"a number beyond a double", withStats(R"j({"Type":"x"},{"GHS av":1e400})j")},
        {"a number below a double", withStats(R"j({"Type":"x"},{"GHS av":1e-400})j")},
        {"a denormal number", withStats(R"j({"Type":"x"},{"GHS av":4.9e-324})j")},
        {"a bare minus", withStats(R"j({"Type":"x"},{"GHS av":-})j")},
        {"a number with a plus", withStats(R"j({"Type":"x"},{"GHS av":+1})j")},
        {"a leading zero", withStats(R"j({"Type":"x"},{"GHS av":01})j")},
        {"a bad escape", withStats(R"j({"Type":"x\u12G4"},{})j")},
        {"an escaped Latin-1 byte", withStats("{\"Type\":\"x\\\xc3\xa9\"},{}")},
        {"control characters in a text", withStats("{\"Type\":\"a\tb\x01\"},{}")},
        {"an encoded surrogate", withStats("{\"Type\":\"\xed\xa0\x80\"},{}")},
        {"an overlong encoding", withStats("{\"Type\":\"\xc0\xaf\"},{}")},
        {"nested 1024 deep", withStats(deep1024)},
        {"nested 1025 deep", withStats(deep1025)},
        {"a trailing comma", withStats(R"j({"Type":"x"},{"a":1,})j")},
        {"a missing colon", withStats(R"j({"Type":"x"},{"a" 1})j")},
        {"a word cut short", withStats(R"j({"Type":"x"},{"a":tru})j")},
        {"true, false and null",
         withStats(R"j({"Type":null,"Miner":true},{"GHS av":false,"fan1":null,"state":true})j")},
        {"objects joined without commas, with blanks", withStats(R"j({"Type":"x"}{"fan1":1} {"fan2":2}{})j")},
        {"joined braces inside a text", withStats(R"j({"Type":"a}{b"},{})j")},
        {"one status object", R"j({"STATUS":{"STATUS":"S","When":5},"STATS":[{"Type":"x"},{"fan1":1}]})j"},
        {"status of another kind", R"j({"STATUS":"S","STATS":[]})j"},
        {"status element not an object", R"j({"STATUS":[1],"STATS":[]})j"},
        {"status letter missing", R"j({"STATUS":[{"When":1}],"STATS":[]})j"},
        {"status letter a number", R"j({"STATUS":[{"STATUS":1}],"STATS":[]})j"},
        {"STATS not a list", R"j({"STATUS":[{"STATUS":"S"}],"STATS":{}})j"},
        {"INFO not an object", R"j({"STATUS":[{"STATUS":"S"}],"INFO":[],"STATS":[{"chain":[]}]})j"},
        {"a list at the top", "[{\"STATUS\":[]}]"},
        {"an empty object", "{}"},
        {"only blanks after the brace", "{   "},
        {"a plain-text status", "STATUS=S,When=17,Code=70,Msg=CGMiner stats,Description=cgminer 4.9.0|"},
        {"a plain-text status with joined braces", "STATUS=S,Msg=a}{b"},
        {"plain text that is no status", "hello"},
        {"nothing", ""},
        {"bad UTF-8 in plain text", "STATUS=\xff"},
        {"info element in the newer shape",
         R"j({"STATUS":[{"STATUS":"S"}],"INFO":{"type":"Antminer S19 (x)","miner_version":"x","CompileTime":"t"},)j"
         R"j("STATS":[{"elapsed":60,"rate_unit":"TH/s","rate_5s":1.5,"rate_avg":1.25,"fan_num":2,"fan":[1,"x",3],)j"
         R"j("watt":3000,"chain":[{"index":2,"temp_chip":[60,70,"x"],"temp_pcb":[40]},{"index":-1},{"index":"x"},5]}]})j"},
        {"an Avalon element",
         R"j({"STATUS":[{"STATUS":"S"}],"STATS":[{"Elapsed":5,"MM ID0":"Fan1[100] Fan2[200] PVT_T0[ 60 61 62] GHSavg[12.5]",)j"
         R"j("MM ID1":"GHSmm[3.25] Fan1[x] PVT_T1[a 70]","MM ID2":7}]})j"},
    };
    for (const auto& [name, bytes] : small)
        out.append({QString::fromLatin1(name), bytes});
    return out;
}

// The file name has to match the one cgminerReplies() skips.
QString cgminerTablePath() {
    return testDataPath(QStringLiteral("cgminer/decoded_replies.txt"));
}

// Writing the table and checking against it both decode through here, so the two cannot drift
// apart.
CgminerStatsDto decodeReply(const QByteArray& bytes) {
    return CgminerRepository::decodeStats(bytes);
}

} // namespace

TEST(CgminerReplyDecodingTest, EveryReplyGivesWhatTheTableHolds) {
    const QList<CgminerReply> all = cgminerReplies();
    // With the variable set, the test writes the outcomes and returns before comparing anything,
    // so a pass in this mode says nothing about the decoder. An empty value counts as not set.
    if (const QByteArray target = qgetenv("VANTORQ_WRITE_DECODED_REPLIES"); !target.isEmpty()) {
        QFile file(QString::fromLocal8Bit(target));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const CgminerReply& reply : all) {
            // A tab parts name from outcome, and line breaks inside an error text become blanks,
            // so that each reply stays on one line.
            QString line = reply.name + u'\t' + cgminerOutcome([&] { return decodeReply(reply.bytes); });
            file.write(line.replace(u'\n', u' ').toUtf8() + '\n');
        }
        return;
    }
    const QMap<QString, QString> table = readNameTable(cgminerTablePath());
    ASSERT_FALSE(table.isEmpty());
    QSet<QString> seen;
    int mismatches = 0;
    for (const CgminerReply& reply : all) {
        // The table holds one outcome per name, so a second reply of the same name would be held
        // against the first one's line.
        ASSERT_FALSE(seen.contains(reply.name)) << "two replies named " << reply.name.toStdString();
        seen.insert(reply.name);
        ASSERT_TRUE(table.contains(reply.name)) << "not in the table: " << reply.name.toStdString();
        const QString expected = table.value(reply.name);
        QString got = cgminerOutcome([&] { return decodeReply(reply.bytes); });
        // The same replacement as when writing; without it an error text of several lines would
        // never match.
        got.replace(u'\n', u' ');
        // The counter rises only when the outcomes differ, and the first 20 are printed. With 25
        // mismatches, 20 are shown and the check after the loop still reports 25.
        if (got != expected && ++mismatches <= 20)
            ADD_FAILURE() << reply.name.toStdString() << "\n  table: " << expected.toStdString()
                          << "\n  now:   " << got.toStdString();
    }
    EXPECT_EQ(mismatches, 0);
    // By now each name was found in the table and none came twice, so equal sizes mean that both
    // hold the same names.
    EXPECT_EQ(seen.size(), table.size()) << "the table holds replies this test no longer makes";
}

// An element of more than 128 keys, one of them twice: the later one counts, as in a QJsonObject.
// (Reading such an element once leaked the key list it had first made; the sanitized run of this
// test tells.)
TEST(CgminerReplyDecodingTest, AnElementOfManyKeysWithARepeatedOneReadsTheLaterValue) {
    // "Elapsed", "fan1", 200 extra keys and "fan1" again make 203 members with 202 different keys.
    // The two "fan1" stand at opposite ends, with all the extra keys between them.
    QByteArray details = R"({"Elapsed":10,"fan1":1000)";
    for (int i = 0; i < 200; ++i)
        details += ",\"extra" + QByteArray::number(i) + "\":" + QByteArray::number(i);
    details += R"(,"fan1":2000})";
    const QByteArray reply =
        R"({"STATUS":[{"STATUS":"S","Msg":"CGMiner stats"}],"STATS":[{"CGMiner":"4.9.0","Type":"Antminer S9"},)" +
        details + R"(],"id":1})";
    const CgminerStatsDto stats = CgminerRepository::decodeStats(reply);
    // These two checks stop the test at once, because the lines after them dereference the details
    // and take the first fan.
    ASSERT_TRUE(stats.details());
    ASSERT_FALSE(stats.details()->fans.isEmpty());
    // A value of 1000 here would mean that the earlier "fan1" had won.
    EXPECT_EQ(stats.details()->fans.first().rpm, 2000);
}
