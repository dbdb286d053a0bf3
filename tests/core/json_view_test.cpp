// The byte reader of device answers against QJsonDocument, which it replaces on the read path: the
// same texts taken and refused, the same values read (integer or double, the bits of each double,
// texts with their escapes, objects in QJsonObject's key order with repeated keys resolved alike).

#include "core/protocol/json/json_view.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Empty when `mine` is the value QJsonDocument read, else where they part.
QString differenceFrom(json::JsonRef mine, const QJsonValue& qt, const QString& at = QStringLiteral("$")) {
    // The view's kind decides the branch, and Qt's value must be of the same kind. `at` grows on
    // the way down, to something like $.a[2], so the message names the first place where the two
    // part.
    if (mine.isObject()) {
        if (!qt.isObject())
            return at + QStringLiteral(": an object here only");
        const QJsonObject object = qt.toObject();
        const json::JsonRef::Members members = mine.members();
        // Equal sizes are settled first, because the loop below moves both sides together and `it`
        // must not run past the end.
        if (members.size() != object.size())
            return at + QStringLiteral(": %1 members against %2").arg(members.size()).arg(object.size());
        // Walking in step works only because members() gives the keys in QJsonObject's order, with
        // repeated keys already reduced to one. A wrong order therefore shows up as a differing
        // key.
        auto it = object.begin();
        for (const json::JsonMember& member : members) {
            if (member.key.toString() != it.key())
                return at + QStringLiteral(": key \"%1\" where Qt has \"%2\"")
                                .arg(member.key.toString(), it.key());
            if (QString d = differenceFrom(member.value, it.value(), at + u'.' + it.key()); !d.isEmpty())
                return d;
            ++it;
        }
        return {};
    }
    if (mine.isArray()) {
        // The lengths are compared before any element, so at(i) below stays within Qt's list.
        if (!qt.isArray() || qt.toArray().size() != mine.size())
            return at + QStringLiteral(": another list");
        qsizetype i = 0;
        for (const json::JsonRef element : mine.elements()) {
            if (QString d = differenceFrom(element, qt.toArray().at(i), at + QStringLiteral("[%1]").arg(i));
                !d.isEmpty())
                return d;
            ++i;
        }
        return {};
    }
    if (mine.isNumber()) {
        if (!qt.isDouble())
            return at + QStringLiteral(": a number here only");
        // isDouble() is true for both kinds of number in Qt. The variant tells them apart: a
        // number held as a 64-bit integer becomes LongLong, any other a double.
        const bool integer = qt.toVariant().typeId() == QMetaType::LongLong;
        if (mine.isInteger() != integer)
            return at + QStringLiteral(": integer here %1, in Qt %2").arg(mine.isInteger()).arg(integer);
        // Integers are compared as integers, since a double cannot tell neighbours apart beyond 2
        // to the power of 53.
        if (integer)
            return mine.toInteger() == qt.toInteger() ? QString() : at + QStringLiteral(": another integer");
        const double a = mine.toDouble(), b = qt.toDouble();
        // The bits are compared and not the values, because == would take 0.0 and -0.0 for the
        // same number.
        return std::memcmp(&a, &b, sizeof a) == 0 ? QString() : at + QStringLiteral(": another double");
    }
    // What is left are texts, booleans and null. A list or object on Qt's side is unequal to any
    // of them, so a difference in kind is reported here too.
    return mine.toJsonValue() == qt ? QString() : at + QStringLiteral(": another value");
}

// Empty when the view agrees with QJsonDocument on `bytes`.
QString disagreement(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    json::JsonView view;
    const bool read = view.read(bytes);
    const bool qtRead = error.error == QJsonParseError::NoError;
    // The verdicts come first: a text that only one side takes is a disagreement in itself, and
    // there would be no second value to compare.
    if (read != qtRead)
        return QStringLiteral("taken here %1, by Qt %2 (%3)").arg(read).arg(qtRead).arg(error.errorString());
    // Both refused the text, which counts as agreement; the reasons for refusing are not compared.
    if (!read)
        return {};
    return differenceFrom(view.root(),
                          document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
}

QList<QByteArray> fixtures() {
    QList<QByteArray> out;
    const QDir data(testDataPath(QString()));
    for (const QString& sub :
         {QStringLiteral("cgminer"), QStringLiteral("cgminer/captured"), QStringLiteral("cgminer/simulator"),
          QStringLiteral("firmware"), QStringLiteral("firmware/simulator"), QStringLiteral("configure")}) {
        const QDir dir(data.filePath(sub));
        // Sorted by name, so the list has the same order on every run. The mutations pick their
        // base by index, and a fixed seed repeats the same texts only if that order holds.
        for (const QString& file : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(file));
            // An unreadable file or a missing folder adds nothing and raises no error; the minimum
            // count in the mutation test is what notices it.
            if (f.open(QIODevice::ReadOnly))
                out.append(f.readAll());
        }
    }
    return out;
}

} // namespace

