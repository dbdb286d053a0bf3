#include "core/miners/miner_comparators.h"
#include "core/miners/miner_readings.h"
#include "core/util/text_helpers.h"
#include "support/fake_miner.h"

#include <gtest/gtest.h>

#include <limits>

#include <algorithm>

namespace {
using namespace std::chrono_literals;
using namespace MinerComparators;
} // namespace

TEST(MinerFields, FreshMinerShowsNoDataAndComparesEqual) {
    MinerReadings a = MinerReadings::at(QStringLiteral("10.0.0.1")),
                  b = MinerReadings::at(QStringLiteral("10.0.0.2"));
    for (MinerFieldEnum field : MinerField::all()) {
        // Checked before the skip below, so it holds for ip and lockState too.
        EXPECT_EQ(a[field].displayValue(), "no data");
        // These two do not compare equal here: the addresses differ, and equal lock states fall
        // back to the address, as the order test further down shows.
        if (field == MinerFieldEnum::ip || field == MinerFieldEnum::lockState)
            continue;
        EXPECT_EQ(comparator(field, ComparatorTypeEnum::asc)(a, b), 0);
        EXPECT_EQ(comparator(field, ComparatorTypeEnum::desc)(a, b), 0);
    }
    // The address as a number, first part highest: 10 * 2^24 + 1 = 167772161.
    EXPECT_EQ(a.intCode, 167772161);
}

TEST(MinerFields, DisplayTexts) {
    MinerReadings m = MinerReadings::at(QStringLiteral("10.0.0.1"));
    m.model = QStringLiteral("Antminer S19");
    m.uptime = 26h + 3min + 4s;
    m.hashrate = 95.3749;
    m.hashrateMeasure = HrMeasureEnum::tHs;
    m.platform = QStringLiteral("aIR cooling");
    m.installType = QString();
    m.power = 3250;
    m.chipTemp = TempRange{80, 40};
    m.fanSpeed = QList<Fan>{{5400}, {6000}, {5800}};
    EXPECT_EQ(m[MinerFieldEnum::model].displayValue(), "Antminer S19");
    EXPECT_EQ(m[MinerFieldEnum::uptime].displayValue(), "1 days, 2:03:04");
    EXPECT_EQ(m[MinerFieldEnum::hashrate].displayValue(), "95.37 TH/s");
    EXPECT_EQ(m[MinerFieldEnum::platform].displayValue(), "Air cooling");
    EXPECT_EQ(m[MinerFieldEnum::installType].displayValue(), "");
    EXPECT_EQ(m[MinerFieldEnum::power].displayValue(), "3250");
    EXPECT_EQ(m[MinerFieldEnum::chipTemp].displayValue(), "40~80");
    EXPECT_EQ((TempRange{std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}.toString()),
              "-2147483648~2147483647");
    EXPECT_EQ((TempRange{-3, -12}.toString()), "-12~-3");
    EXPECT_EQ(m[MinerFieldEnum::fanSpeed].displayValue(), "5400 | 6000 | 5800");
    m.fanSpeed = QList<Fan>{};
    EXPECT_EQ(m[MinerFieldEnum::fanSpeed].displayValue(), "");
    m.hashrateMeasure.reset();
    EXPECT_EQ(m[MinerFieldEnum::hashrate].displayValue(),
              "95.37 TH/s"); // no unit: shown, and compared, as TH/s
    EXPECT_EQ(MinerField::getStringValue(MinerFieldEnum::chipTemp), QStringLiteral("Chip t\u02DA"));
    EXPECT_EQ(MinerField::getStringValue(MinerFieldEnum::fanSpeed), "FAN speed");
}

