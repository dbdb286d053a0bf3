// Child process of the range store's kill test: saves one range list after another into the store
// given on the command line, for ever, and prints the number of every list once it is on disk.
// List n holds 1 + n % 40 ranges 10.0.k.0-255, each described "list n".
#include "core/storage/range_store.h"

#include <QCoreApplication>
#include <cstdio>

namespace {
IpRangeMap listNumber(quint64 n) {
    IpRangeMap list;
    for (quint64 k = 0; k < 1 + n % 40; ++k)
        list.insert(QStringLiteral("10.0.%1.0-255").arg(k),
                    IpRangeInfo::create(n % 2 == 0, QStringLiteral("list %1").arg(n)));
    return list;
}

void saveFailed(quint64 n) {
    std::fprintf(stderr, "save %llu failed\n", static_cast<unsigned long long>(n));
    std::exit(4);
}

void reportSaved(quint64 n) {
    std::printf("%llu\n", static_cast<unsigned long long>(n));
    std::fflush(stdout);
}

// Once the store is read, saves list after list, each when the one before is on disk.
QCoro::Task<void> writeForever(RangeStore& storage, quint64 next) {
    try {
        co_await storage.readIpRanges();
    } catch (...) {
    }
    for (;;) {
        const quint64 n = next++;
        bool saved = true;
        try {
            co_await storage.saveIpRanges(listNumber(n));
        } catch (...) {
            saved = false;
        }
        if (!saved)
            saveFailed(n);
        reportSaved(n);
    }
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: store_writer <store file> <first list number>\n");
        return 2;
    }
    RangeStore storage(QString::fromLocal8Bit(argv[1]));
    storage.setProblemHandler([](const QString& text) {
        std::fprintf(stderr, "problem: %s\n", qPrintable(text));
        std::exit(3);
    });
    quint64 next = QByteArray(argv[2]).toULongLong();
    writeForever(storage, next);
    return app.exec();
}