TEST(JsonViewTest, TakesAndReadsWhatQtDoes) {
    // The table holds no expected values: Qt's own reading of each text is the expectation, and
    // the names only say what the text is about. The nesting cases stand on both sides of a depth
    // of 1024; the object one reaches 1025 with 1024 openings around a final {}.
    const struct {
        const char* name;
        // A QByteArray made from a literal ends at the first NUL, so the case with a NUL gives its
        // length of 3. Literals are split after some \xbf because a following hex digit, such as a
        // or 1, would be read as part of the escape.
        QByteArray text;
    } cases[] = {
        {"nothing", ""},
        {"blanks", " \t\r\n"},
        {"a top-level number", "1"},
        {"a top-level text", "\"s\""},
        {"a list", "[1,\"a\",true,false,null,[],{}]"},
        {"a byte order mark", "\xef\xbb\xbf{\"a\":1}"},
        {"a byte order mark alone before a list", "\xef\xbb\xbf[]"},
        {"a vertical tab as a blank", "{\"a\":\x0b 1}"},
        {"text after the document", "{} x"},
        {"a NUL after the document", QByteArray("{}\0", 3)},
        {"a trailing comma in an object", "{\"a\":1,}"},
        {"a trailing comma in a list", "[1,]"},
        {"a missing colon", "{\"a\" 1}"},
        {"a missing comma", "[1 2]"},
        {"a key that is no text", "{a:1}"},
        {"a colon in a list", "[1:2]"},
        {"cut inside a word", "[nul]"},
        {"a word at the very end", "[true"},
        {"repeated keys", "{\"a\":1,\"b\":2,\"a\":\"x\"}"},
        {"a repeated key written with an escape", "{\"a\":1,\"\\u0061\":2}"},
        {"keys in code point order",
         "{\"b\":1,\"a\":2,\"\\u00e9\":3,\"\xc3\xa9\":4,\"\xf0\x9f\x98\x80\":5,\"\\ue000\":6}"},
        {"whole numbers held as integers",
         "[0,-0,1.0,1.5e3,1e18,0.1e1,9223372036854775807,-9223372036854775808]"},
        {"numbers beyond the integers",
         "[9223372036854775808,-9223372036854775809,1e19,12345678901234567890123]"},
        {"fractions", "[0.5,-2.5,1e-5,2.2250738585072014e-308,1.7976931348623157e308]"},
        {"lenient number forms", "[1.,.5,-.5,1.e5,1E+2,2.5E-3]"},
        {"a denormal", "[4.9e-324]"},
        {"beyond a double", "[1e400]"},
        {"below a double", "[1e-400]"},
        {"a bare minus", "[-]"},
        {"a plus", "[+1]"},
        {"a leading zero", "[01]"},
        {"a bare point", "[.]"},
        {"an exponent without digits", "[1e]"},
        {"hexadecimal", "[0x10]"},
        {"not a number", "[NaN]"},
        {"a number at the very end", "[1"},
        {"escapes", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u0000\"]"},
        {"an unknown escape stands for itself", "[\"\\x\\q\"]"},
        {"an escaped byte beyond ASCII", "[\"\\\xc3\xa9\"]"},
        {"lone surrogates", "[\"\\ud800\",\"\\udc00x\",\"\\ud83d\\ude00\"]"},
        {"a short unicode escape", "[\"\\u12\"]"},
        {"a bad hex digit", "[\"\\u00G0\"]"},
        {"control characters in a text", "[\"a\tb\x01\"]"},
        {"UTF-8 of every length", "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbe\"]"},
        {"a stray continuation byte", "[\"\x80\"]"},
        {"an overlong encoding", "[\"\xc0\xaf\"]"},
        {"an encoded surrogate", "[\"\xed\xa0\x80\"]"},
        {"beyond U+10FFFF", "[\"\xf4\x90\x80\x80\"]"},
        {"a cut sequence", "[\"\xe2\x82\"]"},
        {"a bad byte in a key", "{\"\xff\":1}"},
        {"byte order marks inside texts", "{\"\xef\xbb\xbf"
                                          "k\":[\"\xef\xbb\xbf\",\"\xef\xbb\xbf\xef\xbb\xbf"
                                          "a\",\"a\\u0000\xef\xbb\xbf"
                                          "b\","
                                          "\"a\xef\xbb\xbf\"]}"},
        {"an escaped key beside keys that start with a byte order mark", "{\"\\u0043a\":1,\"\xef\xbb\xbf"
                                                                         "1\":2,\"b\":3,\"\xef\xbb\xbf"
                                                                         "D\":4}"},
        {"a text at the very end", "[\"a\""},
        {"nested 1024 deep", QByteArray(1024, '[') + QByteArray(1024, ']')},
        {"nested 1025 deep", QByteArray(1025, '[') + QByteArray(1025, ']')},
        {"objects nested 1025 deep", QByteArray("{\"a\":").repeated(1024) + "{}" + QByteArray(1024, '}')},
    };
    // EXPECT and not ASSERT, so one differing text does not hide the ones after it.
    for (const auto& c : cases)
        EXPECT_EQ(disagreement(c.text), QString()) << c.name;
}