TEST(MinerFields, NumericComparisons) {
    MinerReadings a = MinerReadings::at(QStringLiteral("10.0.0.1")),
                  b = MinerReadings::at(QStringLiteral("10.0.0.2"));
    a.hashrate = 95.37, a.hashrateMeasure = HrMeasureEnum::tHs;
    b.hashrate = 95370.4, b.hashrateMeasure = HrMeasureEnum::gHs;
    EXPECT_EQ(hashrateAscComparator(a, b), -1); // 0.4 GH/s apart is still apart
    b.hashrate = 95370;
    EXPECT_EQ(hashrateAscComparator(a, b), 0); // the same rate in two units
    a.hashrate = 1;
    b.hashrate = 999;
    EXPECT_EQ(hashrateAscComparator(a, b), 1);
    EXPECT_EQ(hashrateDescComparator(a, b), -1);
    a.hashrateMeasure.reset(); // no unit: TH/s, as shown (1.5 TH/s against 999 GH/s)
    a.hashrate = 1.5;
    EXPECT_EQ(hashrateAscComparator(a, b), 1);

    a.fanSpeed = QList<Fan>{{5400}, {6000}, {5800}};
    b.fanSpeed = QList<Fan>{};
    EXPECT_EQ(MinerComparators::comparator(MinerFieldEnum::fanSpeed, ComparatorTypeEnum::asc)(a, b), 6000);
    a.chipTemp = TempRange{80, 10};
    b.chipTemp = TempRange{70, 60};
    EXPECT_EQ(MinerComparators::comparator(MinerFieldEnum::chipTemp, ComparatorTypeEnum::asc)(a, b),
              10); // only the maximum counts
    a.uptime = 10s;
    EXPECT_EQ(MinerComparators::comparator(MinerFieldEnum::uptime, ComparatorTypeEnum::asc)(a, b),
              1); // absent uptime is zero
    EXPECT_EQ(MinerComparators::comparator(MinerFieldEnum::uptime, ComparatorTypeEnum::desc)(a, b), -1);
}

// A live miner's readings are a copy of every getter, taken at the call: absent readings stay
// absent, and a later change of the miner does not reach a copy already taken.
TEST(MinerReadings, LiveMinerCopiesEveryReading) {
    FakeMiner miner(QStringLiteral("10.0.0.9"), QStringLiteral("Antminer"));
    // The count is set on the miner itself and not through `reported`, so the copy has to gather
    // from both places.
    miner.setNotRespondingCount(2);
    miner.reported.model = QStringLiteral("S19");
    miner.reported.uptime = 90s;
    miner.reported.hashrate = 95.5;
    miner.reported.hashrateMeasure = HrMeasureEnum::gHs;
    miner.reported.platform = QStringLiteral("xil");
    miner.reported.installType = QStringLiteral("sd");
    miner.reported.firmware = QStringLiteral("2024.01");
    miner.reported.power = 3250;
    miner.reported.chipTemp = TempRange{80, 40};
    miner.reported.boardTemp = TempRange{60, 30};
    miner.reported.fanSpeed = QList<Fan>{{5400}, {6000}};
    miner.reported.unlocked = true;
    miner.reported.hasDashboard = true;

    const MinerReadings r = miner.readings();
    EXPECT_EQ(r.ip, QStringLiteral("10.0.0.9"));
    // 10 * 2^24 + 9. The next line checks that a live miner and at() turn the same address into
    // the same number.
    EXPECT_EQ(r.intCode, 167772169);
    EXPECT_EQ(r.intCode, MinerReadings::at(QStringLiteral("10.0.0.9")).intCode);
    EXPECT_EQ(r.notRespondingCount, 2);
    EXPECT_EQ(r.model, QStringLiteral("S19"));
    EXPECT_EQ(r.uptime, std::chrono::microseconds(90s));
    EXPECT_EQ(r.hashrate, 95.5);
    EXPECT_EQ(r.hashrateMeasure, HrMeasureEnum::gHs);
    EXPECT_EQ(r.platform, QStringLiteral("xil"));
    EXPECT_EQ(r.installType, QStringLiteral("sd"));
    EXPECT_EQ(r.firmware, QStringLiteral("2024.01"));
    EXPECT_EQ(r.power, 3250);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(r.chipTemp, (TempRange{80, 40}));
    EXPECT_EQ(r.boardTemp, (TempRange{60, 30}));
    EXPECT_EQ(r.fanSpeed, (QList<Fan>{{5400}, {6000}}));
    EXPECT_TRUE(r.unlocked);
    EXPECT_TRUE(r.hasDashboard);
    EXPECT_EQ(r.kindName, QStringLiteral("Antminer"));

    // Changes one optional reading, one flag and the count after the copy was taken; the checks
    // that follow would see a copy that still referred to the miner.
    miner.reported.hashrate = 1;
    miner.reported.unlocked = false;
    miner.setNotRespondingCount(0);
    EXPECT_EQ(r.hashrate, 95.5);
    EXPECT_TRUE(r.unlocked);
    EXPECT_EQ(r.notRespondingCount, 2);

    FakeMiner bare(QStringLiteral("10.0.0.10"), QStringLiteral("Cgminer"));
    // The model is cleared by hand. The other readings are left untouched and have to be absent
    // already.
    bare.reported.model.reset();
    const MinerReadings none = bare.readings();
    // Any single reading that is present makes the whole expression true and fails the check.
    EXPECT_FALSE(none.model || none.uptime || none.hashrate || none.hashrateMeasure || none.platform ||
                 none.installType || none.firmware || none.power || none.chipTemp || none.boardTemp ||
                 none.fanSpeed);
    EXPECT_FALSE(none.unlocked);
    EXPECT_FALSE(none.hasDashboard);
    EXPECT_EQ(none.kindName, QStringLiteral("Cgminer"));
    for (MinerFieldEnum field : MinerField::all())
        EXPECT_EQ(none[field].displayValue(), "no data");
}

