// The lean HTTP client's reading of an answer (core/net/http_answer_parser.h), fed the bytes a
// device sends: the first two input bytes choose the body's limit and how the rest is cut into
// reads. The body never holds more than the limit, what waits in the buffer never passes what a
// line may hold, and the answer read (or the failure) is the same however the bytes were cut.

#include "fuzz_check.h"

#include "core/net/http_answer_parser.h"

namespace {

struct Outcome {
    HttpAnswerParser::State state;
    HttpFetchResult result;
};

// Feeds `bytes` in reads of `piece` bytes (all at once for 0), then the close.
Outcome readAnswer(QByteArrayView bytes, qint64 maxBody, qsizetype piece) {
    HttpAnswerParser parser(maxBody);
    QByteArray buffer;
    qsizetype fed = 0;
    HttpAnswerParser::State state = HttpAnswerParser::State::reading;
    while (state == HttpAnswerParser::State::reading && fed < bytes.size()) {
        const qsizetype size = piece > 0 ? std::min(piece, bytes.size() - fed) : bytes.size();
        buffer.append(bytes.sliced(fed, size));
        fed += size;
        state = parser.take(buffer);
        FUZZ_CHECK(parser.result().body.size() <= maxBody, "the body grew past its limit");
        if (state == HttpAnswerParser::State::reading)
            FUZZ_CHECK(buffer.size() <= httpFetchMaxHeadBytes + 1, "the buffer holds more than a line may");
    }
    if (state == HttpAnswerParser::State::reading)
        state = parser.close();
    FUZZ_CHECK(state != HttpAnswerParser::State::reading, "the close left the answer unfinished");
    FUZZ_CHECK((state == HttpAnswerParser::State::complete) == parser.result().answered(),
               "the state and the result disagree");
    FUZZ_CHECK(state == HttpAnswerParser::State::complete || !parser.result().error.isEmpty(),
               "a failure without its text");
    return {state, parser.result()};
}

bool same(const HttpFetchResult& a, const HttpFetchResult& b) {
    return a.failure == b.failure && a.error == b.error && a.status == b.status &&
           a.reasonPhrase == b.reasonPhrase && a.contentType == b.contentType && a.body == b.body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // Small limits reach every bound; 255 stands for the real one.
    const qint64 maxBody = data[0] == 255 ? 4 * 1024 * 1024 : data[0];
    const qsizetype piece = data[1];
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    const Outcome whole = readAnswer(bytes, maxBody, 0);
    const Outcome cut = readAnswer(bytes, maxBody, piece == 0 ? 1 : piece);
    FUZZ_CHECK(whole.state == cut.state && same(whole.result, cut.result),
               "the answer depends on how its bytes were cut");
    return 0;
}
