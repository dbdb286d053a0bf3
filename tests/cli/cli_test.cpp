// The command-line program end to end: the built vantorq-cli against the fleet simulator.

#include "cli/cli_inputs.h"
#include "cli/device_command.h"
#include "cli/metrics_endpoint.h"
#include "cli/metrics_text.h"
#include "core/miners/miner_export.h"
#include "support/simulator_process.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <gtest/gtest.h>

namespace {
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
    QByteArray outBytes;
};

QString cliPath() {
    return QStringLiteral(VANTORQ_CLI_PATH);
}

CliRun runCli(const QStringList& arguments,
              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
              int timeoutMs = 120'000) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(cliPath(), arguments);
    CliRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("timed out");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.outBytes = process.readAllStandardOutput();
    run.out = QString::fromUtf8(run.outBytes);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString writeFile(QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

SimulatorProcess::Options fleetOf(int count, const QString& mix) {
    SimulatorProcess::Options options;
    options.count = count;
    options.mix = mix;
    return options;
}

QProcessEnvironment cleanEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(CliInputs::passwordVariable);
    environment.remove(CliInputs::apiKeyVariable);
    return environment;
}

// The value of the sample `name{labels…}` whose labels contain `labelPart`; absent when none.
std::optional<double> sampleValue(const QString& metrics, const QString& name,
                                  const QString& labelPart = {}) {
    for (const QString& line : metrics.split(u'\n')) {
        if (line.startsWith(u'#') || !line.startsWith(name))
            continue;
        const QString rest = line.mid(name.size());
        if (!rest.startsWith(u'{') && !rest.startsWith(u' '))
            continue;
        if (!labelPart.isEmpty() && !rest.contains(labelPart))
            continue;
        return line.section(u' ', -1).toDouble();
    }
    return std::nullopt;
}
} // namespace

// --- scan ---

TEST(CliScan, FindsTheFleetAndPrintsItAsJsonCsvAndTable) {
    SimulatorProcess sim(fleetOf(10, QStringLiteral("firmware=60,cgminer=40")));
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    QMap<QString, QJsonObject> expected;
    for (const QJsonValue& miner : sim.miners())
        expected.insert(miner[QStringLiteral("ip")].toString(), miner.toObject());

    const CliRun json =
        runCli({QStringLiteral("scan"), QStringLiteral("--json"), sim.range()}, cleanEnvironment());
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out.toStdString();
    const QJsonArray miners = document.array();
    ASSERT_EQ(miners.size(), expected.size());
    QStringList ips;
    for (const QJsonValue& value : miners) {
        const QJsonObject miner = value.toObject();
        const QString ip = miner[QStringLiteral("ip")].toString();
        ips.append(ip);
        ASSERT_TRUE(expected.contains(ip)) << ip.toStdString();
        const bool firmware = expected[ip][QStringLiteral("kind")].toString() == QLatin1String("firmware");
        EXPECT_EQ(miner[QStringLiteral("kind")].toString(),
                  firmware ? QStringLiteral("Antminer") : QStringLiteral("Cgminer"))
            << ip.toStdString();
        EXPECT_TRUE(miner[QStringLiteral("model")].toString().startsWith(
            expected[ip][QStringLiteral("model")].toString()))
            << miner[QStringLiteral("model")].toString().toStdString();
        EXPECT_GT(miner[QStringLiteral("hashrate_hs")].toDouble(), 1e6) << ip.toStdString();
        EXPECT_GT(miner[QStringLiteral("uptime_s")].toDouble(), 0.0) << ip.toStdString();
        // The factory password the program tries on new miners unlocks the firmware miners.
        EXPECT_EQ(miner[QStringLiteral("locked")].toBool(), !firmware) << ip.toStdString();
    }
    EXPECT_EQ(ips, sim.addresses()) << "in address order";

    // @file: one range per line, comments and blank lines skipped; the CSV of the table export.
    QTemporaryDir dir;
    const QStringList all = sim.addresses();
    const QString rangeFile = writeFile(
        dir, QStringLiteral("ranges.txt"),
        ("# site A\n" + all.first() + "-" + all[4] + "\n\n" + all[5] + "-" + all.last() + "\n").toUtf8());
    const CliRun csv =
        runCli({QStringLiteral("scan"), QStringLiteral("--csv"), u'@' + rangeFile}, cleanEnvironment());
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    ASSERT_TRUE(csv.outBytes.startsWith("\xEF\xBB\xBF"))
        << "UTF-8 byte order mark, as the table export writes";
    const QStringList lines =
        QString::fromUtf8(csv.outBytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), all.size() + 1);
    QStringList header;
    for (int i = 0; i < 12; ++i)
        header += MinerExport::titles(MinerField::all()[i]);
    EXPECT_EQ(lines.first().split(u','), header);
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList cells = lines[i].split(u',');
        EXPECT_EQ(cells.size(), header.size()) << lines[i].toStdString();
        EXPECT_EQ(cells.first(), all[i - 1]);
        EXPECT_GT(cells[header.indexOf(QStringLiteral("Hashrate (TH/s)"))].toDouble(), 0.0)
            << lines[i].toStdString();
    }

    const CliRun table = runCli({QStringLiteral("scan"), sim.range()}, cleanEnvironment());
    ASSERT_EQ(table.exitCode, 0) << table.err.toStdString();
    const QStringList rows = table.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), all.size() + 1);
    EXPECT_TRUE(rows.first().startsWith(QStringLiteral("IP "))) << rows.first().toStdString();
    EXPECT_TRUE(rows[1].startsWith(all.first() + u' '));
    EXPECT_TRUE(table.err.contains(QStringLiteral("10 miners found"))) << table.err.toStdString();
    EXPECT_FALSE(table.err.contains(u'\r')) << "no progress line when standard error is not a terminal";
}

