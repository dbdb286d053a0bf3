// The scanner's range input without a window: what it accepts, what it adds to the range list,
// and the error line it shows for every kind of bad range.

#include "core/configure/input_filters.h"
#include "core/scanner/field_error.h"
#include "core/scanner/range_input.h"
#include "core/storage/range_list.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
struct InputFixture : ::testing::Test {
    RangeList rangeList;
    RangeInput input{&rangeList};

    std::optional<QString> error() const { return input.fieldError()->state(); }
};
} // namespace

TEST_F(InputFixture, SubmitAddsTheEnabledRangeAndEmptiesTheInput) {
    QSignalSpy texts(&input, &RangeInput::stateChanged);
    input.onInput(QStringLiteral("10.0.0.0-255"));
    EXPECT_EQ(input.state(), QStringLiteral("10.0.0.0-255"));
    ASSERT_TRUE(input.submit());
    ASSERT_TRUE(rangeList.ranges().contains(QStringLiteral("10.0.0.0-255")));
    EXPECT_TRUE(rangeList.ranges().find(QStringLiteral("10.0.0.0-255"))->checked);
    EXPECT_EQ(rangeList.state().checkedRanges, QStringList{QStringLiteral("10.0.0.0-255")});
    EXPECT_EQ(input.state(), QString());
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts.last().at(0).toString(), QString());
    EXPECT_EQ(error(), std::nullopt);
}

TEST_F(InputFixture, NetworkTextIsAddedAsTyped) {
    input.onInput(QStringLiteral("10.0.0.0/24"));
    ASSERT_TRUE(input.submit());
    EXPECT_EQ(rangeList.ranges().keys(), QStringList{QStringLiteral("10.0.0.0/24")});
    EXPECT_EQ(rangeList.state().checkedRanges, QStringList{QStringLiteral("10.0.0.0/24")});
}

TEST_F(InputFixture, EveryBadRangeIsToldUnderTheInputAndAddsNothing) {
    struct Case {
        const char* text;
        QString error;
    };
    const Case cases[] = {
        {"10.0.0.1-10.0.0.2-10.0.0.3", QStringLiteral("Invalid IPv4 range")},
        {"10.0.0.1-1.2.3.4.5", QStringLiteral("Invalid IPv4 range")},
        {"10.0.0.300", QStringLiteral("Invalid internet address 10.0.0.300")},
        {"10.0.0.1-", QStringLiteral("Invalid internet address 10.0.0.")},
        // An empty input is an address that is not one.
        {"", QStringLiteral("Invalid internet address ")},
        // The end lies before the start: nothing to scan.
        {"10.0.0.9-10.0.0.5", QStringLiteral("No element")},
        {"10.0.0.0/7", QStringLiteral("Network /7 is too large to scan: the largest is /8")},
        {"0.0.0.0-255.255.255.255",
         QStringLiteral(
             "Range of 4294967296 addresses is too large to scan: the largest is 16777216 (a /8)")},
        {"10.0.0.0~11.0.0.0",
         QStringLiteral("Range of 16777217 addresses is too large to scan: the largest is 16777216 (a /8)")},
        {"10.0.0.0/33", QStringLiteral("Invalid IPv4 range")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        input.onInput(QString::fromLatin1(c.text));
        EXPECT_EQ(error(), std::nullopt);
        EXPECT_FALSE(input.submit());
        EXPECT_EQ(error(), c.error);
        // The text stays for the operator to mend.
        EXPECT_EQ(input.state(), QString::fromLatin1(c.text));
        EXPECT_TRUE(rangeList.ranges().isEmpty());
    }
}

TEST_F(InputFixture, TypingClearsTheErrorAndDropsForeignCharacters) {
    input.onInput(QStringLiteral("1.2.3.4-1.2.3.4-5"));
    input.submit();
    ASSERT_TRUE(error().has_value());
    struct Case {
        QString typed;
        QString kept;
    };
    const Case cases[] = {
        {QStringLiteral("10.0.0.1 - 10.0.0.9"), QStringLiteral("10.0.0.1-10.0.0.9")},
        {QStringLiteral("ip 10.0.0.1~7\t"), QStringLiteral("10.0.0.1~7")},
        {QStringLiteral("10,0/0:1"), QStringLiteral("100/01")},
        {QStringLiteral("10.0.0.0 /24"), QStringLiteral("10.0.0.0/24")},
        // Digits of other scripts are no part of an address.
        {QStringLiteral("１０.٣.0.1"), QStringLiteral("..0.1")},
        {QStringLiteral("abc"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        input.onInput(c.typed);
        EXPECT_EQ(input.state(), c.kept);
        EXPECT_EQ(error(), std::nullopt);
    }
}

TEST_F(InputFixture, ResubmittingAListedRangeEnablesItInPlaceWithItsDescription) {
    rangeList.addRange(QStringLiteral("10.0.0.1"), IpRangeInfo::create(false, QStringLiteral("first")));
    rangeList.addRange(QStringLiteral("10.0.1.0-255"),
                       IpRangeInfo::create(false, QStringLiteral("  rack 7 ")));
    rangeList.addRange(QStringLiteral("10.0.2.0-255"), IpRangeInfo::create(true, {}));
    // A description being typed in the table counts as it stands.
    rangeList.setDescription(QStringLiteral("10.0.1.0-255"), QStringLiteral("rack 7b "));
    input.onInput(QStringLiteral("10.0.1.0-255"));
    ASSERT_TRUE(input.submit());
    EXPECT_EQ(rangeList.ranges().keys(),
              QStringList({QStringLiteral("10.0.0.1"), QStringLiteral("10.0.1.0-255"),
                           QStringLiteral("10.0.2.0-255")}));
    const IpRangeInfo* entry = rangeList.ranges().find(QStringLiteral("10.0.1.0-255"));
    EXPECT_TRUE(entry->checked);
    EXPECT_EQ(entry->descr, QStringLiteral("rack 7b"));
    EXPECT_FALSE(rangeList.ranges().find(QStringLiteral("10.0.0.1"))->checked);
}

TEST_F(InputFixture, ClosedHoldersPublishNothing) {
    QSignalSpy texts(&input, &RangeInput::stateChanged);
    QSignalSpy errors(input.fieldError(), &FieldError::stateChanged);
    input.close();
    input.onInput(QStringLiteral("10.0.0.1"));
    input.fieldError()->setEmptyError();
    EXPECT_FALSE(input.submit());
    EXPECT_EQ(texts.size(), 0);
    EXPECT_EQ(errors.size(), 0);
    EXPECT_TRUE(rangeList.ranges().isEmpty());
}

TEST(FieldErrorTest, PublishesEachChangeOnce) {
    FieldError fieldError;
    QSignalSpy spy(&fieldError, &FieldError::stateChanged);
    fieldError.setEmptyError();
    fieldError.setEmptyError();
    EXPECT_EQ(fieldError.state(), QStringLiteral("Can not be empty"));
    fieldError.setError(QStringLiteral("Wrong"));
    fieldError.cleanErr();
    fieldError.cleanErr();
    EXPECT_EQ(fieldError.state(), std::nullopt);
    ASSERT_EQ(spy.size(), 3);
    EXPECT_FALSE(spy.at(2).at(0).value<std::optional<QString>>().has_value());
}
