#include "core/net/miner_ip.h"
#include "core/util/app_exception.h"

#include <gtest/gtest.h>

namespace {
// The limit keeps a faulty sequence from running on without end. The default of 1000 lies above
// the longest range walked here, 512 addresses, so a runaway walk shows up as a wrong count.
QStringList collect(const QString& range, int limit = 1000) {
    QStringList out;
    for (const MinerIp& ip : parseRangeIpAddress(range)) {
        out << ip.ip();
        // Checked after the address is added, so the list holds at most limit entries.
        if (out.size() >= limit)
            break;
    }
    return out;
}

// Returns the message of the AppException thrown for the first element, or an empty text when
// there is one. An exception of another type passes through and fails the test.
QString failureOf(const QString& range) {
    try {
        parseRangeIpAddress(range).first();
    } catch (const AppException& e) {
        return e.message();
    }
    return {};
}
} // namespace

TEST(MinerIp, CodeAndTextRoundTrip) {
    MinerIp ip(QStringLiteral("192.168.1.10"));
    // The first part is the highest byte: 192 * 16777216 + 168 * 65536 + 1 * 256 + 10 =
    // 3232235786.
    EXPECT_EQ(ip.intCode(), 3232235786LL);
    EXPECT_EQ(ip, MinerIp(QStringLiteral("192.168.1.10")));
    EXPECT_EQ(MinerIp::fromIntCode(0).ip(), "0.0.0.0");
    EXPECT_EQ(MinerIp::fromIntCode(4294967295u).ip(), "255.255.255.255");
    // The code has to come back in a type wider than a signed 32-bit integer, where the highest
    // address would turn into -1.
    EXPECT_EQ(MinerIp::fromIntCode(4294967295u).intCode(), 4294967295LL);
}

TEST(MinerIp, StrictParserRejects) {
    // Nothing is trimmed or repaired: spaces, signs, empty parts and a wrong number of parts are
    // all refused. So is a leading zero, since some address parsers read 010 as octal 8 and others
    // as 10.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", " 1.2.3.4", "1.2.3.4 ", "1..2.3",
                            "a.b.c.d", "1.2.3.-4", "010.0.0.1", "1.2.3.1000", "1.2.3.", "+1.2.3.4"}) {
        EXPECT_FALSE(MinerIp::parseStrict(QString::fromLatin1(bad))) << bad;
        try {
            // The constructor must refuse what parseStrict refuses. It reports by throwing, so the
            // line after it is reached only when a bad text got through.
            MinerIp ip{QString::fromLatin1(bad)};
            ADD_FAILURE() << "accepted " << bad;
        } catch (const InvalidArgumentException& e) {
            // The message repeats the text exactly as given, including a space at either end.
            EXPECT_EQ(e.message(), QStringLiteral("Invalid internet address ") + QString::fromLatin1(bad));
        }
    }
    EXPECT_TRUE(MinerIp::parseStrict(u"0.0.0.0"));
    EXPECT_TRUE(MinerIp::parseStrict(u"255.255.255.255"));
}

TEST(RangeParsing, ValidRanges) {
    struct Case {
        const char* text;
        qsizetype count;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {"10.0.0.0-255", 256, "10.0.0.0", "10.0.0.255"},
        {"10.0.0.0~10.0.0.255", 256, "10.0.0.0", "10.0.0.255"},
        {"10.0.0.0-10.0.0.255", 256, "10.0.0.0", "10.0.0.255"},
        {"10.0.0.250-1.4", 11, "10.0.0.250", "10.0.1.4"},
        {"10.0.0.0-1.255", 512, "10.0.0.0", "10.0.1.255"},
        {"10.0.0.5~10.0.0.5", 1, "10.0.0.5", "10.0.0.5"},
        {"10.0.0.5", 1, "10.0.0.5", "10.0.0.5"},
        {"255.255.255.250-255", 6, "255.255.255.250", "255.255.255.255"},
    };
    for (const auto& c : cases) {
        const QStringList ips = collect(QString::fromLatin1(c.text));
        // Has to stop the test on a mismatch, because first() and last() below need a list that
        // isn't empty.
        ASSERT_EQ(ips.size(), c.count) << c.text;
        EXPECT_EQ(ips.first(), c.first) << c.text;
        EXPECT_EQ(ips.last(), c.last) << c.text;
        // The count the sequence states must agree with the number of addresses the walk gave.
        EXPECT_EQ(parseRangeIpAddress(QString::fromLatin1(c.text)).size(), quint64(c.count)) << c.text;
        EXPECT_TRUE(isValidRange(QString::fromLatin1(c.text)));
    }
    const QStringList crossing = collect(QStringLiteral("10.0.0.250-1.4"));
    // Indexes 0 to 5 are .250 to .255, so index 6 is the first address after the carry into the
    // third part.
    EXPECT_EQ(crossing[6], "10.0.1.0");
}