// --- command ---

TEST(CliCommand, RebootReachesExactlyTheTargetsWithTheirCredentialsAndPrintsOutcomes) {
    QJsonObject fleet{
        {QStringLiteral("factory_password"), QStringLiteral("s3cret")},
        {QStringLiteral("miners"),
         QJsonArray{
             QJsonObject{{QStringLiteral("kind"), QStringLiteral("firmware")}, {QStringLiteral("count"), 4}},
             QJsonObject{{QStringLiteral("kind"), QStringLiteral("firmware")},
                         {QStringLiteral("password"), QStringLiteral("other")},
                         {QStringLiteral("api_keys"),
                          QJsonArray{QJsonObject{{QStringLiteral("key"), QStringLiteral("ops-key")},
                                                 {QStringLiteral("description"), QStringLiteral("ops")}}}}},
             QJsonObject{{QStringLiteral("kind"), QStringLiteral("cgminer")}}}}};
    SimulatorProcess::Options options;
    options.fleet = fleet;
    SimulatorProcess sim(options);
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    const QStringList firmware = sim.addresses(QStringLiteral("firmware"));
    const QStringList cgminer = sim.addresses(QStringLiteral("cgminer"));
    ASSERT_EQ(firmware.size(), 5);
    ASSERT_EQ(cgminer.size(), 1);
    const QString keyed = firmware[4];

    QTemporaryDir dir;
    const QString passwordFile = writeFile(dir, QStringLiteral("pw"), "s3cret\n");
    const QString targetsFile =
        writeFile(dir, QStringLiteral("targets"), (firmware[1] + "-" + firmware[2] + "\n").toUtf8());

    // Three of the four miners with the shared password: one address and a range from a file.
    const CliRun run = runCli({QStringLiteral("command"), QStringLiteral("reboot"),
                               QStringLiteral("--targets"), firmware[0], QStringLiteral("--targets"),
                               u'@' + targetsFile, QStringLiteral("--password-file"), passwordFile},
                              cleanEnvironment());
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(sim.addressesWithRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/system/reboot")),
              (QStringList{firmware[0], firmware[1], firmware[2]}));
    for (const SimulatedRequest& request :
         sim.requests({.method = QStringLiteral("POST"), .path = QStringLiteral("/api/v1/system/reboot")})) {
        EXPECT_TRUE(request.header(QStringLiteral("authorization")).startsWith(QStringLiteral("Bearer ")));
        EXPECT_EQ(request.status, 200) << request.ip.toStdString();
    }
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << run.out.toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i].simplified(), firmware[i] + QStringLiteral(" ok"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("reboot: 3 succeeded, 0 failed")))
        << lines[3].toStdString();

    // The API key from a file reaches its miner; the password from the environment fails on the
    // miner that has another one, and a cgminer-only device refuses: exit code 1, nothing else rebooted.
    sim.clearRequests();
    const QString keyFile = writeFile(dir, QStringLiteral("key"), "ops-key");
    const CliRun keyedRun =
        runCli({QStringLiteral("command"), QStringLiteral("reboot"), QStringLiteral("--targets"), keyed,
                QStringLiteral("--api-key-file"), keyFile},
               cleanEnvironment());
    EXPECT_EQ(keyedRun.exitCode, 0) << keyedRun.out.toStdString() << keyedRun.err.toStdString();
    const auto keyedReboots =
        sim.requests({.method = QStringLiteral("POST"), .path = QStringLiteral("/api/v1/system/reboot")});
    ASSERT_EQ(keyedReboots.size(), 1);
    EXPECT_EQ(keyedReboots.first().ip, keyed);
    EXPECT_EQ(keyedReboots.first().header(QStringLiteral("x-api-key")), QStringLiteral("ops-key"));

    sim.clearRequests();
    QProcessEnvironment environment = cleanEnvironment();
    environment.insert(CliInputs::passwordVariable, QStringLiteral("s3cret"));
    const CliRun mixed =
        runCli({QStringLiteral("command"), QStringLiteral("reboot"), QStringLiteral("--targets"), keyed,
                QStringLiteral("--targets"), cgminer.first(), QStringLiteral("--targets"), firmware[3]},
               environment);
    EXPECT_EQ(mixed.exitCode, 1) << mixed.out.toStdString() << mixed.err.toStdString();
    EXPECT_EQ(sim.addressesWithRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/system/reboot")),
              QStringList{firmware[3]});
    EXPECT_TRUE(mixed.out.contains(QRegularExpression(QRegularExpression::escape(keyed) +
                                                      QStringLiteral(" +failed: could not unlock: "))))
        << mixed.out.toStdString();
    EXPECT_TRUE(
        mixed.out.contains(QRegularExpression(QRegularExpression::escape(cgminer.first()) +
                                              QStringLiteral(" +failed: Operation is not supported"))))
        << mixed.out.toStdString();
    EXPECT_TRUE(mixed.out.contains(QStringLiteral("reboot: 1 succeeded, 2 failed")))
        << mixed.out.toStdString();
    for (const CliRun& r : {run, keyedRun, mixed}) {
        EXPECT_FALSE((r.out + r.err).contains(QStringLiteral("s3cret")));
        EXPECT_FALSE((r.out + r.err).contains(QStringLiteral("ops-key")));
    }
}

