/*
 * Turns a range entry into a small tagged record and back. Reading runs from front to back with
 * the remaining length checked before each step, and gives nothing at the first malformed byte. An
 * entry comes out only when both known fields have the expected kinds and no byte is left over.
 */
#include "core/storage/ip_range_info_adapter.h"

#include <QStringDecoder>
#include <QtEndian>
#include <variant>

namespace {
// These numbers are part of the stored form: with other values, records already written would no
// longer be read correctly.
enum Tag : quint8 { nullTag = 0, boolTag = 1, textTag = 2 };

void appendText(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    out.append(char(textTag));
    char length[4];
    // The length counts UTF-8 bytes, not characters: the single letter é is stored with length 2.
    qToLittleEndian(quint32(utf8.size()), length);
    out.append(length, 4);
    out.append(utf8);
}

using Value = std::variant<std::monostate, bool, QString>;

// A bounds-checked reader over the record bytes.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : bytes_(bytes) {}
    bool atEnd() const { return pos_ == bytes_.size(); }
    std::optional<quint8> byte() {
        if (pos_ >= bytes_.size())
            return std::nullopt;
        return quint8(bytes_[pos_++]);
    }
    std::optional<Value> value() {
        const auto tag = byte();
        if (!tag)
            return std::nullopt;
        switch (*tag) {
        case nullTag:
            return Value{};
        case boolTag: {
            const auto b = byte();
            if (!b || *b > 1)
                return std::nullopt;
            return Value{*b == 1};
        }
        case textTag: {
            if (bytes_.size() - pos_ < 4)
                return std::nullopt;
            const quint32 length = qFromLittleEndian<quint32>(bytes_.data() + pos_);
            pos_ += 4;
            // Compares against the bytes that remain, so even the largest stored length cannot
            // overflow a sum with the position.
            if (quint64(bytes_.size() - pos_) < length)
                return std::nullopt;
            // Stateless makes a character cut off at the end count as an error, instead of being
            // held back for a next call.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString text = decoder(bytes_.sliced(pos_, length));
            pos_ += length;
            if (decoder.hasError())
                return std::nullopt;
            return Value{std::move(text)};
        }
        default:
            return std::nullopt;
        }
    }

private:
    QByteArrayView bytes_;
    qsizetype pos_ = 0;
};
} // namespace

QByteArray IpRangeInfoAdapter::write(const IpRangeInfo& info) {
    QByteArray out;
    // The fixed parts take 11 bytes and a UTF-16 unit needs at most 3 in UTF-8, so this covers any
    // description; one of 10 units reserves 42.
    out.reserve(12 + info.descr.size() * 3);
    out.append(char(typeId));
    out.append(char(2));
    out.append(char(checkedField));
    out.append(char(boolTag));
    out.append(char(info.checked ? 1 : 0));
    out.append(char(descrField));
    appendText(out, info.descr);
    return out;
}

std::optional<IpRangeInfo> IpRangeInfoAdapter::read(QByteArrayView bytes) {
    Reader reader(bytes);
    const auto type = reader.byte();
    const auto count = reader.byte();
    if (!type || *type != typeId || !count)
        return std::nullopt;
    std::optional<Value> fields[2];
    for (int i = 0; i < *count; ++i) {
        const auto index = reader.byte();
        if (!index)
            return std::nullopt;
        // Parsed even under an unknown index, since only that shows where the next field starts.
        // If an index is repeated, the later value stands.
        auto value = reader.value();
        if (!value)
            return std::nullopt;
        if (*index < 2)
            fields[*index] = std::move(value);
    }
    if (!reader.atEnd() || !fields[0] || !fields[1])
        return std::nullopt;
    // A field stored as null is present but holds neither kind, so it passes the check above and
    // is refused here.
    const bool* checked = std::get_if<bool>(&*fields[0]);
    const QString* descr = std::get_if<QString>(&*fields[1]);
    if (!checked || !descr)
        return std::nullopt;
    return IpRangeInfo::create(*checked, *descr);
}
