// The command-line program end to end: the built vantorq-cli against the fleet simulator.

#include "cli/cli_inputs.h"
#include "cli/device_command.h"
#include "cli/metrics_endpoint.h"
#include "cli/metrics_text.h"
#include "cli/password_hash.h"
#include "cli/scan_command.h"
#include "cli/serve_command.h"
#include "cli/tls_files.h"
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
// What one run of the program left behind. A caller compares exitCode with 0 (done), 1 (some
// miners failed) or 2 (bad input), so the starting value of -1 matches none of them, and a run
// that never ended normally cannot pass for a valid outcome.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
    // Standard output before decoding. The CSV test needs it to look for the three bytes of the
    // byte order mark at the very start, which the decoded text in `out` is not suited for.
    QByteArray outBytes;
};

// The path is fixed when the tests are compiled. QStringLiteral takes nothing but a string
// literal, so the build has to define VANTORQ_CLI_PATH with its quotes.
QString cliPath() {
    return QStringLiteral(VANTORQ_CLI_PATH);
}

// Runs the program to its end and collects both streams. It blocks without running this thread's
// event loop, so a server living in the test's own thread could not answer the program meanwhile;
// tests that need such a server talk to it through sockets and spinUntil instead.
CliRun runCli(const QStringList& arguments,
              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
              int timeoutMs = 120'000) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(cliPath(), arguments);
    CliRun run;
    // waitForFinished also returns false when the program could not be started at all, so a wrong
    // path ends here too, with exit code -1 and the same "timed out" text.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // The killed process is waited for so that it is gone before `process` is destroyed; a
        // QProcess destroyed while its program runs prints a warning and kills it then.
        process.waitForFinished();
        run.err = QStringLiteral("timed out");
        return run;
    }
    // After a crash QProcess::exitCode() means nothing, so -1 takes its place. Without this a
    // crashed run could look like exit code 0.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.outBytes = process.readAllStandardOutput();
    run.out = QString::fromUtf8(run.outBytes);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Writes a file for the program to read and returns its path. The QFile is closed when the
// function returns, which flushes the content, so a program started afterwards reads all of it.
// Folders on the way must exist already: opening a file for writing does not create them.
QString writeFile(QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    const QString path = dir.filePath(name);
    QFile file(path);
    // WriteOnly truncates, so the same name can be written again with shorter content, as the
    // client certificate test does with web.yml for each of its modes.
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

// `mix` gives each kind's share in percent. With a count of 3, "firmware=67,cgminer=33" yields two
// firmware miners and one cgminer device, which the tests assert before they rely on it.
SimulatorProcess::Options fleetOf(int count, const QString& mix) {
    SimulatorProcess::Options options;
    options.count = count;
    options.mix = mix;
    return options;
}

// The tests' environment without the two variables that can carry credentials. A password or API
// key set in the shell of whoever runs the tests would otherwise reach the program and upset the
// checks that no credential is sent or that an unlock fails.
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
        // Lines starting with # are the HELP and TYPE lines of the Prometheus text format. They
        // name the metric as well but carry no sample.
        if (line.startsWith(u'#') || !line.startsWith(name))
            continue;
        const QString rest = line.mid(name.size());
        // The name must end here, at its labels or at the space before the value. Looking for
        // vantorq_miner_up would otherwise stop at vantorq_miner_uptime_seconds, where the rest of
        // the line starts with "time_seconds".
        if (!rest.startsWith(u'{') && !rest.startsWith(u' '))
            continue;
        if (!labelPart.isEmpty() && !rest.contains(labelPart))
            continue;
        // The value is what follows the last space, since label values such as a model name may
        // hold spaces themselves. The first matching line wins, so a caller narrows a metric with
        // many series by `labelPart`.
        return line.section(u' ', -1).toDouble();
    }
    // No value rather than 0, so that a missing series and a reading of zero stay apart. Comparing
    // the result with a number by == is then simply false.
    return std::nullopt;
}
} // namespace

// --- scan ---