TEST(CliCommand, UpdateFirmwareSendsTheHashedArchiveToEveryTargetAndNamesItsDigest) {
    SimulatorProcess::Options options;
    options.fleet = QJsonObject{{QStringLiteral("factory_password"), QStringLiteral("s3cret")},
                                {QStringLiteral("miners"),
                                 QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("firmware")},
                                                        {QStringLiteral("count"), 2}}}}};
    SimulatorProcess sim(options);
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    const QStringList firmware = sim.addresses(QStringLiteral("firmware"));
    ASSERT_EQ(firmware.size(), 2);
    QTemporaryDir dir;
    const QByteArray bytes = QByteArray(300 * 1024, 'z') + "end";
    const QString archive = writeFile(dir, QStringLiteral("s19-update.tar.gz"), bytes);
    const QString passwordFile = writeFile(dir, QStringLiteral("pw"), "s3cret\n");
    const QString digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();

    const CliRun run =
        runCli({QStringLiteral("command"), QStringLiteral("update-firmware"), QStringLiteral("--targets"),
                firmware[0], QStringLiteral("--targets"), firmware[1], QStringLiteral("--file"), archive,
                QStringLiteral("--password-file"), passwordFile},
               cleanEnvironment());
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("Archive s19-update.tar.gz, SHA-256 ") + digest))
        << run.err.toStdString();
    const auto uploads =
        sim.requests({.method = QStringLiteral("POST"), .path = QStringLiteral("/api/v1/firmware/update")});
    ASSERT_EQ(uploads.size(), 2);
    for (const SimulatedRequest& upload : uploads)
        EXPECT_EQ(upload.upload.value(QStringLiteral("parts"))
                      .toArray()[1]
                      .toObject()
                      .value(QStringLiteral("sha256")),
                  digest)
            << upload.ip.toStdString();
}

// --- usage and input ---