// Every fixture, then each of them bent at random (a fixed seed: the same texts on every run): bytes
// replaced, inserted, removed, or the text cut short, with the characters JSON turns on.
TEST(JsonViewTest, AgreesWithQtOnFixturesAndTheirMutations) {
    const QList<QByteArray> bases = fixtures();
    // Guards against a pass over nothing, should the test data not be found.
    ASSERT_GE(bases.size(), 20);
    int taken = 0;
    for (const QByteArray& base : bases) {
        // The unchanged fixtures must agree first; otherwise a mutation's failure could not be put
        // down to its edits.
        ASSERT_EQ(disagreement(base), QString()) << base.left(200).toStdString();
        ++taken;
    }
    QRandomGenerator random(20261216);
    static constexpr char kAlphabet[] = "{}[],:\"\\0123456789.-+eEnultrfasu \t\n\x01\x80\xc3\xa9\xff";
    // The size is given without the literal's closing NUL, so a NUL is never among the characters
    // put in.
    const QByteArray alphabet(kAlphabet, sizeof kAlphabet - 1);
    int mutated = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray text = bases.at(random.bounded(int(bases.size())));
        // bounded(4) gives 0 to 3, so each text gets one to four edits: few enough that many stay
        // close to valid JSON, where the two readers are most likely to part.
        const int edits = 1 + random.bounded(4);
        // Removing or truncating may leave nothing, and an empty text has no position to draw, so
        // the edits stop there. The empty text itself is still compared.
        for (int k = 0; k < edits && !text.isEmpty(); ++k) {
            const int at = random.bounded(int(text.size()));
            const char c = alphabet.at(random.bounded(int(alphabet.size())));
            switch (random.bounded(4)) {
            case 0:
                text[at] = c;
                break;
            case 1:
                text.insert(at, c);
                break;
            case 2:
                // Takes out one to three bytes; near the end of the text just those that are left.
                text.remove(at, 1 + random.bounded(3));
                break;
            default:
                text.truncate(at);
                break;
            }
        }
        const QString d = disagreement(text);
        // Stops at the first difference and prints the start of the text, which is enough to turn
        // it into a case of the table above.
        ASSERT_EQ(d, QString()) << text.left(400).toStdString();
        ++mutated;
    }
    EXPECT_EQ(mutated, 20000);
    EXPECT_EQ(taken, bases.size());
}

TEST(JsonViewTest, LooksUpMembersAndElements) {
    json::JsonView view;
    const QByteArray text = R"({"b":[10,20,30],"a":{"x":"\u0041"},"b":[1,2]})";
    ASSERT_TRUE(view.read(text));
    const json::JsonRef root = view.root();
    // The three views of one object differ: size() and membersAsSent() count b, a, b as 3, while
    // members() merges the repeated b and gives 2.
    EXPECT_EQ(root.size(), 3) << "as sent, the repeated key included";
    EXPECT_EQ(root.membersAsSent().size(), 3);
    EXPECT_EQ(root.members().size(), 2);
    const json::JsonRef b = root.value(QLatin1StringView("b"));
    ASSERT_TRUE(b.isArray());
    EXPECT_EQ(b.size(), 2) << "of repeated keys the later one";
    EXPECT_EQ(b.at(1).toInteger(), 2);
    // A position past the end gives an undefined value, just as a missing key does in the next
    // check, so callers can chain lookups without asking for sizes first.
    EXPECT_TRUE(b.at(2).isUndefined());
    EXPECT_TRUE(root.value(QLatin1StringView("c")).isUndefined());
    EXPECT_TRUE(
        root.value(QLatin1StringView("a")).value(QLatin1StringView("x")).textEquals(QLatin1StringView("A")));
    EXPECT_EQ(root.value(QLatin1StringView("a")).text(), QByteArrayView(R"({"x":"\u0041"})"))
        << "a value's bytes as sent";
    EXPECT_TRUE(b.value(QLatin1StringView("x")).isUndefined()) << "a list has no members";
    // A copy carries a QJsonValue into the view's form; undefined must stay undefined and not turn
    // into null. The copy lives until the end of the expression, which covers the use of its
    // value.
    EXPECT_EQ(json::JsonCopy(QJsonValue(QJsonValue::Undefined)).value().isUndefined(), true);
    EXPECT_EQ(json::JsonCopy(QJsonValue(2.5)).value().toDouble(), 2.5);
}

