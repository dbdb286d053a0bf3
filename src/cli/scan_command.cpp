#include "cli/scan_command.h"

#include "app/fleet_services.h"
#include "cli/cli_inputs.h"
#include "cli/cli_output.h"
#include "cli/cli_parsing.h"
#include "core/miners/fleet_totals.h"
#include "core/miners/miner_export.h"
#include "core/util/app_exception.h"
#include "core/util/platform.h"
#include "core/work/fleet.h"
#include "core/work/task_queue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <algorithm>

namespace {
// A missing text becomes JSON null, so the key stays in the object.
QJsonValue optionalText(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonValue rangeValue(const std::optional<TempRange>& range) {
    if (!range)
        return QJsonValue(QJsonValue::Null);
    return QJsonObject{{QStringLiteral("min"), range->min}, {QStringLiteral("max"), range->max}};
}

// The address and the lock state are taken straight from the readings, the lock state as a word;
// the other columns use the field's own display text.
QString cellText(MinerFieldEnum field, const MinerReadings& miner) {
    if (field == MinerFieldEnum::ip)
        return miner.ip;
    if (field == MinerFieldEnum::lockState)
        return miner.unlocked ? QStringLiteral("Unlocked") : QStringLiteral("Locked");
    return miner[field].displayValue();
}

// While a terminal watches, the share of addresses probed, on one line of standard error.
class ScanProgress : public QObject {
public:
    ScanProgress(TaskQueue& queue, quint64 addresses) : addresses_(addresses) {
        // The signal can repeat for the same task or carry no entry. Remembering the task avoids a
        // second connection, which would call show twice for each change.
        connect(&queue, &TaskQueue::currentTaskChanged, this, [this](const QueuedTaskPtr& entry) {
            if (!entry || followed_ == entry->task.get())
                return;
            followed_ = entry->task.get();
            connect(entry->task.get(), &AnyTask::shownProgressChanged, this, &ScanProgress::show);
        });
        show(0.0);
    }
    ~ScanProgress() override { CliOutput::progress(QString()); }

private:
    void show(double progress) {
        // Truncated, not rounded: 0.999 shows as 99%, so 100% appears only when the progress is
        // complete.
        const int percent = int(progress * 100.0);
        // Output happens only when the whole percentage changes. shown_ starts at -1 so that the
        // first 0% is printed.
        if (percent == shown_)
            return;
        shown_ = percent;
        CliOutput::progress(QStringLiteral("Scanning %1 addresses: %2%").arg(addresses_).arg(percent));
    }

    quint64 addresses_;
    // Used only for comparison and not dereferenced, so it may outlast the task.
    const AnyTask* followed_ = nullptr;
    int shown_ = -1;
};

// The scan alone: it reads what the miners show anyone and sends no credentials, not even the
// default password (the desktop's discovery unlocks the miners it finds; a scan only looks).
std::shared_ptr<DiscoverTask> lookingScan(const TaskQueue& queue, const AddressSequence& addresses) {
    return makeTask<DiscoverTask>(queue.environment(), queue.probes().maker(), addresses, MinersMap(),
                                  Fleet::backgroundPriority);
}

int finish(ScanCommand::Format format, const MinersMap& found, quint64 addressCount,
           std::exception_ptr failure) {
    // Any failure suppresses the data output, even when discovery had found miners and only the
    // refresh failed.
    if (failure) {
        CliOutput::message(QStringLiteral("Scan failed: ") + errorText(failure));
        return 1;
    }
    QList<MinerReadings> miners;
    miners.reserve(found.size());
    for (const MinerPtr& miner : found)
        miners.append(miner->readings());
    // The formatters keep the order they are given, so sorting here gives all three the same one.
    std::sort(miners.begin(), miners.end(),
              [](const MinerReadings& a, const MinerReadings& b) { return a.intCode < b.intCode; });
    switch (format) {
    case ScanCommand::Format::table:
        CliOutput::data(ScanCommand::table(miners));
        break;
    case ScanCommand::Format::json:
        CliOutput::data(ScanCommand::json(miners));
        break;
    case ScanCommand::Format::csv:
        CliOutput::data(ScanCommand::csv(miners));
        break;
    }
    CliOutput::message(
        QStringLiteral("%1 miners found among %2 addresses").arg(miners.size()).arg(addressCount));
    return 0;
}
} // namespace

namespace ScanCommand {
std::optional<Options> parse(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Scans the ranges for miners once and prints what it finds: a table, JSON or CSV. A range "
        "is an address, a span (10.0.0.1-10.0.0.254, 10.0.0.1-254), a network (10.0.0.0/24) or "
        "@FILE with one range per line. A scan sends no password or API key to any miner: the lock "
        "column shows what each miner reports to anyone."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print the miners as a JSON array."));
    const QCommandLineOption csv(QStringLiteral("csv"),
                                 QStringLiteral("Print the miners as CSV, as the fleet table exports them."));
    const QCommandLineOption allowPublic = CliInputs::allowPublicRangesOption();
    parser.addOptions({json, csv, allowPublic});
    parser.addPositionalArgument(QStringLiteral("ranges"), QStringLiteral("Ranges to scan, or @FILE."),
                                 QStringLiteral("RANGE…|@FILE…"));
    if (!CliParsing::parse(parser, QStringLiteral("scan"),
                           QStringLiteral("[--json|--csv] [--allow-public-ranges] RANGE…|@FILE…"), arguments))
        return std::nullopt;
    if (parser.isSet(json) && parser.isSet(csv))
        throw UsageError(QStringLiteral("--json and --csv exclude each other"));
    Options options;
    options.ranges = CliInputs::rangeTexts(parser.positionalArguments(), parser.isSet(allowPublic));
    options.format = parser.isSet(json) ? Format::json : parser.isSet(csv) ? Format::csv : Format::table;
    return options;
}

QList<MinerFieldEnum> columns() {
    QList<MinerFieldEnum> fields;
    for (const auto field : MinerField::all()) {
        if (!MinerField::hiddenByDefault(field))
            fields.append(field);
    }
    return fields;
}

// Works in two passes, because a column's width is known only after every row has been seen. The
// header is the first row, so titles count towards the widths and a scan without miners still
// prints them.
QByteArray table(const QList<MinerReadings>& miners) {
    const QList<MinerFieldEnum> fields = columns();
    QList<QStringList> rows;
    QStringList header;
    for (const auto field : fields)
        header.append(MinerField::getStringValue(field));
    rows.append(header);
    for (const MinerReadings& miner : miners) {
        QStringList row;
        // Folding whitespace turns a line feed inside a value into a space; otherwise it would
        // break the row in two.
        for (const auto field : fields)
            row.append(cellText(field, miner).simplified());
        rows.append(row);
    }
    QList<qsizetype> widths(fields.size(), 0);
    for (const QStringList& row : rows) {
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        // Each cell is padded to its column's width plus two, so a widest cell of 8 characters
        // gives a column of 10. The last column gets no padding, which avoids trailing spaces.
        for (qsizetype c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
        text += line + u'\n';
    }
    return text.toUtf8();
}

// Each object carries the same keys whatever the miner reported: missing readings are null, so a
// consumer can tell unknown from zero. No miners gives an empty array.
QByteArray json(const QList<MinerReadings>& miners) {
    QJsonArray array;
    for (const MinerReadings& m : miners) {
        QJsonObject o;
        o.insert(QStringLiteral("ip"), m.ip);
        o.insert(QStringLiteral("kind"), m.kindName);
        o.insert(QStringLiteral("locked"), !m.unlocked);
        o.insert(QStringLiteral("model"), optionalText(m.model));
        // Integer division drops the fraction before the conversion: 90,500,000 microseconds
        // become 90 seconds, whereas the metrics text keeps 90.5.
        o.insert(QStringLiteral("uptime_s"),
                 m.uptime ? QJsonValue(double(m.uptime->count() / 1'000'000)) : QJsonValue(QJsonValue::Null));
        const auto ghs = hashrateGhsOf(m);
        o.insert(QStringLiteral("hashrate_hs"), ghs ? QJsonValue(*ghs * 1e9) : QJsonValue(QJsonValue::Null));
        o.insert(QStringLiteral("platform"), optionalText(m.platform));
        o.insert(QStringLiteral("install_type"), optionalText(m.installType));
        o.insert(QStringLiteral("firmware"), optionalText(m.firmware));
        o.insert(QStringLiteral("power_w"), m.power ? QJsonValue(*m.power) : QJsonValue(QJsonValue::Null));
        o.insert(QStringLiteral("chip_temp_c"), rangeValue(m.chipTemp));
        o.insert(QStringLiteral("board_temp_c"), rangeValue(m.boardTemp));
        // A miner without fan readings gets null; one that reported an empty list gets an empty
        // array.
        if (m.fanSpeed) {
            QJsonArray fans;
            for (const Fan& fan : *m.fanSpeed)
                fans.append(fan.rpm);
            o.insert(QStringLiteral("fan_rpm"), fans);
        } else {
            o.insert(QStringLiteral("fan_rpm"), QJsonValue(QJsonValue::Null));
        }
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// Header and rows walk the same fields in the same order. For each field, titles must add as many
// entries as cells does, or later values would shift under the wrong heading.
QByteArray csv(const QList<MinerReadings>& miners) {
    const QList<MinerFieldEnum> fields = columns();
    QStringList header;
    for (const auto field : fields)
        header += MinerExport::titles(field);
    QList<QList<CsvCell>> rows;
    rows.reserve(miners.size());
    for (const MinerReadings& miner : miners) {
        QList<CsvCell> row;
        for (const auto field : fields)
            row += MinerExport::cells(field, miner);
        rows.append(std::move(row));
    }
    return Csv::document(header, rows);
}

QCoro::Task<int> run(Options options, FleetServices& services) {
    // GCC 12 mishandles string literals and braced lists in coroutine bodies: the texts and the
    // printing live in plain functions.
    QPointer<TaskQueue> queue = services.taskQueue();
    const AddressSequence addresses = AddressSequence::fromRangeTexts(options.ranges);
    std::unique_ptr<ScanProgress> progress;
    if (Platform::standardErrorIsTerminal())
        progress = std::make_unique<ScanProgress>(*queue, addresses.size());
    MinersMap found;
    std::exception_ptr failure;
    try {
        found = co_await queue->addTaskToQueue(lookingScan(*queue, addresses));
        // Discovery reads what identifies a miner; one refresh reads the rest, as the polling loop's
        // next iteration would.
        if (!found.isEmpty() && queue)
            co_await queue->updateSummary(found);
    } catch (...) {
        failure = std::current_exception();
    }
    progress.reset();
    co_return finish(options.format, found, addresses.size(), failure);
}
} // namespace ScanCommand