TEST(CliUsage, BadInputGivesAClearMessageAndExitCode2) {
    QTemporaryDir dir;
    const QString badRanges = writeFile(dir, QStringLiteral("ranges"), "127.0.0.1\n10.0.0.1-10.0.0.300\n");
    const QString emptyPassword = writeFile(dir, QStringLiteral("empty"), "\n");
    const QString missing = dir.filePath(QStringLiteral("missing"));
    const QString brokenKey = writeFile(dir, QStringLiteral("key"), "key-of-ops\r\nX-Injected: 1\n");
    const struct {
        QStringList arguments;
        QString message;
    } cases[] = {
        {{QStringLiteral("scan"), QStringLiteral("10.0.0.1-10.0.0.300")},
         QStringLiteral("Invalid range \"10.0.0.1-10.0.0.300\"")},
        {{QStringLiteral("scan"), u'@' + badRanges}, QStringLiteral("(%1, line 2)").arg(badRanges)},
        {{QStringLiteral("scan"), u'@' + missing},
         QStringLiteral("Cannot read the range file %1").arg(missing)},
        {{QStringLiteral("scan")}, QStringLiteral("No range given")},
        {{QStringLiteral("scan"), QStringLiteral("--frobnicate"), QStringLiteral("127.0.0.1")},
         QStringLiteral("Unknown option")},
        {{QStringLiteral("command"), QStringLiteral("reboot"), QStringLiteral("--targets"),
          QStringLiteral("127.0.0.1"), QStringLiteral("--password-file"), missing},
         QStringLiteral("Cannot read the password file %1").arg(missing)},
        {{QStringLiteral("command"), QStringLiteral("reboot"), QStringLiteral("--targets"),
          QStringLiteral("127.0.0.1"), QStringLiteral("--password-file"), emptyPassword},
         QStringLiteral("is empty")},
        {{QStringLiteral("command"), QStringLiteral("reboot"), QStringLiteral("--targets"),
          QStringLiteral("127.0.0.1"), QStringLiteral("--password=tulip")},
         QStringLiteral("--password is not taken on the command line")},
        {{QStringLiteral("command"), QStringLiteral("reboot"), QStringLiteral("--targets"),
          QStringLiteral("127.0.0.1"), QStringLiteral("--api-key-file"), brokenKey},
         QStringLiteral("The API key holds a control character")},
        {{QStringLiteral("command"), QStringLiteral("reboot")}, QStringLiteral("No targets given")},
        {{QStringLiteral("command"), QStringLiteral("explode"), QStringLiteral("--targets"),
          QStringLiteral("127.0.0.1")},
         QStringLiteral("Unknown action \"explode\"")},
        {{QStringLiteral("command"), QStringLiteral("update-firmware"), QStringLiteral("--targets"),
          QStringLiteral("127.0.0.1"), QStringLiteral("--file"), emptyPassword},
         QStringLiteral("Firmware file name has to match pattern")},
        {{QStringLiteral("serve"), QStringLiteral("--ranges"), QStringLiteral("127.0.0.1"),
          QStringLiteral("--metrics"), QStringLiteral("9464")},
         QStringLiteral("Invalid metrics address \"9464\"")},
        {{QStringLiteral("serve")}, QStringLiteral("No ranges given")},
        {{QStringLiteral("frobnicate")}, QStringLiteral("Unknown subcommand \"frobnicate\"")},
        {{}, QStringLiteral("No subcommand given")},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli(c.arguments, cleanEnvironment());
        const std::string label = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(run.exitCode, 2) << label;
        EXPECT_TRUE(run.err.contains(c.message)) << label << "\n" << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << label << "\n" << run.out.toStdString();
    }
}

TEST(CliUsage, EverySubcommandHasItsHelp) {
    for (const QString& subcommand :
         {QStringLiteral("scan"), QStringLiteral("command"), QStringLiteral("serve")}) {
        const CliRun run = runCli({subcommand, QStringLiteral("--help")});
        EXPECT_EQ(run.exitCode, 0) << subcommand.toStdString();
        EXPECT_TRUE(run.out.startsWith(QStringLiteral("Usage: vantorq-cli ") + subcommand + u' '))
            << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("--help"))) << run.out.toStdString();
    }
    const CliRun overview = runCli({QStringLiteral("--help")});
    EXPECT_EQ(overview.exitCode, 0);
    for (const QString& subcommand :
         {QStringLiteral("scan"), QStringLiteral("command"), QStringLiteral("serve")})
        EXPECT_TRUE(overview.out.contains(QStringLiteral("  ") + subcommand + u' '))
            << subcommand.toStdString();
}

