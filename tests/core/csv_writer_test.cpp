// CSV as spreadsheets read it: quoting, inert formulas, Unicode, numbers, the atomic file write.

#include "core/miners/miner_export.h"
#include "core/util/csv_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(CsvWriter, FieldsAreQuotedWhenNeededAndFormulasMadeInert) {
    struct Case {
        QString text;
        QString written;
    };
    const Case cases[] = {
        {QStringLiteral("S19j Pro"), QStringLiteral("S19j Pro")},
        {QString(), QString()},
        {QStringLiteral("a,b"), QStringLiteral("\"a,b\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        {QStringLiteral("two\nlines"), QStringLiteral("\"two\nlines\"")},
        {QStringLiteral("cr\rhere"), QStringLiteral("\"cr\rhere\"")},
        // A spreadsheet would run these; an apostrophe keeps them text.
        {QStringLiteral("=HYPERLINK(\"http://x\")"), QStringLiteral("\"'=HYPERLINK(\"\"http://x\"\")\"")},
        {QStringLiteral("+1+2"), QStringLiteral("'+1+2")},
        {QStringLiteral("-2+3"), QStringLiteral("'-2+3")},
        {QStringLiteral("@SUM(A1)"), QStringLiteral("'@SUM(A1)")},
        {QStringLiteral("\tcmd"), QStringLiteral("'\tcmd")},
        {QStringLiteral("\r=1"), QStringLiteral("\"'\r=1\"")},
        // Only the first character counts.
        {QStringLiteral("a=b"), QStringLiteral("a=b")},
        {QStringLiteral("Ünïcödé 矿机 \u00B0C"), QStringLiteral("Ünïcödé 矿机 \u00B0C")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Csv::field(CsvCell::textCell(c.text)), c.written) << c.text.toStdString();
    // The guard alone, as the fleet table's Copy uses it: no quoting there.
    EXPECT_EQ(Csv::inert(QStringLiteral("=1+1")), QStringLiteral("'=1+1"));
    EXPECT_EQ(Csv::inert(QStringLiteral("a,b")), QStringLiteral("a,b"));
    EXPECT_EQ(Csv::inert(QString()), QString());
}

// The second argument is an upper limit on the decimals, not a fixed width: trailing zeros are
// cut, so 110.5 at six decimals stays 110.5. There are no thousands separators, whatever the
// locale of the machine.
TEST(CsvWriter, NumbersAreWrittenPlainInTheCLocale) {
    struct Case {
        double value;
        int decimals;
        const char* written;
    };
    // Rounding can reach zero from below: -0.0001 at two decimals must read 0, without a leftover
    // minus sign.
    const Case cases[] = {
        {3250, 0, "3250"},   {95.37, 2, "95.37"}, {110.5, 6, "110.5"}, {0.0095, 6, "0.0095"},
        {-12.5, 2, "-12.5"}, {100.0, 2, "100"},   {-0.0001, 2, "0"},   {1234567.891, 2, "1234567.89"},
    };
    for (const Case& c : cases) {
        const CsvCell cell = CsvCell::numberCell(c.value, c.decimals);
        EXPECT_TRUE(cell.number);
        // A negative number stays a number: it is no formula.
        EXPECT_EQ(Csv::field(cell), QString::fromLatin1(c.written)) << c.value;
    }
    // NaN has no usable written form, so it becomes an empty cell instead of a text that would
    // spoil a numeric column.
    EXPECT_EQ(CsvCell::numberCell(std::nan(""), 2), CsvCell::empty());
}

