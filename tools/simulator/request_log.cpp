/*
 * Keeps the most recent requests in a bounded deque and reports them as JSON. Adding gives an
 * entry the next number and drops the oldest ones over capacity; a kept entry can then be looked
 * up by number and changed in place. Lookup and query both rely on the numbers in the deque being
 * consecutive, so entries may leave only from the front or all at once.
 */
#include "request_log.h"

#include "address.h"

#include <QStringDecoder>

namespace sim {

QJsonObject LogEntry::toJson() const {
    QJsonObject o{{"seq", seq},
                  {"ip", ipv4ToString(ip)},
                  {"connection", connection},
                  {"protocol", protocol},
                  {"method", method},
                  {"path", path},
                  {"headers", headers},
                  {"body_bytes", bodyBytes},
                  {"received_at_ms", receivedAtMs},
                  {"responded_at_ms", respondedAtMs ? QJsonValue(respondedAtMs) : QJsonValue()},
                  {"status", status},
                  {"outcome", outcome}};
    // Bodies are shown as text when they are UTF-8, otherwise base64, so any byte can be asserted on.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (!decoder.hasError())
        o.insert(QStringLiteral("body"), text);
    else
        o.insert(QStringLiteral("body_base64"), QString::fromLatin1(body.toBase64()));
    if (!upload.isEmpty())
        o.insert(QStringLiteral("upload"), upload);
    return o;
}

qint64 RequestLog::add(LogEntry entry) {
    if (capacity_ <= 0)
        return 0;
    entry.seq = nextSeq_++;
    // A deep copy: the bytes may share a socket's whole read buffer, many times their own size.
    entry.body = QByteArray(entry.body.constData(), std::min(entry.body.size(), kLoggedBodyLimit));
    entries_.push_back(std::move(entry));
    // The capacity is at least 1 here, so the new entry survives the loop and back() is valid.
    // dropped_ counts these evictions only, not what clear removes.
    while (qsizetype(entries_.size()) > capacity_) {
        entries_.pop_front();
        ++dropped_;
    }
    return entries_.back().seq;
}

// The pointer is good until add evicts that entry or clear runs.
LogEntry* RequestLog::find(qint64 seq) {
    // Sequence numbers are consecutive within the deque, so the position is arithmetic.
    if (seq <= 0 || entries_.empty() || seq < entries_.front().seq)
        return nullptr;
    const auto index = std::size_t(seq - entries_.front().seq);
    return index < entries_.size() ? &entries_[index] : nullptr;
}

QJsonObject RequestLog::query(const LogFilter& f) const {
    QJsonArray out;
    auto it = entries_.begin();
    // With a front entry of 5 and since 7 this skips 3 entries and starts at 8; min stops it at
    // the end.
    if (!entries_.empty() && f.since >= entries_.front().seq)
        it += std::ptrdiff_t(std::min<qint64>(f.since - entries_.front().seq + 1, qint64(entries_.size())));
    for (; it != entries_.end(); ++it) {
        const LogEntry& e = *it;
        if (f.limit >= 0 && out.size() >= f.limit)
            break;
        if ((f.ip && e.ip != *f.ip) || (!f.protocol.isEmpty() && e.protocol != f.protocol) ||
            (!f.method.isEmpty() && e.method != f.method) || (!f.path.isEmpty() && e.path != f.path))
            continue;
        out.append(e.toJson());
    }
    return {{"entries", out}, {"last_seq", nextSeq_ - 1}, {"dropped", dropped_}};
}

// nextSeq_ runs on, so a number is not reused after clearing.
qsizetype RequestLog::clear() {
    const auto n = qsizetype(entries_.size());
    entries_.clear();
    return n;
}

} // namespace sim
