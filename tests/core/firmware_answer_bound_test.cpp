// The answers of the firmware commands (through Qt's network access manager) against a device on
// loopback that sends more than a command's answer may hold, in every form a body can take.

#include "core/net/answer_size_limit.h"
#include "core/protocol/firmware/antminer_repository.h"
#include "support/test_support.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Answers every request on port 80 of `ip` with one answer whose body, `bodyBytes` long, is a JSON
// object holding the token "abc" and filler. The body goes out as fast as the client reads it,
// sized, chunked or up to the close; with `sendBytes` below the body's size it stops there and
// holds the connection open.
class FloodingDevice {
public:
    enum class Form { sized, chunked, untilClose };
    struct Answer {
        QByteArray statusLine = "200 OK";
        Form form = Form::sized;
        qint64 bodyBytes = 0;
        qint64 sendBytes = -1;      // -1: the whole body
        qint64 announcedBytes = -1; // Content-Length of a sized body; -1: bodyBytes
    };

    FloodingDevice(const QString& ip, Answer answer) : answer_(answer) {
        listening_ = server_.listen(QHostAddress(ip), 80);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
    }
    bool listening() const { return listening_; }
    // Body bytes the device's system took from it (sent, or waiting in its socket buffers).
    qint64 bodySent() const { return sent_; }

private:
    static constexpr qint64 piece = 64 * 1024;

    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            auto request = std::make_shared<QByteArray>();
            auto answered = std::make_shared<bool>(false);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, answered] {
                if (*answered) {
                    socket->readAll();
                    return;
                }
                *request += socket->readAll();
                const qsizetype end = request->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const qsizetype lengthAt = request->toLower().indexOf("content-length:");
                const qint64 length =
                    lengthAt < 0
                        ? 0
                        : request->mid(lengthAt + 15, request->indexOf('\r', lengthAt) - lengthAt - 15)
                              .trimmed()
                              .toLongLong();
                if (request->size() - end - 4 < length)
                    return;
                *answered = true;
                startAnswer(socket);
            });
        }
    }

    void startAnswer(QTcpSocket* socket) {
        QByteArray head = "HTTP/1.1 " + answer_.statusLine + "\r\nContent-Type: application/json\r\n";
        if (answer_.form == Form::sized)
            head +=
                "Content-Length: " +
                QByteArray::number(answer_.announcedBytes >= 0 ? answer_.announcedBytes : answer_.bodyBytes) +
                "\r\n";
        else if (answer_.form == Form::chunked)
            head += "Transfer-Encoding: chunked\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        auto offset = std::make_shared<qint64>(0);
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket,
                         [this, socket, offset] { pump(socket, *offset); });
        pump(socket, *offset);
    }

    // The body's bytes from `offset` on, one piece at a time: the prefix with the token, filler,
    // and the closing quote and brace.
    QByteArray bodyPiece(qint64 offset, qint64 size) const {
        static const QByteArray prefix = R"({"token":"abc","pad":")";
        QByteArray out(size, 'x');
        for (qint64 i = 0; i < size; ++i) {
            const qint64 at = offset + i;
            if (at < prefix.size())
                out[i] = prefix[at];
            else if (at == answer_.bodyBytes - 2)
                out[i] = '"';
            else if (at == answer_.bodyBytes - 1)
                out[i] = '}';
        }
        return out;
    }

    void pump(QTcpSocket* socket, qint64& offset) {
        const qint64 last = answer_.sendBytes >= 0 ? answer_.sendBytes : answer_.bodyBytes;
        // One piece in flight at a time: what was sent is what the client let through.
        if (socket->bytesToWrite() > 0 || offset < 0)
            return;
        if (offset >= last) {
            if (answer_.sendBytes < 0) {
                if (answer_.form == Form::chunked)
                    socket->write("0\r\n\r\n");
                socket->disconnectFromHost();
            }
            offset = -1;
            return;
        }
        const qint64 size = std::min(piece, last - offset);
        QByteArray bytes = bodyPiece(offset, size);
        if (answer_.form == Form::chunked)
            bytes = QByteArray::number(size, 16) + "\r\n" + bytes + "\r\n";
        socket->write(bytes);
        offset += size;
        sent_ = std::max(sent_, offset);
    }

    Answer answer_;
    QTcpServer server_;
    bool listening_ = false;
    qint64 sent_ = 0;
};

} // namespace

// A command's answer past the bound fails that command with the bound's text, whatever form its
// body takes and whatever its status; the device is stopped being read well before it is done.
TEST(FirmwareAnswerBound, CommandAnswersPastTheBoundFailWithItsText) {
    using Form = FloodingDevice::Form;
    const qint64 bound = AnswerSizeLimit::commandAnswerBytes;
    const qint64 flood = 64 * 1024 * 1024;
    const QString tooLarge = QStringLiteral("The answer is larger than %1 bytes").arg(bound);
    struct Case {
        const char* name;
        FloodingDevice::Answer answer;
        QString error; // empty: the token is read
    };
    const Case cases[] = {
        {"announced length past the bound, body held back",
         {"200 OK", Form::sized, 2 * bound, 1000},
         tooLarge},
        {"sized body past the bound", {"200 OK", Form::sized, flood}, tooLarge},
        {"chunked body past the bound", {"200 OK", Form::chunked, flood}, tooLarge},
        {"body up to the close past the bound", {"200 OK", Form::untilClose, flood}, tooLarge},
        {"error answer with a body past the bound",
         {"500 Internal Server Error", Form::chunked, flood},
         tooLarge},
        {"sized answer of exactly the bound", {"200 OK", Form::sized, bound}, QString()},
        {"chunked answer of exactly the bound", {"200 OK", Form::chunked, bound}, QString()},
        {"answer up to the close of exactly the bound", {"200 OK", Form::untilClose, bound}, QString()},
    };
    AntminerRepository::Options options;
    // Long enough for a megabyte on a loaded machine, short enough that a held answer on the old
    // road would show as this time-out rather than hang the test.
    options.longClient.receiveMs = 5'000;
    const AntminerRepository repository(options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloodingDevice device(QStringLiteral("127.78.1.1"), c.answer);
        ASSERT_TRUE(device.listening());
        auto unlocked = track(repository.unlock(QStringLiteral("127.78.1.1"), QStringLiteral("pw")));
        ASSERT_TRUE(waitFor(unlocked, 30'000));
        // At most the start of a text: on a road without the bound the whole answer would be in it.
        EXPECT_EQ(failureText(unlocked).left(200), c.error);
        if (c.error.isEmpty() && !unlocked.hasError()) {
            EXPECT_EQ(unlocked.value(), QStringLiteral("abc"));
        }
        // An error answer's body does not always reach the reply as it arrives: Qt's manager was
        // seen to read a 500's whole 64 MiB before the reply had any of it, so only its text is
        // checked here. A success's body is cut while it comes: what the device got rid of by
        // then is the bound and what the two sides' socket buffers hold (several MiB each on
        // loopback), more on a loaded machine, and far from the whole.
        if (c.answer.bodyBytes == flood && c.answer.statusLine.startsWith("200")) {
            EXPECT_LT(device.bodySent(), flood / 2) << "the device was read to its end";
        }
    }
}
