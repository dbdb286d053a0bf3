#include "core/protocol/stock_web/digest_auth.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>

#include <cstring>

namespace {

QByteArray md5Hex(QByteArrayView data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

bool hasControlBytes(QByteArrayView text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return true;
    }
    return false;
}

bool isTokenByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// Walks "name=value, name="quoted value", ..." one parameter at a time.
class ParameterReader {
public:
    explicit ParameterReader(QByteArrayView text) : text_(text) {}

    // False at the end, or when the text breaks the grammar (then `broken` is set).
    bool next(QByteArray& name, QByteArray& value) {
        skip(" \t,");
        if (pos_ >= text_.size())
            return false;
        const qsizetype start = pos_;
        while (pos_ < text_.size() && isTokenByte(text_[pos_]))
            ++pos_;
        name = text_.sliced(start, pos_ - start).toByteArray().toLower();
        skip(" \t");
        if (name.isEmpty() || pos_ >= text_.size() || text_[pos_] != '=')
            return fail();
        ++pos_;
        skip(" \t");
        value.clear();
        if (pos_ < text_.size() && text_[pos_] == '"') {
            ++pos_;
            while (pos_ < text_.size() && text_[pos_] != '"') {
                if (text_[pos_] == '\\' && pos_ + 1 < text_.size())
                    ++pos_;
                value += text_[pos_++];
                if (value.size() > digestMaxParameterBytes)
                    return fail();
            }
            if (pos_ >= text_.size())
                return fail();
            ++pos_;
        } else {
            const qsizetype valueStart = pos_;
            while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != ' ' && text_[pos_] != '\t')
                ++pos_;
            value = text_.sliced(valueStart, pos_ - valueStart).toByteArray();
        }
        return value.size() <= digestMaxParameterBytes || fail();
    }

    bool broken() const { return broken_; }

private:
    void skip(const char* set) {
        while (pos_ < text_.size() && std::strchr(set, text_[pos_]) != nullptr)
            ++pos_;
    }
    bool fail() {
        broken_ = true;
        return false;
    }

    QByteArrayView text_;
    qsizetype pos_ = 0;
    bool broken_ = false;
};

// A value as a quoted string of the Authorization header.
void appendQuoted(QByteArray& out, QByteArrayView value) {
    out += '"';
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

} // namespace

std::optional<DigestChallenge> parseDigestChallenge(QByteArrayView header) {
    const QByteArrayView trimmed = header.trimmed();
    if (hasControlBytes(trimmed) || trimmed.size() < 7 ||
        trimmed.first(6).compare("Digest", Qt::CaseInsensitive) != 0 ||
        (trimmed[6] != ' ' && trimmed[6] != '\t'))
        return std::nullopt;
    DigestChallenge challenge;
    bool sawQop = false;
    ParameterReader reader(trimmed.sliced(7));
    QByteArray name;
    QByteArray value;
    while (reader.next(name, value)) {
        if (name == "realm") {
            challenge.realm = value;
        } else if (name == "nonce") {
            challenge.nonce = value;
        } else if (name == "opaque") {
            challenge.opaque = value;
        } else if (name == "stale") {
            challenge.stale = value.compare("true", Qt::CaseInsensitive) == 0;
        } else if (name == "algorithm") {
            // MD5-sess and the SHA-256 forms are not what these devices use; rather no answer than
            // a wrong one.
            if (value.compare("MD5", Qt::CaseInsensitive) != 0)
                return std::nullopt;
        } else if (name == "qop") {
            sawQop = true;
            for (const QByteArray& option : value.split(','))
                if (option.trimmed().compare("auth", Qt::CaseInsensitive) == 0)
                    challenge.qopAuth = true;
        }
    }
    if (reader.broken() || challenge.realm.isEmpty() || challenge.nonce.isEmpty() ||
        (sawQop && !challenge.qopAuth))
        return std::nullopt;
    return challenge;
}

QByteArray digestResponse(const DigestCredentials& credentials, const DigestChallenge& challenge,
                          QByteArrayView method, QByteArrayView uri, QByteArrayView nc,
                          QByteArrayView cnonce) {
    const QByteArray ha1 =
        md5Hex(credentials.username.toUtf8() + ':' + challenge.realm + ':' + credentials.password.toUtf8());
    const QByteArray ha2 = md5Hex(method.toByteArray() + ':' + uri.toByteArray());
    if (!challenge.qopAuth)
        return md5Hex(ha1 + ':' + challenge.nonce + ':' + ha2);
    return md5Hex(ha1 + ':' + challenge.nonce + ':' + nc.toByteArray() + ':' + cnonce.toByteArray() +
                  ":auth:" + ha2);
}

QByteArray digestAuthorization(const DigestCredentials& credentials, const DigestChallenge& challenge,
                               QByteArrayView method, QByteArrayView uri, quint32 count,
                               QByteArrayView cnonce) {
    const QByteArray nc = QByteArray::number(count, 16).rightJustified(8, '0');
    QByteArray out = "Digest username=";
    appendQuoted(out, credentials.username.toUtf8());
    out += ", realm=";
    appendQuoted(out, challenge.realm);
    out += ", nonce=";
    appendQuoted(out, challenge.nonce);
    out += ", uri=";
    appendQuoted(out, uri);
    out += ", algorithm=MD5, response=";
    appendQuoted(out, digestResponse(credentials, challenge, method, uri, nc, cnonce));
    if (!challenge.opaque.isEmpty()) {
        out += ", opaque=";
        appendQuoted(out, challenge.opaque);
    }
    if (challenge.qopAuth) {
        out += ", qop=auth, nc=";
        out += nc;
        out += ", cnonce=";
        appendQuoted(out, cnonce);
    }
    return out;
}

QByteArray digestClientNonce() {
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    return bytes.toHex();
}