TEST(CliScan, FindsTheFleetAndPrintsItAsJsonCsvAndTable) {
    SimulatorProcess sim(fleetOf(10, QStringLiteral("firmware=60,cgminer=40")));
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    // What the simulator says it runs, by address. The scan's output is looked up in it, so the
    // order of the two lists does not matter until the separate check of the order.
    QMap<QString, QJsonObject> expected;
    for (const QJsonValue& miner : sim.miners())
        expected.insert(miner[QStringLiteral("ip")].toString(), miner.toObject());

    const CliRun json =
        runCli({QStringLiteral("scan"), QStringLiteral("--json"), sim.range()}, cleanEnvironment());
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out.toStdString();
    // array() is empty when the document holds something other than an array, so the size check
    // that follows catches a wrong top-level type as well.
    const QJsonArray miners = document.array();
    ASSERT_EQ(miners.size(), expected.size());
    QStringList ips;
    for (const QJsonValue& value : miners) {
        const QJsonObject miner = value.toObject();
        const QString ip = miner[QStringLiteral("ip")].toString();
        ips.append(ip);
        ASSERT_TRUE(expected.contains(ip)) << ip.toStdString();
        // The simulator and the program name the kinds differently: its "firmware" is the
        // program's "Antminer", and its "cgminer" is "Cgminer".
        const bool firmware = expected[ip][QStringLiteral("kind")].toString() == QLatin1String("firmware");
        EXPECT_EQ(miner[QStringLiteral("kind")].toString(),
                  firmware ? QStringLiteral("Antminer") : QStringLiteral("Cgminer"))
            << ip.toStdString();
        // A prefix is enough, because the program may show more of the model than the simulator's
        // own short name.
        EXPECT_TRUE(miner[QStringLiteral("model")].toString().startsWith(
            expected[ip][QStringLiteral("model")].toString()))
            << miner[QStringLiteral("model")].toString().toStdString();
        EXPECT_GT(miner[QStringLiteral("hashrate_hs")].toDouble(), 1e6) << ip.toStdString();
        EXPECT_GT(miner[QStringLiteral("uptime_s")].toDouble(), 0.0) << ip.toStdString();
        // A scan only looks: every miner shows locked, as it reports itself to anyone.
        EXPECT_TRUE(miner[QStringLiteral("locked")].toBool()) << ip.toStdString();
    }
    EXPECT_EQ(ips, sim.addresses()) << "in address order";
    // No password went anywhere, and no request carried a token or key.
    EXPECT_TRUE(sim.addressesWithRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/unlock")).isEmpty());
    for (const SimulatedRequest& request : sim.requests({.protocol = QStringLiteral("http")})) {
        EXPECT_TRUE(request.header(QStringLiteral("authorization")).isEmpty()) << request.path.toStdString();
        EXPECT_TRUE(request.header(QStringLiteral("x-api-key")).isEmpty()) << request.path.toStdString();
    }

    // @file: one range per line, comments and blank lines skipped; the CSV of the table export.
    QTemporaryDir dir;
    const QStringList all = sim.addresses();
    // The two ranges cover the ten addresses without overlap: the first five on one line and the
    // other five on the next but one. The heading and the blank line between them would each be an
    // invalid range if they were not skipped.
    const QString rangeFile = writeFile(
        dir, QStringLiteral("ranges.txt"),
        ("# site A\n" + all.first() + "-" + all[4] + "\n\n" + all[5] + "-" + all.last() + "\n").toUtf8());
    const CliRun csv =
        runCli({QStringLiteral("scan"), QStringLiteral("--csv"), u'@' + rangeFile}, cleanEnvironment());
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    ASSERT_TRUE(csv.outBytes.startsWith("\xEF\xBB\xBF"))
        << "UTF-8 byte order mark, as the table export writes";
    // mid(3) drops the byte order mark, which would otherwise stick to the first title. Skipping
    // empty parts removes the piece after the final line break, so ten miners give eleven lines:
    // the header and one for each miner.
    const QStringList lines =
        QString::fromUtf8(csv.outBytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), all.size() + 1);
    QStringList header;
    // The expected header is put together from the export's own titles for the first twelve
    // fields, so the command line and the table export are held to the same columns in the same
    // order.
    for (int i = 0; i < 12; ++i)
        header += MinerExport::titles(MinerField::all()[i]);
    EXPECT_EQ(lines.first().split(u','), header);
    for (int i = 1; i < lines.size(); ++i) {
        // Splitting at each comma works as long as no simulated value holds one. If one did, the
        // count of cells would no longer match the header and the next check would say so.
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
    // The count goes to standard error, which leaves standard output with the header and the ten
    // rows alone, as the row count before it has checked.
    EXPECT_TRUE(table.err.contains(QStringLiteral("10 miners found"))) << table.err.toStdString();
    EXPECT_FALSE(table.err.contains(u'\r')) << "no progress line when standard error is not a terminal";
}

// --- command ---

TEST(CliCommand, RebootReachesExactlyTheTargetsWithTheirCredentialsAndPrintsOutcomes) {
    // Six simulated miners: four firmware miners with the shared password s3cret, a fifth with the
    // password "other" and an API key, and one cgminer device. Each later run picks targets among
    // them so that what must not be reached is present too.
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
    // Relies on the simulator giving out addresses in the order of the fleet's entries: the first
    // entry takes firmware[0] to firmware[3], so the miner with its own password and key is the
    // fifth.
    const QString keyed = firmware[4];

    QTemporaryDir dir;
    // The file ends with a line break, as an editor leaves it. The unlocks succeed only if the
    // program strips it, because the miners know the password as "s3cret" without one.
    const QString passwordFile = writeFile(dir, QStringLiteral("pw"), "s3cret\n");
    const QString targetsFile =
        writeFile(dir, QStringLiteral("targets"), (firmware[1] + "-" + firmware[2] + "\n").toUtf8());

    // Three of the four miners with the shared password: one address and a range from a file.
    const CliRun run = runCli({QStringLiteral("command"), QStringLiteral("reboot"),
                               QStringLiteral("--targets"), firmware[0], QStringLiteral("--targets"),
                               u'@' + targetsFile, QStringLiteral("--password-file"), passwordFile},
                              cleanEnvironment());
    // firmware[3] shares the password and lies next to the targets but is not one of them. The
    // exact address lists that follow therefore fail if the range from the file is read one
    // address too far.
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(sim.addressesWithRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/system/reboot")),
              (QStringList{firmware[0], firmware[1], firmware[2]}));
    // The password went to the targets and nowhere else.
    EXPECT_EQ(sim.addressesWithRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/unlock")),
              (QStringList{firmware[0], firmware[1], firmware[2]}));
    for (const SimulatedRequest& request :
         sim.requests({.method = QStringLiteral("POST"), .path = QStringLiteral("/api/v1/system/reboot")})) {
        // The reboot carries a bearer token rather than the password, which is sent to the unlock
        // path alone. The unlock has to come first on each miner, and the 200 shows that the miner
        // accepted the token.
        EXPECT_TRUE(request.header(QStringLiteral("authorization")).startsWith(QStringLiteral("Bearer ")));
        EXPECT_EQ(request.status, 200) << request.ip.toStdString();
    }
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    // Three outcome lines, in address order, and the summary. simplified() folds the padding
    // between the columns into one space, so the checks do not depend on the column width.
    ASSERT_EQ(lines.size(), 4) << run.out.toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i].simplified(), firmware[i] + QStringLiteral(" ok"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("reboot: 3 succeeded, 0 failed")))
        << lines[3].toStdString();

    // The API key from a file reaches its miner; the password from the environment fails on the
    // miner that has another one, and a cgminer-only device refuses: exit code 1, nothing else rebooted.
    sim.clearRequests();
    // Written without a line break at its end, unlike the password file, so that the tests cover
    // both forms of a credential file.
    const QString keyFile = writeFile(dir, QStringLiteral("key"), "ops-key");
    const CliRun keyedRun =
        runCli({QStringLiteral("command"), QStringLiteral("reboot"), QStringLiteral("--targets"), keyed,
                QStringLiteral("--api-key-file"), keyFile},
               cleanEnvironment());
    EXPECT_EQ(keyedRun.exitCode, 0) << keyedRun.out.toStdString() << keyedRun.err.toStdString();
    const auto keyedReboots =
        sim.requests({.method = QStringLiteral("POST"), .path = QStringLiteral("/api/v1/system/reboot")});
    // One request in all: with a key the command goes straight to the one target, identified by
    // the x-api-key header.
    ASSERT_EQ(keyedReboots.size(), 1);
    EXPECT_EQ(keyedReboots.first().ip, keyed);
    EXPECT_EQ(keyedReboots.first().header(QStringLiteral("x-api-key")), QStringLiteral("ops-key"));

    sim.clearRequests();
    QProcessEnvironment environment = cleanEnvironment();
    // This run takes the password from the variable instead of a file, so the variable is put back
    // into the cleaned environment for it alone.
    environment.insert(CliInputs::passwordVariable, QStringLiteral("s3cret"));
    const CliRun mixed =
        runCli({QStringLiteral("command"), QStringLiteral("reboot"), QStringLiteral("--targets"), keyed,
                QStringLiteral("--targets"), cgminer.first(), QStringLiteral("--targets"), firmware[3]},
               environment);
    // The three targets have three different outcomes: `keyed` has another password, the cgminer
    // device cannot reboot, and firmware[3], left alone by the runs before, succeeds. One failure
    // is enough for exit code 1, while 2 stays reserved for bad input.
    EXPECT_EQ(mixed.exitCode, 1) << mixed.out.toStdString() << mixed.err.toStdString();
    EXPECT_EQ(sim.addressesWithRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/system/reboot")),
              QStringList{firmware[3]});
    // The address is escaped because its dots would match any character, and " +" takes up the
    // padding of the address column, whatever its width.
    EXPECT_TRUE(mixed.out.contains(QRegularExpression(QRegularExpression::escape(keyed) +
                                                      QStringLiteral(" +failed: could not unlock: "))))
        << mixed.out.toStdString();
    EXPECT_TRUE(
        mixed.out.contains(QRegularExpression(QRegularExpression::escape(cgminer.first()) +
                                              QStringLiteral(" +failed: Operation is not supported"))))
        << mixed.out.toStdString();
    EXPECT_TRUE(mixed.out.contains(QStringLiteral("reboot: 1 succeeded, 2 failed")))
        << mixed.out.toStdString();
    // Neither stream of the three runs may repeat a credential, and that includes the failed
    // unlock, whose message could be tempted to quote the password it tried.
    for (const CliRun& r : {run, keyedRun, mixed}) {
        EXPECT_FALSE((r.out + r.err).contains(QStringLiteral("s3cret")));
        EXPECT_FALSE((r.out + r.err).contains(QStringLiteral("ops-key")));
    }
}