TEST(MinerOrdering, AddressLockAndTextOrders) {
    auto m1 = std::make_shared<MinerReadings>(MinerReadings::at(QStringLiteral("10.0.0.1")));
    auto m9 = std::make_shared<MinerReadings>(MinerReadings::at(QStringLiteral("10.0.0.9")));
    auto m10 = std::make_shared<MinerReadings>(MinerReadings::at(QStringLiteral("10.0.0.10")));
    m1->unlocked = true;
    std::vector<std::shared_ptr<MinerReadings>> list{m1, m10, m9};
    auto sorted = [&](const MinerComparator& c) {
        std::stable_sort(list.begin(), list.end(), [&](auto& a, auto& b) { return c(*a, *b) < 0; });
        QStringList ips;
        for (auto& m : list)
            ips << m->ip;
        return ips.join(u',');
    };
    EXPECT_EQ(sorted(MinerComparators::comparator(MinerFieldEnum::lockState, ComparatorTypeEnum::asc)),
              "10.0.0.9,10.0.0.10,10.0.0.1");
    EXPECT_EQ(sorted(MinerComparators::comparator(MinerFieldEnum::lockState, ComparatorTypeEnum::desc)),
              "10.0.0.1,10.0.0.10,10.0.0.9");
    EXPECT_EQ(sorted(ipAscComparator), "10.0.0.1,10.0.0.9,10.0.0.10");
    EXPECT_EQ(sorted(ipDescComparator), "10.0.0.10,10.0.0.9,10.0.0.1");
    m9->model = QStringLiteral("B9");
    m10->model = QStringLiteral("B10");
    EXPECT_LT(MinerComparators::comparator(MinerFieldEnum::model, ComparatorTypeEnum::asc)(*m10, *m9),
              0); // text order: B10 before B9

    // Descending is the exact reverse of ascending on every field, and the table holds shared objects.
    m1->model = QStringLiteral("a");
    m1->power = 5;
    for (MinerFieldEnum field : MinerField::all()) {
        const auto& asc = comparator(field, ComparatorTypeEnum::asc);
        const auto& desc = comparator(field, ComparatorTypeEnum::desc);
        EXPECT_EQ(&asc, &comparator(field, ComparatorTypeEnum::asc));
        EXPECT_EQ(asc.field(), field);
        for (auto& a : list)
            for (auto& b : list)
                EXPECT_EQ(desc(*a, *b), -asc(*a, *b)) << MinerField::getStringValue(field).toStdString();
    }
}