TEST(CsvWriter, DocumentIsUtf8WithAByteOrderMarkAndCrLfLines) {
    // The degree sign and the ring above in the titles need more than one byte in UTF-8, so they
    // would reveal a wrong encoding. The second row has two empty cells, to show that a missing
    // value keeps its column.
    const QByteArray bytes = Csv::document(
        {QStringLiteral("IP"), QStringLiteral("Power (W)"), QStringLiteral("Chip t\u02DA min (\u00B0C)")},
        {{CsvCell::textCell(QStringLiteral("10.0.0.1")), CsvCell::numberCell(3250), CsvCell::numberCell(55)},
         {CsvCell::textCell(QStringLiteral("10.0.0.2")), CsvCell::empty(), CsvCell::empty()}});
    EXPECT_EQ(bytes, QByteArray("\xEF\xBB\xBF") +
                         QStringLiteral(
                             "IP,Power (W),Chip t\u02DA min (\u00B0C)\r\n10.0.0.1,3250,55\r\n10.0.0.2,,\r\n")
                             .toUtf8());
}

TEST(CsvWriter, FileIsReplacedInOneStepAndAFailedWriteKeepsTheOldOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("miners.csv"));
    // An empty optional means success; a failure carries a text. The second write targets an
    // existing file and must replace it completely.
    ASSERT_EQ(Csv::writeAtomically(path, "first"), std::nullopt);
    ASSERT_EQ(Csv::writeAtomically(path, "second"), std::nullopt);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "second");
    file.close();
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("miners.csv")});
    // A folder that does not exist: a failure with a reason, nothing written.
    const auto failure = Csv::writeAtomically(dir.filePath(QStringLiteral("no/such/folder/m.csv")), "x");
    // Has to be fatal, since the next line dereferences the optional.
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->isEmpty());
}

TEST(MinerExport, ColumnsCarryTheirUnitInTheTitleAndNumbersInTheCells) {
    // Fields not set here, such as board temperature and firmware, stay unknown and must come out
    // as empty cells.
    MinerReadings r = MinerReadings::at(QStringLiteral("10.0.0.7"));
    // Model names come from the device, so they go through the same formula rule as other text.
    // This one contains neither a comma nor a double quote, so it gets the apostrophe without
    // quotes around it.
    r.model = QStringLiteral("=cmd|' /C calc'!A0");
    r.uptime = std::chrono::seconds(3725);
    r.hashrate = 95.5;
    // The reading is in GH/s but the column is in TH/s, so the export divides by 1000: 95.5
    // becomes 0.0955.
    r.hashrateMeasure = HrMeasureEnum::gHs;
    r.power = 3250;
    // The range is given as maximum then minimum, whereas the export puts the minimum column
    // first.
    r.chipTemp = TempRange{71, 55};
    r.fanSpeed = QList<Fan>{{5400}, {5430}};
    struct Case {
        MinerFieldEnum field;
        QStringList titles;
        QStringList written;
    };
    // Titles and cells must agree in number even without a reading: board temperature has two
    // titles and therefore two empty cells, otherwise later columns would shift. Uptime is written
    // as plain seconds, and several fans share one text cell.
    const Case cases[] = {
        {MinerFieldEnum::ip, {"IP"}, {"10.0.0.7"}},
        {MinerFieldEnum::lockState, {"Lock state"}, {"Locked"}},
        {MinerFieldEnum::model, {"Model"}, {"'=cmd|' /C calc'!A0"}},
        {MinerFieldEnum::uptime, {"Uptime (s)"}, {"3725"}},
        {MinerFieldEnum::hashrate, {"Hashrate (TH/s)"}, {"0.0955"}},
        {MinerFieldEnum::power, {"Power (W)"}, {"3250"}},
        {MinerFieldEnum::chipTemp,
         {"Chip t\u02DA min (\u00B0C)", "Chip t\u02DA max (\u00B0C)"},
         {"55", "71"}},
        {MinerFieldEnum::boardTemp, {"Board t\u02DA min (\u00B0C)", "Board t\u02DA max (\u00B0C)"}, {"", ""}},
        {MinerFieldEnum::fanSpeed, {"FAN speed (rpm)"}, {"5400 | 5430"}},
        {MinerFieldEnum::firmware, {"Firmware"}, {""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MinerExport::titles(c.field), c.titles);
        QStringList written;
        for (const CsvCell& cell : MinerExport::cells(c.field, r))
            written << Csv::field(cell);
        EXPECT_EQ(written, c.written) << c.titles.join(u',').toStdString();
    }
}