// No kind takes locate yet: each miner says so, and none is sent anything, not even credentials.
// Sleep and wake reach the firmware miners as their stop and start of mining.
TEST(CliCommand, LocateIsRefusedPerMinerAndSleepAndWakeStopAndStartMining) {
    SimulatorProcess sim(fleetOf(3, QStringLiteral("firmware=67,cgminer=33")));
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    const QStringList firmware = sim.addresses(QStringLiteral("firmware"));
    const QStringList cgminer = sim.addresses(QStringLiteral("cgminer"));
    ASSERT_EQ(firmware.size(), 2);
    ASSERT_EQ(cgminer.size(), 1);

    // Run once to switch the light on and once with --off. Both must be refused in the same way,
    // and the requests are cleared in between so that the second run is judged by its own traffic.
    for (const QStringList& extra : {QStringList{}, QStringList{QStringLiteral("--off")}}) {
        sim.clearRequests();
        const CliRun locate =
            runCli(QStringList{QStringLiteral("command"), QStringLiteral("locate"), sim.range()} + extra,
                   cleanEnvironment());
        EXPECT_EQ(locate.exitCode, 1) << locate.out.toStdString() << locate.err.toStdString();
        for (const QString& ip : firmware)
            EXPECT_TRUE(locate.out.contains(
                QRegularExpression(QRegularExpression::escape(ip) +
                                   QStringLiteral(" +failed: Operation is not supported by Antminer\n"))))
                << locate.out.toStdString();
        EXPECT_TRUE(locate.out.contains(
            QRegularExpression(QRegularExpression::escape(cgminer.first()) +
                               QStringLiteral(" +failed: Operation is not supported by Cgminer\n"))))
            << locate.out.toStdString();
        // All three failures come from the program itself and still end with exit code 1, not 2:
        // the command line was valid, the miners just do not take the action.
        EXPECT_TRUE(locate.out.contains(QStringLiteral("locate: 0 succeeded, 3 failed")));
        // Only the discovery's reads went out: no unlock, no command (each a POST).
        for (const SimulatedRequest& request : sim.requests())
            EXPECT_NE(request.method, QStringLiteral("POST")) << request.path.toStdString();
    }

    // Each action with the path it must reach on a firmware miner. The expected output is built
    // from the action's name too, so another action with one path can be tested by adding a row.
    const struct {
        QString action;
        QString path;
    } mining[] = {{QStringLiteral("sleep"), QStringLiteral("/api/v1/mining/stop")},
                  {QStringLiteral("wake"), QStringLiteral("/api/v1/mining/start")}};
    for (const auto& c : mining) {
        sim.clearRequests();
        const CliRun run = runCli({QStringLiteral("command"), c.action, sim.range()}, cleanEnvironment());
        EXPECT_EQ(run.exitCode, 1) << run.out.toStdString(); // the cgminer device refuses
        // Equal to the list of firmware miners, so both of them were reached and the cgminer
        // device got no such request.
        EXPECT_EQ(sim.addressesWithRequest(QStringLiteral("POST"), c.path), firmware)
            << c.action.toStdString();
        EXPECT_TRUE(run.out.contains(c.action + QStringLiteral(": 2 succeeded, 1 failed")))
            << run.out.toStdString();
    }

    const CliRun help = runCli({QStringLiteral("command"), QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    // The line break at the end of each expected line pins the whole list of kinds. A further kind
    // that takes the action would lengthen the line and fail here, which is the sign to revise
    // this test.
    for (const QString& line :
         {QStringLiteral("  locate [--off]: none yet\n"), QStringLiteral("  sleep: Antminer\n"),
          QStringLiteral("  wake: Antminer\n"), QStringLiteral("  reboot: Antminer\n")})
        EXPECT_TRUE(help.out.contains(line)) << line.toStdString() << help.out.toStdString();
    // An option that belongs to another action is a usage error, found before any miner is
    // contacted, hence exit code 2 and no count of failures.
    const CliRun misplaced =
        runCli({QStringLiteral("command"), QStringLiteral("sleep"), QStringLiteral("--off"), sim.range()});
    EXPECT_EQ(misplaced.exitCode, 2);
    EXPECT_TRUE(misplaced.err.contains(QStringLiteral("--off belongs to locate")))
        << misplaced.err.toStdString();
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
    // 300 × 1024 + 3 = 307,203 bytes, which is no round block size. An upload that is cut short or
    // padded to a full block would hash to something else.
    const QByteArray bytes = QByteArray(300 * 1024, 'z') + "end";
    // The name counts as well as the content: update-firmware refuses a file whose name does not
    // match its pattern, as the usage test shows with a file called "empty".
    const QString archive = writeFile(dir, QStringLiteral("s19-update.tar.gz"), bytes);
    const QString passwordFile = writeFile(dir, QStringLiteral("pw"), "s3cret\n");
    // Computed here from the bytes, independently of the program. It is compared with two things:
    // the digest the program prints, and the one recorded for what each miner received.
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
    // The upload is recorded as a list of parts, and the archive is the second, at index 1.
    // Comparing digests avoids holding the archive in the simulator's record of requests.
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
    // Empty once its line break is stripped. It serves twice: as a password file without a
    // password, and as a firmware file that is refused because of its name.
    const QString emptyPassword = writeFile(dir, QStringLiteral("empty"), "\n");
    const QString missing = dir.filePath(QStringLiteral("missing"));
    const QString badWebConfig =
        writeFile(dir, QStringLiteral("web.yml"), "tls_server_config:\n  certfile: a\n");
    // The key is sent as the value of a header, and the line break in its middle would end that
    // header early. Stripping the end of the file does not remove it, so the program has to refuse
    // the key instead.
    const QString brokenKey = writeFile(dir, QStringLiteral("key"), "key-of-ops\r\nX-Injected: 1\n");
    // Each row is a command line and a piece of the message it must produce. The message is only
    // looked for inside standard error, so the usage hint or the text around it can change without
    // touching the rows.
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
        {{QStringLiteral("serve"), QStringLiteral("--ranges"), QStringLiteral("127.0.0.1"),
          QStringLiteral("--unlock-ranges"), QStringLiteral("127.0.0.1"), QStringLiteral("--api-key-file"),
          brokenKey},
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
        {{QStringLiteral("serve"), QStringLiteral("--ranges"), QStringLiteral("127.0.0.1"),
          QStringLiteral("--web-config"), missing},
         QStringLiteral("Cannot read the web config %1").arg(missing)},
        {{QStringLiteral("serve"), QStringLiteral("--ranges"), QStringLiteral("127.0.0.1"),
          QStringLiteral("--web-config"), badWebConfig},
         QStringLiteral("Web config %1, line 2: unknown key \"certfile\"").arg(badWebConfig)},
        {{QStringLiteral("frobnicate")}, QStringLiteral("Unknown subcommand \"frobnicate\"")},
        {{}, QStringLiteral("No subcommand given")},
    };
    // Each case must end with 2 and leave standard output empty, so a script that reads the output
    // never takes an error message for data. The targets in the table are loopback addresses where
    // no simulator of this test listens.
    for (const auto& c : cases) {
        const CliRun run = runCli(c.arguments, cleanEnvironment());
        const std::string label = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(run.exitCode, 2) << label;
        EXPECT_TRUE(run.err.contains(c.message)) << label << "\n" << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << label << "\n" << run.out.toStdString();
    }
}

TEST(CliUsage, RangesAreBoundedInSizeAndPublicOnesNeedTheFlag) {
    QTemporaryDir dir;
    // The comment counts as a line, which is what makes the public range the third line in the
    // expected message. The range before it is private and must pass without complaint.
    const QString publicFile = writeFile(dir, QStringLiteral("public"), "# farm\n10.0.0.0/24\n8.8.8.0/24\n");
    const QString hugeFile = writeFile(dir, QStringLiteral("huge"), "10.0.0.0-11.0.0.0\n");
    const QString tooLarge = QStringLiteral("too large to scan: the largest is 16777216 (a /8)");
    const QString outside = QStringLiteral("lies outside the private address blocks");
    const struct {
        QStringList arguments;
        QString message; // empty: accepted
    } cases[] = {
        {{QStringLiteral("scan"), QStringLiteral("0.0.0.0-255.255.255.255")}, tooLarge},
        {{QStringLiteral("scan"), QStringLiteral("--allow-public-ranges"), QStringLiteral("1.0.0.0-3.0.0.0")},
         tooLarge},
        {{QStringLiteral("scan"), u'@' + hugeFile}, QStringLiteral("(%1, line 1)").arg(hugeFile)},
        {{QStringLiteral("scan"), QStringLiteral("10.0.0.0/7")}, QStringLiteral("Network /7 is too large")},
        {{QStringLiteral("scan"), QStringLiteral("8.8.8.8")}, outside},
        {{QStringLiteral("scan"), QStringLiteral("100.63.255.255")}, outside},
        {{QStringLiteral("scan"), QStringLiteral("172.31.255.0-172.32.0.0")}, outside},
        {{QStringLiteral("scan"), u'@' + publicFile}, QStringLiteral("(%1, line 3)").arg(publicFile)},
        {{QStringLiteral("serve"), QStringLiteral("--ranges"), QStringLiteral("192.169.0.0/24")}, outside},
        {{QStringLiteral("command"), QStringLiteral("reboot"), QStringLiteral("--targets"),
          QStringLiteral("11.0.0.1")},
         outside},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli(c.arguments, cleanEnvironment());
        const std::string label = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(run.exitCode, 2) << label;
        EXPECT_TRUE(run.err.contains(c.message)) << label << "\n" << run.err.toStdString();
        // Where the range is refused for being public, the message must also name the flag that
        // permits it. The case of the range file is matched by its line number instead, so this
        // check does not cover it.
        if (c.message == outside) {
            EXPECT_TRUE(run.err.contains(QStringLiteral("--allow-public-ranges"))) << label;
        }
    }

    // With the flag the same ranges are taken (parsed only: nothing is sent off this machine).
    const auto scan = ScanCommand::parse({QStringLiteral("--allow-public-ranges"), u'@' + publicFile});
    ASSERT_TRUE(scan.has_value());
    // The entries are kept as they were written and in the order of the file, with the comment
    // left out; they are not expanded into addresses at this point.
    EXPECT_EQ(scan->ranges, (QStringList{QStringLiteral("10.0.0.0/24"), QStringLiteral("8.8.8.0/24")}));
    const auto serve = ServeCommand::parse({QStringLiteral("--ranges"), QStringLiteral("192.169.0.0/24"),
                                            QStringLiteral("--allow-public-ranges")});
    ASSERT_TRUE(serve.has_value());
    EXPECT_EQ(serve->ranges, QStringList{QStringLiteral("192.169.0.0/24")});
    const auto command =
        DeviceCommand::parse({QStringLiteral("reboot"), QStringLiteral("--targets"),
                              QStringLiteral("11.0.0.1"), QStringLiteral("--allow-public-ranges")});
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->targets, QStringList{QStringLiteral("11.0.0.1")});
    // Private and loopback ranges need no flag, up to the largest size.
    const auto privateScan =
        ScanCommand::parse({QStringLiteral("10.0.0.0-10.255.255.255"), QStringLiteral("100.64.0.0/10"),
                            QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(privateScan.has_value());
    EXPECT_EQ(privateScan->ranges.size(), 3);
}

TEST(CliUsage, EverySubcommandHasItsHelp) {
    for (const QString& subcommand :
         {QStringLiteral("scan"), QStringLiteral("command"), QStringLiteral("serve")}) {
        const CliRun run = runCli({subcommand, QStringLiteral("--help")});
        EXPECT_EQ(run.exitCode, 0) << subcommand.toStdString();
        // Help that was asked for is a normal result: it goes to standard output with exit code 0,
        // while the same program reports wrong usage on standard error with 2.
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
    // Parses the text directly, without a file or a miner. The second argument is a name and not a
    // path to open; nothing called p.json exists here.
    const auto pools = DeviceCommand::poolsFromJson(
        R"([{"url": "stratum+tcp://a:3333", "user": "w.1", "password": "x"}, null])",
        QStringLiteral("p.json"));
    ASSERT_EQ(pools.size(), 2);
    EXPECT_EQ(pools[0], (BaseMinerPool{QStringLiteral("stratum+tcp://a:3333"), QStringLiteral("w.1"),
                                       QStringLiteral("x")}));
    // A null entry stays in the list as an empty slot instead of being dropped, so the position of
    // each pool in the file remains its position on the miner.
    EXPECT_FALSE(pools[1].has_value());
    // Refused in turn: an object instead of a list, an empty list, four null slots, a url that is
    // not text, a misspelt key, an entry that is not an object, and text that is not JSON. The
    // misspelt key must throw rather than be skipped, or a pool without a url would result.
    for (const QByteArray& bad : {QByteArray("{}"), QByteArray("[]"), QByteArray("[null, null, null, null]"),
                                  QByteArray(R"([{"url": 5}])"), QByteArray(R"([{"uri": "x"}])"),
                                  QByteArray("[1]"), QByteArray("not json")})
        EXPECT_THROW(DeviceCommand::poolsFromJson(bad, QStringLiteral("p.json")), UsageError)
            << bad.toStdString();
}

// --- serve ---

TEST(CliMetricsText, AbsentReadingsHaveNoSeriesAndLabelsAreEscaped) {
    // A miner with hardly any readings, and a model holding the three characters that a label
    // value must escape: the quote, the backslash and the line break. Two missed refreshes make it
    // count as down.
    MinerReadings odd = MinerReadings::at(QStringLiteral("127.0.0.7"));
    odd.model = QStringLiteral("Model \"X\" \\ 2\nrev");
    odd.kindName = QStringLiteral("Cgminer");
    odd.notRespondingCount = 2;
    MinerReadings full = MinerReadings::at(QStringLiteral("127.0.0.8"));
    full.kindName = QStringLiteral("Antminer");
    full.firmware = QStringLiteral("2024.1");
    full.hashrate = 100.0;
    // The unit belongs to the figure: 100 TH/s is exported in hashes per second, as 100 × 10^12 =
    // 1e14, which is what the check below expects.
    full.hashrateMeasure = HrMeasureEnum::tHs;
    full.power = 3250;
    full.chipTemp = TempRange{71, 60};
    full.fanSpeed = QList<Fan>{{5400}, {5520}};
    full.uptime = std::chrono::seconds(3600);
    full.unlocked = true;
    // The last argument holds the figures for the whole run: 1.5 is the duration of the scan, the
    // empty value the duration of a refresh that has not happened, and 7 the iterations in flight.
    const QString text = QString::fromUtf8(MetricsText::render({odd, full}, {2, 1.5, std::nullopt, 7}));

    EXPECT_TRUE(text.contains(QStringLiteral(
        R"(vantorq_miner_up{address="127.0.0.7",model="Model \"X\" \\ 2\nrev",kind="Cgminer",firmware=""} 0)")))
        << text.toStdString();
    EXPECT_EQ(
        sampleValue(text, QStringLiteral("vantorq_miner_missed_refreshes"), QStringLiteral("127.0.0.7")),
        2.0);
    // A reading the miner did not give must leave no series at all. A 0 here would look like a
    // miner that had stopped hashing.
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_miner_hashrate_hashes_per_second"),
                          QStringLiteral("127.0.0.7")),
              std::nullopt);
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_miner_hashrate_hashes_per_second"),
                          QStringLiteral("127.0.0.8")),
              1e14);
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_miner_chip_temperature_celsius"),
                          QStringLiteral("bound=\"max\"")),
              71.0);
    // Fans are numbered from 1 in the labels, so the second entry of the list, 5520, is fan "2".
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_miner_fan_speed_rpm"), QStringLiteral("fan=\"2\"")),
              5520.0);
    // No label is given to tell the miners apart, and none is needed: only the second miner has an
    // uptime, so there is one series.
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_miner_uptime_seconds")), 3600.0);
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_miner_locked"), QStringLiteral("127.0.0.8")), 0.0);
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_scan_duration_seconds")), 1.5);
    EXPECT_FALSE(text.contains(QStringLiteral("vantorq_refresh_duration_seconds")))
        << "no refresh finished yet";
    EXPECT_EQ(sampleValue(text, QStringLiteral("vantorq_iterations_in_flight")), 7.0);
}