TEST(HrMeasure, NormalizeAndMultiplier) {
    struct Case {
        HrMeasureEnum from;
        double value;
        double expectedValue;
        HrMeasureEnum expectedUnit;
    };
    // A rate moves up a unit only when it is above 1000: exactly 1000 GH/s stays, 1000.5 becomes
    // 1.0005 TH/s. Small rates are not moved down, as 0.5 GH/s shows. 5e9 ZH/s would still be
    // large after one step to 5e6 YH/s, but YH/s is the last unit and the climb ends there.
    const Case cases[] = {
        {HrMeasureEnum::gHs, 1000, 1000, HrMeasureEnum::gHs},
        {HrMeasureEnum::gHs, 1000.5, 1.0005, HrMeasureEnum::tHs},
        {HrMeasureEnum::gHs, 95370, 95.37, HrMeasureEnum::tHs},
        {HrMeasureEnum::gHs, 0.5, 0.5, HrMeasureEnum::gHs},
        {HrMeasureEnum::yHs, 5e9, 5e9, HrMeasureEnum::yHs},
        {HrMeasureEnum::zHs, 5e9, 5e6, HrMeasureEnum::yHs},
    };
    for (const auto& c : cases) {
        std::vector<int> order;
        // Start values that no case expects, so a callback that is not called shows up as a
        // failure.
        double value = -1;
        HrMeasureEnum unit = HrMeasureEnum::hs;
        // The unit callback is passed first but must be called second. Each callback logs its
        // number, and {1, 2} means the value was delivered before the unit, once each.
        HrMeasure::normalize(
            c.from, [&](HrMeasureEnum u) { unit = u, order.push_back(2); },
            [&](double v) { value = v, order.push_back(1); }, c.value);
        EXPECT_DOUBLE_EQ(value, c.expectedValue);
        EXPECT_EQ(unit, c.expectedUnit);
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
    }
    // Multipliers convert to GH/s: 1 H/s is 1e-9 of it, 1 TH/s is 1000.
    EXPECT_DOUBLE_EQ(HrMeasure::getMultiplier(HrMeasureEnum::hs), 1e-9);
    EXPECT_DOUBLE_EQ(HrMeasure::getMultiplier(HrMeasureEnum::tHs), 1e3);
    EXPECT_EQ(HrMeasure::fromText(QStringLiteral("TH/s")), HrMeasureEnum::tHs);
    // Unit names are matched with their case; another spelling gives no unit rather than a guess.
    EXPECT_EQ(HrMeasure::fromText(QStringLiteral("th/s")), std::nullopt);
}