TEST(CliInputsPools, PoolsFileKeepsNullSlotsAndRejectsBadEntries) {
    const auto pools = DeviceCommand::poolsFromJson(
        R"([{"url": "stratum+tcp://a:3333", "user": "w.1", "password": "x"}, null])",
        QStringLiteral("p.json"));
    ASSERT_EQ(pools.size(), 2);
    EXPECT_EQ(pools[0], (BaseMinerPool{QStringLiteral("stratum+tcp://a:3333"), QStringLiteral("w.1"),
                                       QStringLiteral("x")}));
    EXPECT_FALSE(pools[1].has_value());
    for (const QByteArray& bad : {QByteArray("{}"), QByteArray("[]"), QByteArray("[null, null, null, null]"),
                                  QByteArray(R"([{"url": 5}])"), QByteArray(R"([{"uri": "x"}])"),
                                  QByteArray("[1]"), QByteArray("not json")})
        EXPECT_THROW(DeviceCommand::poolsFromJson(bad, QStringLiteral("p.json")), UsageError)
            << bad.toStdString();
}

// --- serve ---

TEST(CliMetricsText, AbsentReadingsHaveNoSeriesAndLabelsAreEscaped) {
    MinerReadings odd = MinerReadings::at(QStringLiteral("127.0.0.7"));
    odd.model = QStringLiteral("Model \"X\" \\ 2\nrev");
    odd.kindName = QStringLiteral("Cgminer");
    odd.notRespondingCount = 2;
    MinerReadings full = MinerReadings::at(QStringLiteral("127.0.0.8"));
    full.kindName = QStringLiteral("Antminer");
    full.firmware = QStringLiteral("2024.1");
    full.hashrate = 100.0;
    full.hashrateMeasure = HrMeasureEnum::tHs;
    full.power = 3250;
    full.chipTemp = TempRange{71, 60};
    full.fanSpeed = QList<Fan>{{5400}, {5520}};
    full.uptime = std::chrono::seconds(3600);
    full.unlocked = true;
    const QString text = QString::fromUtf8(MetricsText::render({odd, full}, {2, 1.5, std::nullopt, 7}));

    EXPECT_TRUE(text.contains(QStringLiteral(
        R"(vantorq_miner_up{address="127.0.0.7",model="Model \"X\" \\ 2\nrev",kind="Cgminer",firmware=""} 0)")))
        << text.toStdString();
    EXPECT_EQ(
        sampleValue(text, QStringLiteral("vantorq_miner_missed_refreshes"), QStringLiteral("127.0.0.7")),
        2.0);
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_miner_hashrate_hashes_per_second"),
                          QStringLiteral("127.0.0.7")),
              std::nullopt);
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_miner_hashrate_hashes_per_second"),
                          QStringLiteral("127.0.0.8")),
              1e14);
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_miner_chip_temperature_celsius"),
                          QStringLiteral("bound=\"max\"")),
              71.0);
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_miner_fan_speed_rpm"), QStringLiteral("fan=\"2\"")),
              5520.0);
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_miner_uptime_seconds")), 3600.0);
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_miner_locked"), QStringLiteral("127.0.0.8")), 0.0);
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_scan_duration_seconds")), 1.5);
    EXPECT_FALSE(text.contains(QStringLiteral("vantorq_refresh_duration_seconds")))
        << "no refresh finished yet";
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_iterations_in_flight")), 7.0);
}