TEST(RangeParsing, FailuresSurfaceOnFirstElementOnly) {
    struct Case {
        const char* text;
        const char* failure;
    };
    const Case cases[] = {
        {"1.1.1.1-1.1.1.2-3", "Invalid IPv4 range"},
        {"1-2-3", "Invalid IPv4 range"},
        {"10.0.0.1~2-3", "Invalid IPv4 range"},
        {"10.0.0.1-1.2.3.4.5", "Invalid IPv4 range"},
        {"10.0.0.1-", "Invalid internet address 10.0.0."},
        {"x-10.0.0.2", "Invalid internet address x"},
        {"10.0.0.1-300", "Invalid internet address 10.0.0.300"},
        {"10.0.0.1 - 10.0.0.9", "Invalid internet address 10.0.0.1 "},
        {"10.0.0.9-10.0.0.5", "No element"},
        {"", "Invalid internet address "},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        // Stands apart from failureOf, which would catch an exception thrown this early and hide
        // that it came from the creation.
        auto sequence = parseRangeIpAddress(text); // creating it never fails
        EXPECT_EQ(failureOf(text), QString::fromLatin1(c.failure)) << c.text;
        // rangeError must give the same words as the exception.
        EXPECT_EQ(rangeError(text), std::optional<QString>(QString::fromLatin1(c.failure))) << c.text;
        EXPECT_FALSE(isValidRange(text));
    }
    // An invalid start is reported before the end is looked at.
    EXPECT_EQ(failureOf(QStringLiteral("1.2.3-1.2.3.4.5")), "Invalid internet address 1.2.3");
}