TEST(TextHelpers, Formats) {
    EXPECT_EQ(toUserString(0s), "0:00:00");
    EXPECT_EQ(toUserString(59s), "0:00:59");
    EXPECT_EQ(toUserString(86400s), "1 days, 0:00:00");
    EXPECT_EQ(toUserString(24h + 2h + 3min + 4s), "1 days, 2:03:04");
    EXPECT_EQ(toUserString(26h), "1 days, 2:00:00");
    EXPECT_EQ(toUserString(3h + 5min + 9s + 999ms), "3:05:09");
    // Durations a device should never report keep the texts they always had.
    using std::chrono::microseconds;
    EXPECT_EQ(toUserString(-1s), "0:00:59");
    EXPECT_EQ(toUserString(-(26h + 3min + 4s)), "22:57:56");
    EXPECT_EQ(toUserString(microseconds(-90'061'000'000LL)), "23:59:59");
    EXPECT_EQ(toUserString(microseconds::max()), "106751991 days, 4:00:54");
    EXPECT_EQ(toUserString(microseconds::min()), "20:00:06");
    EXPECT_EQ(toUserString(microseconds(86'400'000'000'000'005LL)), "1000000 days, 0:00:00");

    const QDateTime t(QDate(2024, 3, 5), QTime(7, 4, 9, 42));
    EXPECT_EQ(toUserDateTimeString(t), "March 5, 2024 7:04:09.042");
    EXPECT_EQ(toUserDateTimeString(QDateTime(QDate(2023, 12, 31), QTime(23, 59, 0, 10))),
              "December 31, 2023 23:59:00.010");
    EXPECT_EQ(toUserDateTimeString(QDateTime(QDate(2023, 1, 1), QTime(0, 0, 0, 100))),
              "January 1, 2023 0:00:00.100");

    EXPECT_EQ(capitalize(QStringLiteral("aIR cooling")), "Air cooling");
    EXPECT_EQ(capitalize(QString()), "");
    EXPECT_EQ(nullIfEmpty(QStringLiteral("   ")), std::nullopt);
    EXPECT_EQ(nullIfEmpty(QStringLiteral(" a ")), std::optional<QString>(QStringLiteral(" a ")));
}

TEST(TextHelpers, ControlCharactersAndBoundedLines) {
    EXPECT_FALSE(hasControlCharacters(u"plain key 123 \u00E9"));
    for (const char16_t* text : {u"a\rb", u"a\nb", u"a\tb", u"a\u007Fb", u"a\u0085b", u"a\u2028b", u"\u001B"})
        EXPECT_TRUE(hasControlCharacters(text)) << QString::fromUtf16(text).toStdString();

    struct Case {
        QString text;
        qsizetype max;
        QString line;
    };
    const Case cases[] = {
        {QStringLiteral("Short"), 10, QStringLiteral("Short")},
        // Line breaks, tabs and other controls become single spaces, or nothing at the ends; plain
        // spaces stay as they are.
        {QStringLiteral("Invalid internet address "), 40, QStringLiteral("Invalid internet address ")},
        {QStringLiteral("a  b\r\n  c"), 40, QStringLiteral("a  b c")},
        {QStringLiteral("\r\n <html>\r\n\t<b>x</b>\u0007\u0000end \n"), 40,
         QStringLiteral("<html> <b>x</b> end")},
        {QStringLiteral("exactly10!"), 10, QStringLiteral("exactly10!")},
        {QStringLiteral("eleven char"), 10, QStringLiteral("eleven ch\u2026")},
        // No space before the ellipsis, and a surrogate pair is never split.
        {QStringLiteral("abcd     efgh"), 6, QStringLiteral("abcd\u2026")},
        {QStringLiteral("abc\U0001F600def"), 5, QStringLiteral("abc\u2026")},
        {QString(), 10, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(boundedLine(c.text, c.max), c.line) << c.text.toStdString();
    // A body of megabytes is read only as far as the bound.
    const QString huge = QString(4 << 20, u'x');
    EXPECT_EQ(boundedLine(huge, 400).size(), 400);
}

// Rates a fraction of a GH/s apart, in mixed units: a tolerance would call neighbours equal but
// the ends of the chain different, and a sort could then leave them in any order.
TEST(MinerFields, HashrateSortIsAStrictOrderOverCloseRates) {
    struct Rate {
        double value;
        std::optional<HrMeasureEnum> unit;
    };
    // In GH/s the rates are 100000 plus 0.6, 0.9, 0.3, 0.2, 0.4, 0.7, 0.5 and 0.1, in that order,
    // and the last is not a number. The fourth has no unit and counts as TH/s. No two are equal,
    // so just one sorted order is right.
    const QList<Rate> rates = {
        {100.0006, HrMeasureEnum::tHs}, {100000.9, HrMeasureEnum::gHs}, {100000.3, HrMeasureEnum::gHs},
        {100.0002, std::nullopt},       {100.0004, HrMeasureEnum::tHs}, {1.000007e8, HrMeasureEnum::mHs},
        {100000.5, HrMeasureEnum::gHs}, {100000.1, HrMeasureEnum::gHs}, {std::nan(""), HrMeasureEnum::gHs},
    };
    QList<MinerReadings> miners;
    for (int i = 0; i < rates.size(); ++i) {
        MinerReadings m = MinerReadings::at(QStringLiteral("10.0.0.%1").arg(i + 1));
        m.hashrate = rates[i].value;
        m.hashrateMeasure = rates[i].unit;
        miners.append(m);
    }
    // Strict weak order: irreflexive, antisymmetric and transitive over every triple.
    const auto less = [](const MinerReadings& x, const MinerReadings& y) {
        return hashrateAscComparator(x, y) < 0;
    };
    for (const auto& x : miners) {
        EXPECT_FALSE(less(x, x));
        for (const auto& y : miners) {
            EXPECT_EQ(hashrateAscComparator(x, y), -hashrateAscComparator(y, x));
            // Descending has to equal ascending with its arguments swapped, also for the rate that
            // is not a number.
            EXPECT_EQ(hashrateDescComparator(x, y), hashrateAscComparator(y, x));
            for (const auto& z : miners) {
                if (less(x, y) && less(y, z)) {
                    EXPECT_TRUE(less(x, z))
                        << x.ip.toStdString() << " " << y.ip.toStdString() << " " << z.ip.toStdString();
                }
            }
        }
    }
    const QStringList expected = {"10.0.0.9", "10.0.0.8", "10.0.0.4", "10.0.0.3", "10.0.0.5",
                                  "10.0.0.7", "10.0.0.1", "10.0.0.6", "10.0.0.2"};
    // Sorts the same miners from nine different starting orders. std::sort needs a strict weak
    // order; with one that is not transitive the result could depend on where the list starts.
    for (int rotation = 0; rotation < miners.size(); ++rotation) {
        QList<MinerReadings> shuffled = miners.mid(rotation) + miners.mid(0, rotation);
        std::sort(shuffled.begin(), shuffled.end(), less);
        QStringList order;
        for (const auto& m : shuffled)
            order.append(m.ip);
        EXPECT_EQ(order.join(u' ').toStdString(), expected.join(u' ').toStdString())
            << "starting at " << rotation;
    }
}