class ServeProcess {
public:
    bool start(const QStringList& arguments) {
        process_.setProcessEnvironment(cleanEnvironment());
        process_.start(cliPath(), QStringList{QStringLiteral("serve")} + arguments);
        static const QRegularExpression serving(
            QStringLiteral("Serving metrics at http://127\\.0\\.0\\.1:(\\d+)/metrics"));
        return spinUntil(
                   [&] {
                       err_ += QString::fromUtf8(process_.readAllStandardError());
                       const auto match = serving.match(err_);
                       if (match.hasMatch())
                           port_ = quint16(match.captured(1).toUInt());
                       return port_ != 0 || process_.state() == QProcess::NotRunning;
                   },
                   30'000) &&
               port_ != 0;
    }
    ~ServeProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    quint16 port() const { return port_; }
    QProcess& process() { return process_; }
    QString errors() { return err_ += QString::fromUtf8(process_.readAllStandardError()); }
    QString scrape() const {
        const SimpleHttpReply reply = simpleHttp(QStringLiteral("127.0.0.1"), port_, "GET", "/metrics");
        return reply.status == 200 ? QString::fromUtf8(reply.body) : QString();
    }

private:
    QProcess process_;
    QString err_;
    quint16 port_ = 0;
};

TEST(CliServe, MetricsPassPromtoolAndFollowTheSimulatorsMiners) {
    SimulatorProcess sim(fleetOf(6, QStringLiteral("firmware=50,cgminer=50")));
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    const QString firmware = sim.addresses(QStringLiteral("firmware")).first();
    const QString cgminer = sim.addresses(QStringLiteral("cgminer")).first();

    ServeProcess serve;
    ASSERT_TRUE(serve.start({QStringLiteral("--ranges"), sim.range(), QStringLiteral("--metrics"),
                             QStringLiteral("127.0.0.1:0")}))
        << serve.errors().toStdString();
    EXPECT_FALSE(serve.errors().contains(QStringLiteral("not a loopback address")));

    // Discovery, then a refresh.
    QString metrics;
    ASSERT_TRUE(spinUntil(
        [&] {
            metrics = serve.scrape();
            return sampleValue(metrics, QStringLiteral("vantorq_miners_known")) == 6.0 &&
                   sampleValue(metrics, QStringLiteral("vantorq_refresh_duration_seconds")).has_value();
        },
        60'000))
        << metrics.toStdString() << serve.errors().toStdString();

    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(metrics.toUtf8());
    file.close();
    QProcess promtool;
    promtool.setStandardInputFile(file.fileName());
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(promtool.waitForFinished(60'000));
    EXPECT_EQ(promtool.exitCode(), 0)
        << promtool.readAllStandardOutput().toStdString() << promtool.readAllStandardError().toStdString();
    EXPECT_TRUE(promtool.readAll().isEmpty());

    const QString firmwareLabel = QStringLiteral("address=\"%1\"").arg(firmware);
    const QString cgminerLabel = QStringLiteral("address=\"%1\"").arg(cgminer);
    EXPECT_EQ(sampleValue(metrics, QStringLiteral("vantorq_miner_up"), firmwareLabel), 1.0);
    EXPECT_GT(sampleValue(metrics, QStringLiteral("vantorq_miner_hashrate_hashes_per_second"), cgminerLabel)
                  .value_or(0),
              1e6);
    EXPECT_TRUE(
        sampleValue(metrics, QStringLiteral("vantorq_miner_fan_speed_rpm"), firmwareLabel).has_value());
    EXPECT_EQ(sampleValue(metrics, QStringLiteral("vantorq_miner_locked"), cgminerLabel), 1.0);
    EXPECT_EQ(sampleValue(metrics, QStringLiteral("vantorq_miner_locked"), firmwareLabel), 0.0);

    // The miners change: the metrics follow at the next refreshes (a refresh reads a cgminer
    // device's uptime; a firmware miner that goes silent misses refreshes).
    ASSERT_TRUE(sim.setMinerState(cgminer, {{QStringLiteral("uptime_s"), 1234}}));
    ASSERT_TRUE(sim.setFaults(firmware, {QStringLiteral("offline")}));
    ASSERT_TRUE(spinUntil(
        [&] {
            metrics = serve.scrape();
            const auto uptime =
                sampleValue(metrics, QStringLiteral("vantorq_miner_uptime_seconds"), cgminerLabel);
            return uptime >= 1234.0 && uptime < 1300.0 &&
                   sampleValue(metrics, QStringLiteral("vantorq_miner_up"), firmwareLabel) == 0.0;
        },
        30'000))
        << metrics.toStdString();
    EXPECT_GE(
        sampleValue(metrics, QStringLiteral("vantorq_miner_missed_refreshes"), firmwareLabel).value_or(0),
        1.0);
    ASSERT_TRUE(sim.setFaults(firmware, {}));

    // Anything but GET /metrics is not found.
    for (const auto& [method, path] : {std::pair{QByteArray("POST"), QByteArray("/metrics")},
                                       std::pair{QByteArray("GET"), QByteArray("/")},
                                       std::pair{QByteArray("GET"), QByteArray("/metrics/x")},
                                       std::pair{QByteArray("DELETE"), QByteArray("/metrics")}})
        EXPECT_EQ(simpleHttp(QStringLiteral("127.0.0.1"), serve.port(), method, path).status, 404)
            << method.toStdString() << " " << path.toStdString();

    // Clients that connect and never read or finish a request do not hold up the polling loop.
    std::vector<std::unique_ptr<QTcpSocket>> lingering;
    for (int i = 0; i < 20; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), serve.port());
        socket->write(i % 2 ? QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                            : QByteArray("GET /met"));
        lingering.push_back(std::move(socket));
    }
    spinUntil([] { return false; }, 500);
    sim.clearRequests();
    EXPECT_TRUE(spinUntil([&] { return !sim.requests({.ip = cgminer}).isEmpty(); }, 15'000))
        << "the miner is still refreshed";
    lingering.clear();

    // SIGTERM stops it cleanly.
    serve.process().terminate();
    ASSERT_TRUE(serve.process().waitForFinished(30'000));
    EXPECT_EQ(serve.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(serve.process().exitCode(), 0) << serve.errors().toStdString();
}

// What a client may take from the exporter: the HTTP server keeps a request's body in memory and
// writes an answer out as the client reads, so a request's size and an exchange's length are
// bounded; a client that keeps within them is served for as long as it stays.
TEST(CliServe, ClientsThatSendTooMuchOrTooSlowlyOrNeverReadAreClosed) {
    BoundedTcpServer::Limits limits;
    limits.maxRequestBytes = 4096;
    limits.exchangeMs = 1500;
    QHttpServer http;
    auto* tcp = new BoundedTcpServer(limits, &http);
    ASSERT_TRUE(tcp->listen(QHostAddress::LocalHost, 0));
    const QByteArray big(24 * 1024 * 1024, 'x');
    http.route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get,
               [] { return QHttpServerResponse(QByteArray("text/plain"), QByteArray("ok")); });
    http.route(QStringLiteral("/big"), QHttpServerRequest::Method::Get,
               [&big] { return QHttpServerResponse(QByteArray("text/plain"), big); });
    http.bind(tcp);
    const quint16 port = tcp->serverPort();
    auto connected = [port] {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket->waitForConnected(5000));
        return socket;
    };
    auto closed = [](QTcpSocket& socket, int withinMs) {
        return spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, withinMs);
    };
    const QByteArray scrape("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");

    // A scraper that keeps its connection: far more than the request bound in all, every answer.
    auto scraper = connected();
    for (int i = 0; i < 200; ++i) {
        scraper->write(scrape);
        QByteArray answer;
        ASSERT_TRUE(spinUntil([&] { return (answer += scraper->readAll()).endsWith("ok"); }, 5000))
            << "request " << i << ": " << answer.toStdString();
    }

    // A body far beyond the bound: closed before the server holds it.
    auto flooder = connected();
    flooder->write("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n");
    qint64 sent = 0;
    const QByteArray chunk(16 * 1024, 'y');
    while (flooder->state() == QAbstractSocket::ConnectedState && sent < 8 * 1024 * 1024) {
        sent += flooder->write(chunk);
        spinUntil([&] { return flooder->bytesToWrite() == 0; }, 200);
    }
    EXPECT_TRUE(closed(*flooder, 5000)) << sent << " bytes sent";
    EXPECT_LT(sent, 8 * 1024 * 1024);

    // A request trickled a byte at a time, each well within the idle limit: closed at the
    // exchange limit.
    auto trickler = connected();
    for (int i = 0; i < 40 && trickler->state() == QAbstractSocket::ConnectedState; ++i) {
        trickler->write(scrape.mid(i % 10, 1));
        spinUntil([] { return false; }, 100);
    }
    EXPECT_TRUE(closed(*trickler, 5000));

    // A large answer the client never reads: closed at the exchange limit. (The client, its
    // buffer full, no longer watches its socket, so the server's side tells.)
    ASSERT_TRUE(spinUntil([&] { return tcp->openConnections() == 1; }, 5000)) << "only the scraper";
    auto sleeper = connected();
    sleeper->setReadBufferSize(1024);
    sleeper->write("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(spinUntil([&] { return tcp->openConnections() == 2; }, 5000));
    EXPECT_TRUE(spinUntil([&] { return tcp->openConnections() == 1; }, 8000));

    // Meanwhile the well-behaved scraper is still served.
    scraper->write(scrape);
    QByteArray answer;
    EXPECT_TRUE(spinUntil([&] { return (answer += scraper->readAll()).endsWith("ok"); }, 5000));
}
