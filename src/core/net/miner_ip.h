#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <iterator>
#include <optional>

// An IPv4 address: the text it was made from and its 32-bit code a·2^24 + b·2^16 + c·2^8 + d.
// A small value with value equality: two addresses made from the same text are equal.
class MinerIp {
public:
    // Fails with InvalidArgumentException("Invalid internet address " + text) unless the text is
    // four dot-separated decimal numbers 0 … 255 (no blanks, no leading zeros).
    explicit MinerIp(const QString& text);

    static MinerIp fromIntCode(quint32 code);
    // The strict IPv4 text check used by the factory; the code when valid.
    static std::optional<quint32> parseStrict(QStringView text);

    const QString& ip() const { return ip_; }
    qint64 intCode() const { return code_; }
    quint32 code() const { return code_; }
    QString toString() const { return ip_; }

    bool operator==(const MinerIp& other) const { return code_ == other.code_ && ip_ == other.ip_; }
    bool operator<(const MinerIp& other) const { return code_ < other.code_; }

private:
    MinerIp(quint32 code, QString text) : code_(code), ip_(std::move(text)) {}
    quint32 code_;
    QString ip_;
};

inline size_t qHash(const MinerIp& ip, size_t seed = 0) {
    return qHash(ip.code(), seed);
}

// The 32-bit code of an address text, by the plain rule a·2^24 + b·2^16 + c·2^8 + d. The text is
// trusted to be a valid address.
qint64 ipToInt(QStringView text);

// The ascending addresses from `first` to `last` inclusive, made one at a time; empty when last
// lies before first. Walking it needs constant memory, and its size is known without walking it.
class IpSequence {
public:
    IpSequence() = default;
    IpSequence(quint32 first, quint32 last) : first_(first), last_(last), empty_(last < first) {}

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = MinerIp;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = MinerIp;
        iterator() = default;
        iterator(quint64 current) : current_(current) {}
        MinerIp operator*() const { return MinerIp::fromIntCode(static_cast<quint32>(current_)); }
        iterator& operator++() {
            ++current_;
            return *this;
        }
        iterator operator++(int) {
            auto copy = *this;
            ++current_;
            return copy;
        }
        bool operator==(const iterator& other) const { return current_ == other.current_; }

    private:
        quint64 current_ = 0; // 64 bits so that the end of 255.255.255.255 is representable
    };

    iterator begin() const { return iterator(empty_ ? 0 : first_); }
    iterator end() const { return iterator(empty_ ? 0 : quint64(last_) + 1); }
    bool isEmpty() const { return empty_; }
    quint64 size() const { return empty_ ? 0 : quint64(last_) - first_ + 1; }
    quint32 firstCode() const { return first_; }
    quint32 lastCode() const { return last_; }
    // The i-th address (0-based); i must be below size().
    MinerIp at(quint64 i) const { return MinerIp::fromIntCode(static_cast<quint32>(first_ + i)); }
    // Fails with StateException("No element") when empty.
    MinerIp first() const;

private:
    quint32 first_ = 1;
    quint32 last_ = 0;
    bool empty_ = true;
};

// A range text turned lazily into its addresses: nothing is parsed until the sequence is asked
// for (begin(), first(), size() or sequence()); every failure surfaces then.
//
// Syntax: one address, or two joined by "-" or "~"; the end may be shortened to its last one,
// two or three numbers, which replace the last numbers of the start (10.0.0.0-255 ends at
// 10.0.0.255, 10.0.0.0-1.255 at 10.0.1.255). A network "a.b.c.d/n" (n from 8 to 32) means every
// address sharing the first n bits: 10.0.0.0/24 is 10.0.0.0-255, a /32 is one address.
// Failures: "Invalid IPv4 range" (more than one separator, an end of more than four numbers, a
// prefix that is not 0 … 32 or a network mixed with a separator), a message naming the prefix for
// /0 to /7 and one naming the size for a range of more than maxAddresses (too large to scan), and
// "Invalid internet address " + text.
class RangeIpSequence {
public:
    // The smallest network prefix a range may have, and so the most addresses in any range: a /8
    // is already 16,777,216 addresses, and every form is held to the same size.
    static constexpr int smallestPrefix = 8;
    static constexpr quint64 maxAddresses = quint64(1) << (32 - smallestPrefix);

    explicit RangeIpSequence(QString text) : text_(std::move(text)) {}

    const QString& text() const { return text_; }
    // The parsed addresses; throws on an invalid text or one of more than maxAddresses.
    IpSequence sequence() const;
    // Whether the text is a well-formed range refused only for its size.
    bool isTooLarge() const;
    IpSequence::iterator begin() const { return sequence().begin(); }
    IpSequence::iterator end() const { return sequence().end(); }
    MinerIp first() const { return sequence().first(); }
    quint64 size() const { return sequence().size(); }

private:
    // The addresses of the text, whatever their number (a network's prefix is still checked).
    IpSequence unboundedSequence() const;
    QString text_;
};

RangeIpSequence parseRangeIpAddress(const QString& text);

// Whether every address of the sequence lies inside one private block: the RFC 1918 networks
// 10/8, 172.16/12 and 192.168/16, the shared address space 100.64/10 and loopback 127/8. A range
// that straddles a block's edge is not private. False for an empty sequence.
bool isPrivateSequence(const IpSequence& addresses);
// Whether the text is a valid range with some address outside the private blocks.
bool isPublicRange(const QString& text);
// The private blocks as the operator reads them: "10.0.0.0/8, 172.16.0.0/12, …".
QString privateBlocksText();

// A range text is valid exactly when its first address can be obtained.
bool isValidRange(const QString& text);
// The failure text of an invalid range, absent for a valid one.
std::optional<QString> rangeError(const QString& text);