// A key that starts with a byte order mark reads without the mark, as QJsonDocument's objects give
// it: a record finds the member by its name.
TEST(JsonViewTest, KeyWithALeadingByteOrderMarkIsFoundByItsName) {
    // The view reads the bytes in place: they must outlive it.
    const QByteArray bytes("{\"\xef\xbb\xbf"
                           "miner\":1,\"\xef\xbb\xbf"
                           "pool\":{\"a\":2}}");
    json::JsonView view;
    ASSERT_TRUE(view.read(bytes));
    EXPECT_EQ(view.root().value(QLatin1String("miner")).toInteger(), 1);
    EXPECT_TRUE(view.root().value(QLatin1String("pool")).isObject());
    const json::JsonRef key = view.root().members().at(0).key;
    // The mark at the front makes the key count as one with escapes, so the comparisons below work
    // on its decoded form; its raw bytes would never equal miner.
    EXPECT_TRUE(key.hasEscapes()) << "decoded to compare";
    EXPECT_TRUE(key.textEquals(QLatin1String("miner")));
    EXPECT_TRUE(key.textStartsWith(QLatin1String("min")));
    EXPECT_EQ(key.toString(), QStringLiteral("miner"));
}

// A record's reading takes every field's value from one pass over the object's members: it must
// find for each key exactly the member value() finds, whatever the object repeats or escapes.
TEST(JsonViewTest, GatherFindsForEveryKeyTheMemberValueFinds) {
    // The second a checks that a key listed twice gets its value at both places, and absent is in
    // no document. Names like absent_not and mine share their beginning with a listed key and must
    // not be taken for it.
    const json::KeyIndex keys({"a", "b", "miner", "a", "absent", "hashrate_percentage"});
    const QList<QByteArray> documents = {
        R"({"a":1,"b":2,"miner":3,"absent_not":4,"hashrate_percentage":5})",
        R"({"b":1,"a":2,"b":3,"a":{"x":4}})", // repeated keys: the later ones
        R"({"\u0061":1,"a":2,"\u0062":3})",   // escaped keys, before and after a plain one
        "{\"\xef\xbb\xbf"
        "miner\":1,\"mine\":2}", // a key led by a byte order mark
        R"({})",
        R"([{"a":1}])", // not an object: nothing found
    };
    for (const QByteArray& document : documents) {
        json::JsonView view;
        ASSERT_TRUE(view.read(document)) << document.constData();
        // One place for each listed key, in the order of the list and with the repeated one
        // included; gather() gets only the bare pointer, so the size has to be right here.
        std::vector<json::JsonRef> gathered(std::size_t(keys.size()));
        view.root().gather(keys, gathered.data());
        for (int i = 0; i < keys.size(); ++i) {
            const json::JsonRef expected = view.root().value(QLatin1StringView(keys.key(i)));
            const json::JsonRef found = gathered[std::size_t(i)];
            EXPECT_EQ(found.isUndefined(), expected.isUndefined()) << document.constData() << " key " << i;
            // The addresses are compared and not the contents: both must point at the same bytes
            // of the document, so another member with an equal value would not pass.
            EXPECT_EQ(found.text().data(), expected.text().data()) << document.constData() << " key " << i;
        }
    }
    // Places count from 0 with the repeated a included, which puts absent at 4.
    EXPECT_EQ(keys.find("absent"), 4);
    EXPECT_EQ(keys.find("a"), 0) << "a key listed twice is found at its first place";
    // The beginning of a listed key is not a match, and a key not found gives -1.
    EXPECT_EQ(keys.find("hashrate"), -1);
}
