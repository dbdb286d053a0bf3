#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace sim {

// Pairs of "plain_flood" without a value: about what fits in the 4 MiB a client reads of a reply, at
// six bytes a pair ("KKKK=,").
inline constexpr int kPlainFloodDefaultPairs = 699'000;

// Misbehaviours a simulated miner can show. Written as a list of "name" or "name=value" texts, on the
// command line, in the fleet file and through the control interface alike (see README.md).
struct Faults {
    // cgminer API (TCP 4028)
    bool silent = false;      // accepts, reads the request, never answers
    bool closeAtOnce = false; // "close": closes without sending anything
    bool notUtf8 = false;     // reply carries bytes that are not UTF-8
    int splitMs = 0;          // "split=ms": reply sent in three writes this far apart (0 = one write)
    int extraNul = 0;         // "extra_nul=n": n more NUL bytes after the terminating one
    bool braceJoin = false;   // STATS objects joined as "}{"
    bool plainText = false;   // plain-text STATUS form even for JSON requests
    bool singleStats = false; // STATS holds the version element only
    int delayMs = 0;          // "delay=ms": answer this late
    bool ghs5sNumber = false; // "GHS 5s" as a JSON number instead of text
    bool bmminerKey = false;  // version key "BMMiner" instead of "CGMiner"

    // firmware HTTP API (port 80)
    int httpDelayMs = 0;         // "http_delay=ms": every answer this late
    QStringList http500Paths;    // "http_500=path": 500 with a plain-text body on that path (repeatable)
    bool badSummary = false;     // summary body that does not fit the record
    bool noHrMeasure = false;    // info without "hr_measure" (the summary is then in TH/s)
    bool powerUsageOnly = false; // summary power only as a fractional "power_usage"
    bool httpSilent = false;     // HTTP requests are read and never answered
    bool jsonCharset = false;    // JSON answers carry "application/json; charset=utf-8"

    // both
    bool offline = false;   // nothing listens: connections are refused
    bool htmlModel = false; // "html_model": the model text carries HTML markup
    int hugeModelKiB = 0;   // "huge_model=KiB": the model text is this long

    // hostile devices: answers without bound in size or time (streamed, never held in memory)
    int plainFloodPairs = 0;     // "plain_flood=pairs": plain-text stats of that many pairs, keys descending
    int dripMs = 0;              // "drip=ms": cgminer reply one byte each ms, never finished
    bool halfHang = false;       // "half_hang": half the cgminer reply, then nothing
    bool noRead = false;         // "no_read": the cgminer port accepts and never reads
    int httpChunkedFloodMiB = 0; // "http_chunked_flood=MiB": GETs answered with a chunk of size 2^63-1
    int httpHugePostMiB = 0;     // "http_huge_post=MiB": POST answers this large
    int httpDripMs = 0;          // "http_drip=ms": Content-Length 4 MiB, then one byte each ms
    bool httpHalfHang = false;   // "http_half_hang": head and half the body, then nothing
    bool httpNoRead = false;     // "http_no_read": the HTTP port accepts and never reads
    bool crlfToken = false;      // "crlf_token": the unlock token carries CR/LF and a header line
    // readings, in both APIs
    int slowPercent = 0; // "slow=percent": hash rate at this share of its normal (0 = normal)
    int hotC = 0;        // "hot=°C": the hottest chip reads this, the others and the boards rise alike

    static std::optional<Faults> parse(const QStringList& items, QString* error);
    static std::optional<Faults> fromJson(const QJsonArray& items, QString* error);
    QStringList toList() const;
    bool affectsHttp() const;
    // Whether the HTTP answer is one of the streamed hostile ones (not a JSON record).
    bool streamsHttp() const;
    bool operator==(const Faults&) const = default;
};

// The faults a "faulty" miner of a generated fleet gets, one kind per miner, spread round-robin.
QStringList standardFaultKinds();
// Whether a single fault text concerns the HTTP API (its miner must then be a firmware miner).
bool isHttpFault(const QString& item);

} // namespace sim
