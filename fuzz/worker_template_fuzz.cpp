// Worker-name templates ("rig.{ip3}x{ip4}"): parsing fails only with the program's own exception,
// the parts put back together give the template again, and a template that parses expands for an
// address to the literal text with each insertion replaced by its number, exactly as the pool page
// and the per-miner expansion use it.

#include "fuzz_check.h"

#include "core/configure/insertions_packer.h"
#include "core/configure/pool_change.h"
#include "core/net/miner_ip.h"
#include "core/util/app_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    // The first four bytes pick the address, the rest is the template.
    const MinerIp ip = MinerIp::fromIntCode(quint32(data[0]) << 24 | quint32(data[1]) << 16 |
                                            quint32(data[2]) << 8 | quint32(data[3]));
    const QString text = fuzzText(data + 4, size - 4);

    std::vector<InsertionPart> parts;
    bool partsOk = true;
    try {
        parseInsertionParts(text, [&](InsertionPart part) { parts.push_back(std::move(part)); });
    } catch (const AppException&) {
        partsOk = false;
    }
    if (partsOk) {
        QString rebuilt;
        for (const auto& part : parts) {
            FUZZ_CHECK(part.isInsertion || !part.text.isEmpty(), "an empty literal part");
            // A name ends at the first "}" and may hold a "{"; a literal ends at the next "{" and may
            // hold a "}" when an insertion follows it.
            FUZZ_CHECK(part.isInsertion ? !part.text.contains(u'}') : !part.text.contains(u'{'),
                       "a brace inside a part");
            rebuilt += part.isInsertion ? u'{' + part.text + u'}' : part.text;
        }
        FUZZ_CHECK(rebuilt == text, "the parts do not give the template back");
    }

    std::optional<InsertionsPacker<MinerIp>> packer;
    try {
        packer = InsertionsPacker<MinerIp>::parse(text, insertFuncs());
    } catch (const AppException&) {
    }
    FUZZ_CHECK(!packer || partsOk, "a template with unbalanced braces parsed");

    const QString expanded = expandWorkerTemplate(text, ip);
    QString expected = text;
    if (packer) {
        FUZZ_CHECK(packer->partCount() == parts.size(), "part count differs from the parsed parts");
        expected.clear();
        for (const auto& part : parts) {
            if (!part.isInsertion) {
                expected += part.text;
                continue;
            }
            const int index = part.text.mid(2).toInt() - 1;
            FUZZ_CHECK(part.text.size() == 3 && part.text.startsWith(QStringLiteral("ip")) && index >= 0 &&
                           index < 4,
                       "an insertion outside the table was accepted");
            expected += QString::number((ip.code() >> (8 * (3 - index))) & 0xFF);
        }
        FUZZ_CHECK(packer->apply(ip) == expected, "the expansion differs from the parts");
        FUZZ_CHECK(expanded == expected, "expandWorkerTemplate differs from the packer");
    } else {
        FUZZ_CHECK(expanded == text, "a template that does not parse was not sent as typed");
    }

    // The pool page: an edited position re-parses the worker; a template that parses is no problem.
    PoolChange change = PoolChange::empty();
    change.setMarker(PoolMarker::edit);
    change.setUrl(QStringLiteral("stratum+tcp://pool.example:3333"));
    change.setPass(QStringLiteral("x"));
    const std::optional<QString> problem = change.setWorker(text);
    if (!packer || text.isEmpty()) {
        FUZZ_CHECK(problem.has_value(), "a worker that does not parse passed the pool page");
    } else {
        FUZZ_CHECK(!problem.has_value(), "a worker that parses was refused");
        FUZZ_CHECK(change.packer().apply(ip) == expected, "the pool page's packer expands differently");
    }

    // What the worker field lets through is a fixed point of its own filter.
    const QString filtered = filterPoolWorker(text);
    FUZZ_CHECK(filterPoolWorker(filtered) == filtered, "the worker filter is not idempotent");
    FUZZ_CHECK(filtered.size() <= text.size(), "the worker filter added characters");
    return 0;
}