// Model and firmware are device text: a hostile device must not grow every scrape or break the
// format.
TEST(CliMetricsText, DeviceTextInLabelsIsBoundedAndWithoutControlCharacters) {
    // One short of the limit, so that the character added in each case decides. 128 characters are
    // kept whole, and from 129 on the text becomes its first 127 and an ellipsis, which is 128
    // again.
    const QString x127(127, u'x');
    // One character outside the basic plane, which takes two units in a QString. The limit counts
    // it as one: 127 letters and this character fit although they are 129 units, and a cut must
    // never fall between its two halves.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString ellipsis(QChar(0x2026));
    // Control characters go first, before the length is measured, so 200 of them ahead of "short"
    // leave "short" without an ellipsis. A line break is kept and escaped instead. Escaping comes
    // last: 300 quotes are cut to 127, each becomes two characters, and the label ends up with 255
    // including the ellipsis.
    const struct {
        QString text;
        QString label;
    } cases[] = {
        {QString(1024 * 1024, u'A'), QString(127, u'A') + ellipsis},
        {x127 + u'y', x127 + u'y'},
        {x127 + QStringLiteral("yz"), x127 + ellipsis},
        {x127 + emoji, x127 + emoji},
        {QString(126, u'x') + emoji + QStringLiteral("yz"), QString(126, u'x') + emoji + ellipsis},
        {QStringLiteral("S19\x01\x1b[1mPro\x7f") + QChar(0x85) + QStringLiteral("\tMax\r"),
         QStringLiteral("S19[1mProMax")},
        {QString(200, u'\x02') + QStringLiteral("short"), QStringLiteral("short")},
        {QStringLiteral("a\\b\"c\nd"), QStringLiteral("a\\\\b\\\"c\\nd")},
        {QString(300, u'"'), QString(127, u'"').replace(u'"', QStringLiteral("\\\"")) + ellipsis},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QString::fromUtf8(MetricsText::escapeLabelValue(c.text)), c.label)
            << c.text.left(40).toStdString();

    // A miner with a megabyte of model and firmware text adds a few kilobytes to a scrape, and
    // the exposition still passes promtool.
    MinerReadings hostile = MinerReadings::at(QStringLiteral("127.0.0.9"));
    hostile.kindName = QStringLiteral("Antminer");
    hostile.model = QString(1024 * 1024, u'M');
    // The second megabyte consists of backslashes, the worst case for the size, since each one
    // that survives the cut is doubled by the escaping.
    hostile.firmware = QStringLiteral("1.0\x1b]0;title\x07\n") + QString(1024 * 1024, u'\\');
    hostile.power = 3000;
    hostile.fanSpeed = QList<Fan>{{5000}, {5100}, {5200}, {5300}};
    const QByteArray text = MetricsText::render({hostile}, {1, std::nullopt, std::nullopt, 0});
    // The labels are repeated on each of the miner's series, so the limit on a label is multiplied
    // by the number of series. 16 KiB leaves room for that and still shows that neither megabyte
    // got through.
    EXPECT_LT(text.size(), 16 * 1024);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(text);
    // Closing flushes the text before promtool reads it. The file itself stays until the
    // QTemporaryFile is destroyed, which happens after promtool has ended.
    file.close();
    QProcess promtool;
    promtool.setStandardInputFile(file.fileName());
    // promtool reads the metrics from standard input and has to be on the PATH. Where it is
    // missing, the wait that follows returns false and the test fails instead of being skipped.
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(promtool.waitForFinished(60'000));
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAll().toStdString() << text.left(2000).toStdString();
}

// A running `vantorq-cli serve` for one test. The tests ask for port 0, so the system picks a free
// one, and the class learns it from the line the program prints on standard error. All that is
// read from standard error is kept, because reading it also removes it from the process.
class ServeProcess {
public:
    // Returns true once the program has announced its address. It returns false when the program
    // ends before that or says nothing for 30 seconds; errors() then tells why.
    bool start(const QStringList& arguments, const QProcessEnvironment& environment = cleanEnvironment()) {
        process_.setProcessEnvironment(environment);
        process_.start(cliPath(), QStringList{QStringLiteral("serve")} + arguments);
        static const QRegularExpression serving(
            QStringLiteral("Serving metrics at https?://127\\.0\\.0\\.1:(\\d+)/metrics"));
        return spinUntil(
                   [&] {
                       // Output arrives in pieces of any length, so the text is gathered and
                       // searched as a whole. A match on the newest piece alone could miss an
                       // address split between two reads.
                       err_ += QString::fromUtf8(process_.readAllStandardError());
                       const auto match = serving.match(err_);
                       if (match.hasMatch())
                           port_ = quint16(match.captured(1).toUInt());
                       // Stops waiting as soon as the program has ended, so a refused
                       // configuration fails at once and not after 30 seconds. The port check
                       // after the wait tells the two ways of stopping apart.
                       return port_ != 0 || process_.state() == QProcess::NotRunning;
                   },
                   30'000) &&
               port_ != 0;
    }
    // A test that fails halfway leaves through here with the program still running. It is killed
    // and waited for, so that it does not go on polling or hold its port during the next test.
    ~ServeProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // 0 until start() has succeeded.
    quint16 port() const { return port_; }
    QProcess& process() { return process_; }
    // Takes over what has arrived since the last call and returns the whole text so far, so checks
    // made later in a test still see the early messages.
    QString errors() { return err_ += QString::fromUtf8(process_.readAllStandardError()); }
    // The metrics text, or an empty string for any answer other than 200. sampleValue finds
    // nothing in an empty string, so the loops that poll for a value just try again.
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
    // Only the first firmware miner lies inside the ranges to unlock.
    ASSERT_TRUE(serve.start({QStringLiteral("--ranges"), sim.range(), QStringLiteral("--metrics"),
                             QStringLiteral("127.0.0.1:0"), QStringLiteral("--unlock-ranges"), firmware}))
        << serve.errors().toStdString();
    EXPECT_FALSE(serve.errors().contains(QStringLiteral("not a loopback address")));

    // Discovery, then a refresh.
    QString metrics;
    // The duration of a refresh appears only after the first one has finished, so waiting for it
    // as well as for all six miners ensures that the readings checked below have been taken. They
    // are checked on this one snapshot.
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

    // With the quotes around it the address matches as a whole, so one miner's label is not found
    // inside that of another whose address is longer.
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
    // The password went to the miner inside --unlock-ranges alone, and serve said so.
    EXPECT_EQ(sim.addressesWithRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/unlock")),
              QStringList{firmware});
    // There are three firmware miners and the first is the one inside the ranges to unlock, so the
    // last must still be locked. The assertion after this line guards against a fleet with a
    // single firmware miner, where both would be the same.
    const QString otherFirmware = sim.addresses(QStringLiteral("firmware")).last();
    ASSERT_NE(otherFirmware, firmware);
    EXPECT_EQ(sampleValue(metrics, QStringLiteral("vantorq_miner_locked"),
                          QStringLiteral("address=\"%1\"").arg(otherFirmware)),
              1.0);
    EXPECT_TRUE(serve.errors().contains(QStringLiteral("1 newly found miners: ") + firmware))
        << serve.errors().toStdString();

    // The miners change: the metrics follow at the next refreshes (a refresh reads a cgminer
    // device's uptime; a firmware miner that goes silent misses refreshes).
    ASSERT_TRUE(sim.setMinerState(cgminer, {{QStringLiteral("uptime_s"), 1234}}));
    ASSERT_TRUE(sim.setFaults(firmware, {QStringLiteral("offline")}));
    ASSERT_TRUE(spinUntil(
        [&] {
            metrics = serve.scrape();
            // An absent value compares as less than any number, so the lower bound also rules out
            // a missing series. The upper bound leaves room for the uptime to go on counting while
            // the loop polls: 1234 plus the 30 seconds of waiting is still below 1300.
            const auto uptime =
                sampleValue(metrics, QStringLiteral("vantorq_miner_uptime_seconds"), cgminerLabel);
            return uptime >= 1234.0 && uptime < 1300.0 &&
                   sampleValue(metrics, QStringLiteral("vantorq_miner_up"), firmwareLabel) == 0.0;
        },
        30'000))
        << metrics.toStdString();
    // A missing series turns into 0 here and fails the check. One missed refresh is all that is
    // asked for, since the count goes on rising as long as the miner is silent.
    EXPECT_GE(
        sampleValue(metrics, QStringLiteral("vantorq_miner_missed_refreshes"), firmwareLabel).value_or(0),
        1.0);
    // The miner answers again, so the rest of the test does not run with a device that times out.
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
        // The odd connections send a whole request and never read the answer, the even ones stop
        // in the middle of the request line. The data is queued until the connection stands and
        // goes out while the test spins below.
        socket->write(i % 2 ? QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                            : QByteArray("GET /met"));
        lingering.push_back(std::move(socket));
    }
    // A condition that is never true makes this a plain wait of half a second that still lets the
    // sockets work.
    spinUntil([] { return false; }, 500);
    // Cleared only after the connections are in place, so a request that appears afterwards proves
    // that polling goes on beside them.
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
// Newly found miners get no credentials from serve without --unlock-ranges, nor with it when the
// unlock of newly found miners is turned off in the program's settings.
TEST(CliServe, NoMinerIsSentCredentialsWithoutUnlockRangesOrWithTheQuietUnlockOff) {
    SimulatorProcess sim(fleetOf(4, QStringLiteral("firmware=100")));
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    // One way of running serve in which no miner may be unlocked. `what` labels a failure, and the
    // two flags choose the arguments and the settings file.
    struct Case {
        const char* what;
        bool withUnlockRanges;
        bool settingOff;
    };
    for (const Case c : {Case{"no --unlock-ranges", false, false}, Case{"switched off", true, true}}) {
        SCOPED_TRACE(c.what);
        sim.clearRequests();
        // The program's settings in a home of the test's own.
        QTemporaryDir home;
        if (c.settingOff) {
            // The folder has to be made first, because writeFile creates only the file. The path
            // below config is where the program looks once XDG_CONFIG_HOME points there.
            QDir().mkpath(home.filePath(QStringLiteral("config/Vantorq")));
            writeFile(home, QStringLiteral("config/Vantorq/Vantorq Toolkit.conf"),
                      "[unlock]\nquietUnlockNewMiners=false\n");
        }
        QProcessEnvironment environment = cleanEnvironment();
        // Set in both rounds, also in the one without a settings file. Otherwise the settings of
        // whoever runs the tests would decide whether an unlock is tried.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        // Declared after `home`, so it is destroyed first: the program has ended before the folder
        // with its settings is removed.
        ServeProcess serve;
        QStringList arguments{QStringLiteral("--ranges"), sim.range(), QStringLiteral("--metrics"),
                              QStringLiteral("127.0.0.1:0")};
        if (c.withUnlockRanges)
            arguments << QStringLiteral("--unlock-ranges") << sim.range();
        ASSERT_TRUE(serve.start(arguments, environment)) << serve.errors().toStdString();
        QString metrics;
        // Waits until all four miners are known and one refresh is done. An unlock of newly found
        // miners would have had its occasion by then, so its absence below says something.
        ASSERT_TRUE(spinUntil(
            [&] {
                metrics = serve.scrape();
                return sampleValue(metrics, QStringLiteral("vantorq_miners_known")) == 4.0 &&
                       sampleValue(metrics, QStringLiteral("vantorq_refresh_duration_seconds")).has_value();
            },
            60'000))
            << metrics.toStdString() << serve.errors().toStdString();
        EXPECT_TRUE(
            sim.addressesWithRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/unlock")).isEmpty());
        for (const QString& ip : sim.addresses())
            EXPECT_EQ(sampleValue(metrics, QStringLiteral("vantorq_miner_locked"),
                                  QStringLiteral("address=\"%1\"").arg(ip)),
                      1.0)
                << ip.toStdString();
        // The message must appear in the second round and must not in the first, where nothing was
        // turned off; comparing with the flag checks both.
        EXPECT_EQ(serve.errors().contains(QStringLiteral("turned off in the settings")), c.settingOff)
            << serve.errors().toStdString();
    }
}

TEST(CliServe, ClientsThatSendTooMuchOrTooSlowlyOrNeverReadAreClosed) {
    // Limits far below what a real exporter needs, so that each of them is reached within seconds.
    // The server runs in the test's own thread, which is why each wait for an answer or a closing
    // goes through spinUntil: a blocking wait would stop the server as well.
    BoundedTcpServer::Limits limits;
    limits.maxRequestBytes = 4096;
    limits.exchangeMs = 1500;
    QHttpServer http;
    // Owned by `http` as its parent, so it is not deleted here.
    auto* tcp = new BoundedTcpServer(limits, std::nullopt, &http);
    ASSERT_TRUE(tcp->listen(QHostAddress::LocalHost, 0));
    // 24 MiB is more than the sockets' buffers take up, so a client that does not read leaves the
    // server with an unfinished answer. The route captures it by reference, so it has to stay
    // alive for as long as requests to /big are handled.
    const QByteArray big(24 * 1024 * 1024, 'x');
    http.route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get,
               [] { return QHttpServerResponse(QByteArray("text/plain"), QByteArray("ok")); });
    http.route(QStringLiteral("/big"), QHttpServerRequest::Method::Get,
               [&big] { return QHttpServerResponse(QByteArray("text/plain"), big); });
    // The server is already listening at this point, as QHttpServer requires of a server it is
    // bound to.
    http.bind(tcp);
    const quint16 port = tcp->serverPort();
    // Waiting for the connection may block although the server shares the thread: the operating
    // system completes the connection, and the server accepts it when events are next handled.
    auto connected = [port] {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket->waitForConnected(5000));
        return socket;
    };
    // The client notices a closing only while its events are handled, so the state is polled while
    // spinning.
    auto closed = [](QTcpSocket& socket, int withinMs) {
        return spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, withinMs);
    };
    const QByteArray scrape("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");

    // A scraper that keeps its connection: far more than the request bound in all, every answer.
    auto scraper = connected();
    // A scrape is 34 bytes, so 200 of them make 6,800 on one connection, beyond the 4,096 allowed
    // to a request. The limit must therefore start anew with each request, and so must the 1.5
    // seconds for an exchange.
    for (int i = 0; i < 200; ++i) {
        scraper->write(scrape);
        QByteArray answer;
        // "ok" is the body of the answer, and the headers end with a blank line, so this turns
        // true only when the body has arrived. Waiting for it keeps each answer apart from the
        // next.
        ASSERT_TRUE(spinUntil([&] { return (answer += scraper->readAll()).endsWith("ok"); }, 5000))
            << "request " << i << ": " << answer.toStdString();
    }

    // A body far beyond the bound: closed before the server holds it.
    auto flooder = connected();
    flooder->write("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n");
    qint64 sent = 0;
    const QByteArray chunk(16 * 1024, 'y');
    // Sends 16 KiB at a time and lets each piece leave before the next, so the server has the
    // chance to close in between. The 8 MiB end the loop should the server go on reading, and the
    // check after it fails then.
    while (flooder->state() == QAbstractSocket::ConnectedState && sent < 8 * 1024 * 1024) {
        sent += flooder->write(chunk);
        spinUntil([&] { return flooder->bytesToWrite() == 0; }, 200);
    }
    EXPECT_TRUE(closed(*flooder, 5000)) << sent << " bytes sent";
    EXPECT_LT(sent, 8 * 1024 * 1024);

    // A request trickled a byte at a time, each well within the idle limit: closed at the
    // exchange limit.
    auto trickler = connected();
    // Forty steps of 100 ms are 4 seconds, well past the limit of 1.5. The bytes repeat the first
    // ten of the request, "GET /metri", so the head never comes to an end.
    for (int i = 0; i < 40 && trickler->state() == QAbstractSocket::ConnectedState; ++i) {
        trickler->write(scrape.mid(i % 10, 1));
        spinUntil([] { return false; }, 100);
    }
    EXPECT_TRUE(closed(*trickler, 5000));

    // A large answer the client never reads: closed at the exchange limit. (The client, its
    // buffer full, no longer watches its socket, so the server's side tells.)
    ASSERT_TRUE(spinUntil([&] { return tcp->openConnections() == 1; }, 5000)) << "only the scraper";
    auto sleeper = connected();
    // With a small read buffer the client's socket stops taking data once 1,024 bytes wait to be
    // read. The system's buffers then fill up and the server can write no further.
    sleeper->setReadBufferSize(1024);
    sleeper->write("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    // The second connection has to be counted first. Otherwise the wait for a count of one could
    // be met before the sleeper was even accepted.
    ASSERT_TRUE(spinUntil([&] { return tcp->openConnections() == 2; }, 5000));
    EXPECT_TRUE(spinUntil([&] { return tcp->openConnections() == 1; }, 8000));

    // Meanwhile the well-behaved scraper is still served.
    scraper->write(scrape);
    QByteArray answer;
    EXPECT_TRUE(spinUntil([&] { return (answer += scraper->readAll()).endsWith("ok"); }, 5000));
}

namespace {
// A client of the test's server from `client` (another loopback address stands for another host).
std::unique_ptr<QTcpSocket> connectedFrom(const QString& client, quint16 port) {
    // Binding before connecting fixes the address the server sees, and the server counts its
    // connections by that address. The checks here are EXPECT because ASSERT can only be used in a
    // function that returns nothing; the socket is returned even when one of them fails.
    auto socket = std::make_unique<QTcpSocket>();
    EXPECT_TRUE(socket->bind(QHostAddress(client)));
    socket->connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket->waitForConnected(5000));
    return socket;
}

// Sends one request on a connection that is already open and waits for its answer. It can be
// called again on the same socket, which is how the tests show that a kept-alive connection is
// still usable.
bool servedOn(QTcpSocket& socket) {
    socket.write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray answer;
    return spinUntil([&] { return (answer += socket.readAll()).endsWith("ok"); }, 5000);
}

bool closedWithin(QTcpSocket& socket, int ms) {
    return spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, ms);
}

// Counts from the clients' side, which lags behind the server until events have been handled. That
// is why the tests spin on this count before they compare the server's own.
int stillConnected(const std::vector<std::unique_ptr<QTcpSocket>>& sockets) {
    return int(std::count_if(sockets.begin(), sockets.end(), [](const auto& socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    }));
}
} // namespace

// Connections left open, from one host or many, never keep another client's scrape out: one host
// holds a few places, a connection must bring its request head soon and small, and a kept-alive
// connection between requests gives its place to a new one.
TEST(CliServe, IdleAndSlowConnectionsNeverLockAScraperOut) {
    // Eight places in all, three for one client address, and 700 ms and 1,024 bytes for a request
    // head. The numbers of connections below are worked out from these four values and have to
    // change with them.
    BoundedTcpServer::Limits limits;
    limits.maxConnections = 8;
    limits.maxPerClient = 3;
    limits.headMs = 700;
    limits.maxHeadBytes = 1024;
    QHttpServer http;
    auto* tcp = new BoundedTcpServer(limits, std::nullopt, &http);
    ASSERT_TRUE(tcp->listen(QHostAddress::LocalHost, 0));
    http.route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get,
               [] { return QHttpServerResponse(QByteArray("text/plain"), QByteArray("ok")); });
    http.bind(tcp);
    const quint16 port = tcp->serverPort();

    // Ten silent connections from one host: three are kept, for as long as a head may take.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 10; ++i)
        silent.push_back(connectedFrom(QStringLiteral("127.0.0.2"), port));
    EXPECT_TRUE(spinUntil([&] { return stillConnected(silent) == 3; }, 5000)) << stillConnected(silent);
    EXPECT_EQ(tcp->openConnections(), 3);
    // Meanwhile another host scrapes.
    auto first = connectedFrom(QStringLiteral("127.0.0.3"), port);
    EXPECT_TRUE(servedOn(*first));
    // The silent ones are closed at the head limit; the scraper's kept-alive connection, waiting
    // longer than that between requests, is not.
    EXPECT_TRUE(spinUntil([&] { return stillConnected(silent) == 0; }, 5000));
    // Twice the head limit without a request. The limit must not run while a kept-alive connection
    // waits between two requests, or a scraper would lose its connection between scrapes.
    spinUntil([] { return false; }, 2 * limits.headMs);
    ASSERT_EQ(first->state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(servedOn(*first));

    // Every place taken by kept-alive connections of other hosts: a new scraper takes the place of
    // the oldest, and one host past its share takes the place of its own oldest.
    std::vector<std::unique_ptr<QTcpSocket>> kept;
    for (int i = 0; i < 7; ++i) {
        kept.push_back(connectedFrom(QStringLiteral("127.0.0.%1").arg(4 + i % 3), port));
        EXPECT_TRUE(servedOn(*kept.back())) << i;
    }
    EXPECT_EQ(tcp->openConnections(), 8);
    // A host with no connection yet meets a full server. `first` is the oldest and is waiting
    // between requests, so it has to go and all seven in `kept` stay.
    auto newcomer = connectedFrom(QStringLiteral("127.0.0.9"), port);
    EXPECT_TRUE(servedOn(*newcomer));
    EXPECT_TRUE(closedWithin(*first, 5000)) << "the oldest kept-alive connection gave way";
    auto again = connectedFrom(QStringLiteral("127.0.0.4"), port);
    EXPECT_TRUE(servedOn(*again));
    EXPECT_TRUE(closedWithin(*kept[0], 5000)) << "its host's oldest gave way";
    EXPECT_EQ(stillConnected(kept), 6);
    EXPECT_LE(tcp->openConnections(), limits.maxConnections);
    kept.clear();
    newcomer.reset();
    again.reset();
    // Starts the next part with an empty server, so that the closings seen below come from the
    // limits on the head and not from a lack of places.
    ASSERT_TRUE(spinUntil([&] { return tcp->openConnections() == 0; }, 5000));

    // A head trickled in, each line well within every other limit: closed at the head limit.
    auto trickler = connectedFrom(QStringLiteral("127.0.0.2"), port);
    trickler->write("GET /metrics HTTP/1.1\r\n");
    int lines = 0;
    // A hundred lines at 50 ms each would take 5 seconds. Within the 700 ms about 14 lines of 13
    // bytes go out, some 200 bytes with the request line, so it is the time that ends the
    // connection and not the 1,024 bytes.
    while (trickler->state() == QAbstractSocket::ConnectedState && lines < 100) {
        trickler->write("X-Slow: yes\r\n");
        ++lines;
        spinUntil([] { return false; }, 50);
    }
    EXPECT_LT(lines, 100) << "still open after 5 s";
    // A head past its bound is closed unanswered; one just within is served.
    auto large = connectedFrom(QStringLiteral("127.0.0.2"), port);
    // 23 bytes of request line, 7 of header name, 1,100 of value and 4 of line breaks: 1,134, past
    // the 1,024 allowed.
    large->write("GET /metrics HTTP/1.1\r\nX-Big: " + QByteArray(1100, 'b') + "\r\n\r\n");
    EXPECT_TRUE(closedWithin(*large, 5000));
    EXPECT_FALSE(large->readAll().contains("ok"));
    auto fits = connectedFrom(QStringLiteral("127.0.0.2"), port);
    // 932 bytes with the head left open. The 34 bytes that servedOn sends complete it, which makes
    // 966, still below 1,024.
    fits->write("GET /metrics HTTP/1.1\r\nX-Big: " + QByteArray(900, 'b') + "\r\n");
    EXPECT_TRUE(servedOn(*fits));
}

namespace {
// What curl received. Status, headers and body are kept apart so that a check of the body cannot
// be met by text in a header.
struct CurlReply {
    int status = 0; // 0: no HTTP answer (curl's 000)
    QByteArray headers;
    QByteArray body;
    QString error;
};

// Runs curl as a client independent of Qt. Headers and body go to files, so standard output holds
// the status code alone. It blocks this thread and therefore suits a server in a process of its
// own, as ServeProcess runs it.
CurlReply curl(const QStringList& arguments) {
    QTemporaryDir dir;
    QProcess process;
    process.start(QStringLiteral("curl"),
                  QStringList{QStringLiteral("-sS"), QStringLiteral("-m"), QStringLiteral("20"),
                              QStringLiteral("-D"), dir.filePath(QStringLiteral("head")),
                              QStringLiteral("-o"), dir.filePath(QStringLiteral("body")),
                              QStringLiteral("-w"), QStringLiteral("%{http_code}")} +
                      arguments);
    CurlReply reply;
    // curl gives up by itself after 20 seconds, so this longer wait ends only when curl hangs or
    // cannot be started.
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
        reply.error = QStringLiteral("curl timed out");
        return reply;
    }
    // curl prints 000 when no HTTP answer came, for instance after a failed TLS handshake, and
    // toInt makes that 0. Empty output gives 0 as well.
    reply.status = process.readAllStandardOutput().trimmed().toInt();
    reply.error = QString::fromUtf8(process.readAllStandardError());
    QFile head(dir.filePath(QStringLiteral("head")));
    // Without an answer there may be no such file. The field then stays empty, which is no error
    // of its own.
    if (head.open(QIODevice::ReadOnly))
        reply.headers = head.readAll();
    QFile body(dir.filePath(QStringLiteral("body")));
    if (body.open(QIODevice::ReadOnly))
        reply.body = body.readAll();
    return reply;
}
} // namespace

// The exporters' web configuration: TLS, and users whose bcrypt hashes are made here.
TEST(CliServe, WebConfigServesOverTlsToTheRightPasswordOnly) {
    ASSERT_TRUE(PasswordHash::available());
    TlsFiles files;
    ASSERT_TRUE(files.make()) << files.error.toStdString();
    QTemporaryDir dir;
    // Only the hash gets into the configuration. The password has a space in it, so a server that
    // cut it at the space would refuse the right one.
    const QByteArray hash = PasswordHash::bcrypt("s3cret pass", 6).value();
    // The certificate and key are given by their full paths, because this configuration lies in
    // another folder than they do. The next test covers names relative to the configuration.
    const QString config = writeFile(dir, QStringLiteral("web.yml"),
                                     "tls_server_config:\n"
                                     "  cert_file: " +
                                         files.path(QStringLiteral("server.crt")).toUtf8() +
                                         "\n"
                                         "  key_file: " +
                                         files.path(QStringLiteral("server.key")).toUtf8() +
                                         "\n"
                                         "basic_auth_users:\n"
                                         "  prometheus: " +
                                         hash + "\n");
    ServeProcess serve;
    ASSERT_TRUE(
        serve.start({QStringLiteral("--ranges"), QStringLiteral("127.0.0.250"), QStringLiteral("--metrics"),
                     QStringLiteral("127.0.0.1:0"), QStringLiteral("--web-config"), config}))
        << serve.errors().toStdString();
    EXPECT_TRUE(serve.errors().contains(QStringLiteral("https://127.0.0.1:")));
    const QString url = QStringLiteral("https://127.0.0.1:%1/metrics").arg(serve.port());
    // Tells curl to accept the certificate made for this test. Without it curl would end the
    // connection itself, and a status of 0 would say nothing about the server.
    const QStringList trusted{QStringLiteral("--cacert"), files.path(QStringLiteral("server.crt"))};
    // Four bcrypt checks here, within the second's budget.
    const struct {
        QStringList arguments;
        int status;
    } cases[] = {
        {trusted + QStringList{QStringLiteral("-u"), QStringLiteral("prometheus:s3cret pass"), url}, 200},
        {trusted + QStringList{QStringLiteral("-u"), QStringLiteral("prometheus:s3cret pas"), url}, 401},
        {trusted + QStringList{QStringLiteral("-u"), QStringLiteral("prometheus:"), url}, 401},
        {trusted + QStringList{QStringLiteral("-u"), QStringLiteral("grafana:s3cret pass"), url}, 401},
        {trusted + QStringList{url}, 401},
        {trusted + QStringList{QStringLiteral("-H"), QStringLiteral("Authorization: Basic !!!"), url}, 401},
        // A client without TLS gets no answer at all.
        {{QStringLiteral("-u"), QStringLiteral("prometheus:s3cret pass"),
          QStringLiteral("http://127.0.0.1:%1/metrics").arg(serve.port())},
         0},
    };
    for (const auto& c : cases) {
        const CurlReply reply = curl(c.arguments);
        const std::string label = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(reply.status, c.status) << label << "\n" << reply.error.toStdString();
        if (c.status == 200) {
            // A 200 alone could come from an empty page, so the body must hold a metric.
            EXPECT_TRUE(reply.body.contains("vantorq_miners_known")) << reply.body.toStdString();
        }
        if (c.status == 401) {
            // A client learns from this header that it has to send a name and password. The check
            // after it makes sure that the refusal carries no metrics.
            EXPECT_TRUE(reply.headers.contains("WWW-Authenticate: Basic"))
                << label << reply.headers.toStdString();
            EXPECT_FALSE(reply.body.contains("vantorq_")) << label;
        }
    }

    // A flood of wrong passwords gets past the second's budget of bcrypt checks: told to come back
    // later, while the password that passed before is still taken at once.
    spinUntil([] { return false; }, 1100);
    // One curl with the address twelve times over, instead of twelve runs of it, so that the
    // requests follow each other quickly enough to use up the checks allowed in one second.
    QProcess flood;
    // The bodies go to standard output here too. The line break on either side of the code puts it
    // on a line of its own, which the count below compares as a whole.
    QStringList floodArguments =
        trusted + QStringList{QStringLiteral("-s"), QStringLiteral("-w"), QStringLiteral("\n%{http_code}\n"),
                              QStringLiteral("-u"), QStringLiteral("prometheus:guess")};
    for (int i = 0; i < 12; ++i)
        floodArguments << url;
    flood.start(QStringLiteral("curl"), floodArguments);
    ASSERT_TRUE(flood.waitForFinished(60'000));
    const QList<QByteArray> lines = flood.readAllStandardOutput().split('\n');
    // (Four checks a second: more than four 401s only where the flood spans two seconds.)
    EXPECT_EQ(lines.count("401") + lines.count("429"), 12) << lines.join(' ').toStdString();
    // Four wrong passwords are checked in the first second. A flood that reaches into a second one
    // gets at most eight checked, which still leaves four of the twelve to be told to wait.
    EXPECT_GE(lines.count("401"), 4) << lines.join(' ').toStdString();
    EXPECT_GE(lines.count("429"), 4) << lines.join(' ').toStdString();
    EXPECT_EQ(curl(trusted + QStringList{QStringLiteral("-u"), QStringLiteral("prometheus:s3cret pass"), url})
                  .status,
              200);

    // Sixteen connections from one host that never begin TLS: another host still scrapes.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Plain TCP connections that send nothing, so the server is left waiting for the start of the
    // TLS handshake on each of them.
    for (int i = 0; i < 16; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, serve.port());
        ASSERT_TRUE(idle.back()->waitForConnected(5000));
    }
    spinUntil([] { return false; }, 300);
    const CurlReply other =
        curl(trusted + QStringList{QStringLiteral("--interface"), QStringLiteral("127.0.0.2"),
                                   QStringLiteral("-u"), QStringLiteral("prometheus:s3cret pass"), url});
    EXPECT_EQ(other.status, 200) << other.error.toStdString();
    idle.clear();

    serve.process().terminate();
    ASSERT_TRUE(serve.process().waitForFinished(30'000));
    EXPECT_EQ(serve.process().exitCode(), 0) << serve.errors().toStdString();
    // Checked after the program has ended, so the text covers its whole run, with the accepted
    // scrapes, the refusals and the shutdown.
    EXPECT_FALSE(serve.errors().contains(QStringLiteral("s3cret")));
}

TEST(CliServe, ClientCertificatesAreAskedForAndCheckedAsConfigured) {
    TlsFiles files;
    ASSERT_TRUE(files.make()) << files.error.toStdString();
    const QStringList trusted{QStringLiteral("--cacert"), files.path(QStringLiteral("server.crt"))};
    // `signedByCa` is signed by the authority that the configuration names as client_ca_file, and
    // `stranger` is not. The modes differ in whether a certificate is needed and whether its
    // signature counts.
    const QStringList signedByCa{QStringLiteral("--cert"), files.path(QStringLiteral("client.crt")),
                                 QStringLiteral("--key"), files.path(QStringLiteral("client.key"))};
    const QStringList stranger{QStringLiteral("--cert"), files.path(QStringLiteral("stranger.crt")),
                               QStringLiteral("--key"), files.path(QStringLiteral("stranger.key"))};
    // One row for each mode. Requiring any certificate refuses a client without one but takes the
    // stranger's, while verifying one if given does the reverse. Requesting one turns nobody away.
    const struct {
        const char* mode;
        // Whether a scrape is answered: with the CA's client certificate, with none, with another.
        bool signedClient, noCertificate, strangerClient;
    } cases[] = {
        {"RequireAndVerifyClientCert", true, false, false},
        {"VerifyClientCertIfGiven", true, true, false},
        {"RequireAnyClientCert", true, false, true},
        {"RequestClientCert", true, true, true},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        const QString config = writeFile(dir, QStringLiteral("web.yml"),
                                         "tls_server_config:\n"
                                         "  cert_file: server.crt\n"
                                         "  key_file: server.key\n"
                                         "  client_ca_file: ca.crt\n"
                                         "  client_auth_type: " +
                                             QByteArray(c.mode) + "\n");
        // Relative names are taken from the configuration's folder.
        QFile::remove(files.path(QStringLiteral("web.yml")));
        // QFile::copy does not overwrite, so the copy of the round before has to be removed first.
        // In the first round there is none, which is why the result of the removal is not checked.
        ASSERT_TRUE(QFile::copy(config, files.path(QStringLiteral("web.yml"))));
        // A new program for each mode, since the configuration is passed when it starts. The
        // destructor ends it before the next round.
        ServeProcess serve;
        ASSERT_TRUE(serve.start({QStringLiteral("--ranges"), QStringLiteral("127.0.0.250"),
                                 QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0"),
                                 QStringLiteral("--web-config"), files.path(QStringLiteral("web.yml"))}))
            << c.mode << serve.errors().toStdString();
        const QString url = QStringLiteral("https://127.0.0.1:%1/metrics").arg(serve.port());
        // No users are configured, so the certificate alone decides. A refusal happens in the TLS
        // layer and gives no HTTP answer, hence 0 and not a 401 or 403.
        EXPECT_EQ(curl(trusted + signedByCa + QStringList{url}).status, c.signedClient ? 200 : 0) << c.mode;
        EXPECT_EQ(curl(trusted + QStringList{url}).status, c.noCertificate ? 200 : 0) << c.mode;
        EXPECT_EQ(curl(trusted + stranger + QStringList{url}).status, c.strangerClient ? 200 : 0) << c.mode;
    }
}
