#include "core/miners/base_miner.h"
#include "core/miners/miner_comparators.h"
#include "core/util/text_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
// A miner whose readings are set directly.
class ReadingsMiner : public BaseMiner {
public:
    using BaseMiner::BaseMiner;
    std::optional<QString> model_, platform_, installType_, firmware_;
    std::optional<std::chrono::microseconds> uptime_;
    std::optional<double> hashrate_;
    std::optional<HrMeasureEnum> measure_;
    std::optional<int> power_;
    std::optional<TempRange> chip_, board_;
    std::optional<QList<Fan>> fans_;
    bool unlocked_ = false;

    std::optional<QString> model() const override { return model_; }
    std::optional<std::chrono::microseconds> uptime() const override { return uptime_; }
    std::optional<double> hashrate() const override { return hashrate_; }
    std::optional<HrMeasureEnum> hashrateMeasure() const override { return measure_; }
    std::optional<QString> platform() const override { return platform_; }
    std::optional<QString> installType() const override { return installType_; }
    std::optional<QString> firmware() const override { return firmware_; }
    std::optional<int> power() const override { return power_; }
    std::optional<TempRange> chipTemp() const override { return chip_; }
    std::optional<TempRange> boardTemp() const override { return board_; }
    std::optional<QList<Fan>> fanSpeed() const override { return fans_; }
    bool unlocked() const override { return unlocked_; }
    QString kindName() const override { return QStringLiteral("test"); }

    QCoro::Task<void> updateStatisticsInfo(bool) override { co_return; }
    QCoro::Task<void> unlock(std::optional<QString>, std::optional<QString>) override { co_return; }
    QCoro::Task<void> reboot() override { co_return; }
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> restart() override { co_return; }
    QCoro::Task<void> removeFirmware() override { co_return; }
    QCoro::Task<void> changePools(QList<std::optional<BaseMinerPool>>) override { co_return; }
    QCoro::Task<void> changePassword(QString, QString) override { co_return; }
    QCoro::Task<void> addApiKey(QString, QString) override { co_return; }
    QCoro::Task<void> deleteApiKey(QString) override { co_return; }
    QCoro::Task<void> updateFirmware(QString, ProgressFunction) override { co_return; }
};

using namespace std::chrono_literals;
using namespace MinerComparators;
} // namespace

TEST(MinerFields, FreshMinerShowsNoDataAndComparesEqual) {
    ReadingsMiner a(QStringLiteral("10.0.0.1")), b(QStringLiteral("10.0.0.2"));
    for (MinerFieldEnum field : MinerField::all()) {
        EXPECT_EQ(a[field].displayValue(), "no data");
        if (field == MinerFieldEnum::ip || field == MinerFieldEnum::lockState)
            continue;
        EXPECT_EQ(comparator(field, ComparatorTypeEnum::asc)(a, b), 0);
        EXPECT_EQ(comparator(field, ComparatorTypeEnum::desc)(a, b), 0);
    }
    EXPECT_EQ(a.intCode(), 167772161);
}

TEST(MinerFields, DisplayTexts) {
    ReadingsMiner m(QStringLiteral("10.0.0.1"));
    m.model_ = QStringLiteral("Antminer S19");
    m.uptime_ = 26h + 3min + 4s;
    m.hashrate_ = 95.3749;
    m.measure_ = HrMeasureEnum::tHs;
    m.platform_ = QStringLiteral("aIR cooling");
    m.installType_ = QString();
    m.power_ = 3250;
    m.chip_ = TempRange{80, 40};
    m.fans_ = QList<Fan>{{5400}, {6000}, {5800}};
    EXPECT_EQ(m[MinerFieldEnum::model].displayValue(), "Antminer S19");
    EXPECT_EQ(m[MinerFieldEnum::uptime].displayValue(), "1 days, 2:03:04");
    EXPECT_EQ(m[MinerFieldEnum::hashrate].displayValue(), "95.37 TH/s");
    EXPECT_EQ(m[MinerFieldEnum::platform].displayValue(), "Air cooling");
    EXPECT_EQ(m[MinerFieldEnum::installType].displayValue(), "");
    EXPECT_EQ(m[MinerFieldEnum::power].displayValue(), "3250");
    EXPECT_EQ(m[MinerFieldEnum::chipTemp].displayValue(), "40~80");
    EXPECT_EQ(m[MinerFieldEnum::fanSpeed].displayValue(), "5400 | 6000 | 5800");
    m.fans_ = QList<Fan>{};
    EXPECT_EQ(m[MinerFieldEnum::fanSpeed].displayValue(), "");
    m.measure_.reset();
    EXPECT_EQ(m[MinerFieldEnum::hashrate].displayValue(), "95.37 TH/s"); // unit shown, but compared as GH/s
    EXPECT_EQ(MinerField::getStringValue(MinerFieldEnum::chipTemp), QStringLiteral("Chip t\u02DA"));
    EXPECT_EQ(MinerField::getStringValue(MinerFieldEnum::fanSpeed), "FAN speed");
}