TEST(RangeParsing, NetworkTextsMeanTheSameAddressesAsTheirRange) {
    struct Case {
        const char* text;
        quint64 count;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {"10.0.0.0/24", 256, "10.0.0.0", "10.0.0.255"},
        // Host bits are ignored: the network around the address.
        {"10.0.0.77/24", 256, "10.0.0.0", "10.0.0.255"},
        {"10.0.0.7/32", 1, "10.0.0.7", "10.0.0.7"},
        {"10.0.0.7/31", 2, "10.0.0.6", "10.0.0.7"},
        {"172.16.5.9/12", 1048576, "172.16.0.0", "172.31.255.255"},
        {"10.200.3.4/8", 16777216, "10.0.0.0", "10.255.255.255"},
        {"255.255.255.255/30", 4, "255.255.255.252", "255.255.255.255"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        const IpSequence sequence = parseRangeIpAddress(text).sequence();
        EXPECT_EQ(sequence.size(), c.count) << c.text;
        EXPECT_EQ(sequence.first().ip(), c.first) << c.text;
        // Reading the last address by its index spares a walk over as many as 16777216 addresses.
        EXPECT_EQ(sequence.at(sequence.size() - 1).ip(), c.last) << c.text;
        EXPECT_TRUE(isValidRange(text)) << c.text;
    }
    // The same addresses as the dash form, walked.
    EXPECT_EQ(collect(QStringLiteral("10.0.3.0/24")), collect(QStringLiteral("10.0.3.0-255")));

    // Reuses the struct with another meaning: first holds the expected message, while count and
    // last play no part. A prefix over 32 is an invalid range, and only one below 8 is called too
    // large.
    const Case refused[] = {
        {"10.0.0.0/7", 0, "Network /7 is too large to scan: the largest is /8", nullptr},
        {"0.0.0.0/0", 0, "Network /0 is too large to scan: the largest is /8", nullptr},
        {"10.0.0.0/33", 0, "Invalid IPv4 range", nullptr},
        {"10.0.0.0/", 0, "Invalid IPv4 range", nullptr},
        {"10.0.0.0/024", 0, "Invalid IPv4 range", nullptr},
        {"10.0.0.0/2x", 0, "Invalid IPv4 range", nullptr},
        {"10.0.0.0/24/24", 0, "Invalid IPv4 range", nullptr},
        {"10.0.0.0-255/24", 0, "Invalid IPv4 range", nullptr},
        {"10.0.0/24", 0, "Invalid internet address 10.0.0", nullptr},
        {"/24", 0, "Invalid internet address ", nullptr},
    };
    for (const auto& c : refused)
        EXPECT_EQ(rangeError(QString::fromLatin1(c.text)), std::optional<QString>(QString::fromUtf8(c.first)))
            << c.text;
}

TEST(RangeParsing, WholeAddressSpaceIsCountedAndWalkedLazily) {
    IpSequence all(0u, 4294967295u);
    EXPECT_EQ(all.size(), 4294967296ULL);
    EXPECT_EQ(parseRangeIpAddress(QStringLiteral("10.0.0.0-10.255.255.255")).size(), 16777216ULL);
    // Walking the tail of the space ends exactly at the last address.
    IpSequence tail(4294967290u, 4294967295u);
    QStringList ips;
    for (const MinerIp& ip : tail)
        ips << ip.ip();
    EXPECT_EQ(ips.size(), 6);
    EXPECT_EQ(ips.last(), "255.255.255.255");
    EXPECT_EQ(all.at(4294967295ULL).ip(), "255.255.255.255");
}

TEST(RangeParsing, EveryFormIsHeldToTheSizeOfASlash8) {
    const QString tooLarge16777217 =
        QStringLiteral("Range of 16777217 addresses is too large to scan: the largest is 16777216 (a /8)");
    struct Case {
        const char* text;
        quint64 count; // 0: refused
    };
    const Case cases[] = {
        {"10.1.2.3", 1},
        {"10.0.0.0/8", 16777216},
        {"10.0.0.0-10.255.255.255", 16777216},
        {"10.0.0.0~10.255.255.255", 16777216},
        {"10.0.0.0-255.255.255", 16777216},
        {"9.255.255.255-10.255.255.254", 16777216},
        // One address more than a /8, in each way of writing the end.
        {"9.255.255.255-10.255.255.255", 0},
        {"10.0.0.0~11.0.0.0", 0},
        {"10.0.0.0-11.0.0.0", 0},
        {"0.0.0.0-255.255.255.255", 0},
        {"0.0.0.0-255.255.255", 16777216},
        {"0.0.0.0/7", 0},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        SCOPED_TRACE(c.text);
        if (c.count > 0) {
            EXPECT_EQ(parseRangeIpAddress(text).size(), c.count);
            EXPECT_TRUE(isValidRange(text));
            EXPECT_FALSE(parseRangeIpAddress(text).isTooLarge());
            continue;
        }
        const std::optional<QString> error = rangeError(text);
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->contains(QStringLiteral("too large to scan"))) << error->toStdString();
        EXPECT_TRUE(parseRangeIpAddress(text).isTooLarge());
    }
    EXPECT_EQ(rangeError(QStringLiteral("10.0.0.0-11.0.0.0")), std::optional<QString>(tooLarge16777217));
    EXPECT_EQ(rangeError(QStringLiteral("0.0.0.0-255.255.255.255")),
              std::optional<QString>(QStringLiteral(
                  "Range of 4294967296 addresses is too large to scan: the largest is 16777216 (a /8)")));
    // A text wrong in its form is no range at all, whatever its size.
    EXPECT_FALSE(parseRangeIpAddress(QStringLiteral("0.0.0.0-255.255.255.256")).isTooLarge());
    EXPECT_FALSE(parseRangeIpAddress(QStringLiteral("10.0.0.9-10.0.0.5")).isTooLarge());
}

TEST(RangeParsing, RangeIsPrivateOnlyWhenAllOfItLiesInOnePrivateBlock) {
    struct Case {
        const char* text;
        bool isPublic;
    };
    const Case cases[] = {
        {"10.0.0.0/8", false},
        {"10.255.255.255", false},
        {"9.255.255.255", true},
        {"11.0.0.0", true},
        {"9.255.255.255-10.0.0.5", true},  // straddles the start of 10/8
        {"10.255.255.250-11.0.0.1", true}, // straddles its end
        {"172.16.0.0/12", false},
        {"172.31.255.255", false},
        {"172.15.255.255", true},
        {"172.32.0.0", true},
        {"172.15.255.0-172.16.0.255", true},
        {"172.31.255.0-172.32.0.255", true},
        {"192.168.0.0-192.168.255.255", false},
        {"192.167.255.255", true},
        {"192.169.0.0", true},
        {"100.64.0.0", false},
        {"100.127.255.255", false},
        {"100.63.255.255", true},
        {"100.128.0.0", true},
        {"100.63.255.255-100.64.0.0", true},
        {"127.0.0.0/8", false},
        {"127.12.0.0-127.12.255.255", false},
        {"128.0.0.0", true},
        {"8.8.8.0/24", true},
        {"127.255.255.255-128.0.0.0", true},
        // Invalid texts are neither: their own error is what the operator sees.
        {"10.0.0.9-10.0.0.5", false},
        {"10.0.0.300", false},
        {"0.0.0.0-255.255.255.255", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPublicRange(QString::fromLatin1(c.text)), c.isPublic) << c.text;
    EXPECT_FALSE(isPrivateSequence(IpSequence()));
}
