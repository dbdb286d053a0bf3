// HTTP Digest for the stock firmware's web interface: the computation against the published
// examples, and the reading of challenges (hostile ones refused before anything is sent).
#include "core/protocol/stock_web/digest_auth.h"

#include <gtest/gtest.h>

namespace {

TEST(StockWebDigest, ResponsesMatchThePublishedExamples) {
    struct Case {
        const char* name;
        DigestCredentials credentials;
        DigestChallenge challenge;
        const char* cnonce;
        const char* expected;
    };
    const Case cases[] = {
        // RFC 2617 section 3.5.
        {"rfc2617",
         {"Mufasa", "Circle Of Life"},
         {"testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "5ccc069c403ebaf9f0171e9517f40e41",
          true},
         "0a4f113b",
         "6629fae49393a05397450978507c4ef1"},
        // RFC 7616 section 3.9.1, the MD5 form.
        {"rfc7616",
         {"Mufasa", "Circle of Life"},
         {"http-auth@example.org", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
          "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS", true},
         "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
         "8ca523f5e9506fed4657c9700eebdbec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(digestResponse(c.credentials, c.challenge, "GET", "/dir/index.html", "00000001", c.cnonce),
                  QByteArray(c.expected));
        const QByteArray header =
            digestAuthorization(c.credentials, c.challenge, "GET", "/dir/index.html", 1, c.cnonce);
        EXPECT_TRUE(header.contains(QByteArray("response=\"") + c.expected + '"')) << header.toStdString();
        EXPECT_TRUE(header.contains("nc=00000001")) << header.toStdString();
        EXPECT_FALSE(header.contains(c.credentials.password.toUtf8()))
            << "the password stays out of the head";
    }
}

TEST(StockWebDigest, NonceCountIsEightHexDigits) {
    const DigestChallenge challenge{"r", "n", {}, true};
    const QByteArray header = digestAuthorization({"root", "root"}, challenge, "GET", "/", 0x1a, "c");
    EXPECT_TRUE(header.contains("nc=0000001a")) << header.toStdString();
}

TEST(StockWebDigest, ReadsTheChallengesDevicesSend) {
    const auto lighttpd = parseDigestChallenge(
        R"(Digest realm="antMiner Configuration", charset="UTF-8", algorithm=MD5, nonce="5f3a9c1d:abc", qop="auth")");
    ASSERT_TRUE(lighttpd);
    EXPECT_EQ(lighttpd->realm, "antMiner Configuration");
    EXPECT_EQ(lighttpd->nonce, "5f3a9c1d:abc");
    EXPECT_TRUE(lighttpd->qopAuth);
    EXPECT_FALSE(lighttpd->stale);

    const auto stale =
        parseDigestChallenge(R"(digest realm="r", nonce="n2", qop="auth,auth-int", stale=TRUE, opaque="o")");
    ASSERT_TRUE(stale);
    EXPECT_TRUE(stale->stale);
    EXPECT_EQ(stale->opaque, "o");

    const auto old = parseDigestChallenge(R"(Digest realm="r", nonce="n")");
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->qopAuth);
}

TEST(StockWebDigest, RefusesChallengesItCannotAnswerSafely) {
    const QByteArray longNonce =
        "Digest realm=\"r\", nonce=\"" + QByteArray(digestMaxParameterBytes + 1, 'n') + "\"";
    const QByteArray refused[] = {
        "",
        "Basic realm=\"antMiner Configuration\"",
        "Digest",
        "Digest realm=\"r\"",
        "Digest nonce=\"n\"",
        "Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess",
        "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256",
        "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"",
        "Digest realm=\"r\", nonce=\"n\r\nX-Injected: 1\"",
        "Digest realm=\"r\", nonce=\"unterminated",
        longNonce,
    };
    for (const QByteArray& header : refused)
        EXPECT_FALSE(parseDigestChallenge(header)) << header.left(80).toStdString();
}

TEST(StockWebDigest, QuotesAreEscapedInTheHeader) {
    const DigestChallenge challenge{"re\"alm", "n", {}, true};
    const QByteArray header = digestAuthorization({"ro\"ot", "pw"}, challenge, "GET", "/", 1, "c");
    EXPECT_TRUE(header.contains(R"(username="ro\"ot")")) << header.toStdString();
    EXPECT_TRUE(header.contains(R"(realm="re\"alm")")) << header.toStdString();
}

} // namespace