TEST(MinerFields, NumericComparisons) {
    ReadingsMiner a(QStringLiteral("10.0.0.1")), b(QStringLiteral("10.0.0.2"));
    a.hashrate_ = 95.37, a.measure_ = HrMeasureEnum::tHs;
    b.hashrate_ = 95370.4, b.measure_ = HrMeasureEnum::gHs;
    EXPECT_EQ(hashrateAscComparator(a, b), 0); // below 1 GH/s apart
    a.hashrate_ = 1;
    b.hashrate_ = 999;
    EXPECT_EQ(hashrateAscComparator(a, b), 1);
    EXPECT_EQ(hashrateDescComparator(a, b), -1);
    a.measure_.reset(); // no unit: compared as GH/s
    a.hashrate_ = 1000;
    EXPECT_EQ(hashrateAscComparator(a, b), 1);

    a.fans_ = QList<Fan>{{5400}, {6000}, {5800}};
    b.fans_ = QList<Fan>{};
    EXPECT_EQ(fanSpeedAscComparator(a, b), 6000);
    a.chip_ = TempRange{80, 10};
    b.chip_ = TempRange{70, 60};
    EXPECT_EQ(chipTempAscComparator(a, b), 10); // only the maximum counts
    a.uptime_ = 10s;
    EXPECT_EQ(uptimeAscComparator(a, b), 1); // absent uptime is zero
    EXPECT_EQ(uptimeDescComparator(a, b), -1);
}

TEST(MinerOrdering, AddressLockAndTextOrders) {
    auto m1 = std::make_shared<ReadingsMiner>(QStringLiteral("10.0.0.1"));
    auto m9 = std::make_shared<ReadingsMiner>(QStringLiteral("10.0.0.9"));
    auto m10 = std::make_shared<ReadingsMiner>(QStringLiteral("10.0.0.10"));
    m1->unlocked_ = true;
    std::vector<std::shared_ptr<ReadingsMiner>> list{m1, m10, m9};
    auto sorted = [&](const MinerComparator& c) {
        std::stable_sort(list.begin(), list.end(), [&](auto& a, auto& b) { return c(*a, *b) < 0; });
        QStringList ips;
        for (auto& m : list)
            ips << m->ip();
        return ips.join(u',');
    };
    EXPECT_EQ(sorted(lockStateAscComparator), "10.0.0.9,10.0.0.10,10.0.0.1");
    EXPECT_EQ(sorted(lockStateDescComparator), "10.0.0.1,10.0.0.10,10.0.0.9");
    EXPECT_EQ(sorted(ipAscComparator), "10.0.0.1,10.0.0.9,10.0.0.10");
    EXPECT_EQ(sorted(ipDescComparator), "10.0.0.10,10.0.0.9,10.0.0.1");
    m9->model_ = QStringLiteral("B9");
    m10->model_ = QStringLiteral("B10");
    EXPECT_LT(modelAscComparator(*m10, *m9), 0); // text order: B10 before B9

    // Descending is the exact reverse of ascending on every field, and the table holds shared objects.
    m1->model_ = QStringLiteral("a");
    m1->power_ = 5;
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
        double value = -1;
        HrMeasureEnum unit = HrMeasureEnum::hs;
        HrMeasure::normalize(
            c.from, [&](HrMeasureEnum u) { unit = u, order.push_back(2); },
            [&](double v) { value = v, order.push_back(1); }, c.value);
        EXPECT_DOUBLE_EQ(value, c.expectedValue);
        EXPECT_EQ(unit, c.expectedUnit);
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
    }
    EXPECT_DOUBLE_EQ(HrMeasure::getMultiplier(HrMeasureEnum::hs), 1e-9);
    EXPECT_DOUBLE_EQ(HrMeasure::getMultiplier(HrMeasureEnum::tHs), 1e3);
    EXPECT_EQ(HrMeasure::fromText(QStringLiteral("TH/s")), HrMeasureEnum::tHs);
    EXPECT_EQ(HrMeasure::fromText(QStringLiteral("th/s")), std::nullopt);
}

TEST(TextHelpers, Formats) {
    EXPECT_EQ(toUserString(0s), "0:00:00");
    EXPECT_EQ(toUserString(59s), "0:00:59");
    EXPECT_EQ(toUserString(86400s), "1 days, 0:00:00");
    EXPECT_EQ(toUserString(24h + 2h + 3min + 4s), "1 days, 2:03:04");
    EXPECT_EQ(toUserString(26h), "1 days, 2:00:00");
    EXPECT_EQ(toUserString(3h + 5min + 9s + 999ms), "3:05:09");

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
