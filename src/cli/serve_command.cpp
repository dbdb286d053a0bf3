#include "cli/serve_command.h"

#include "app/fleet_services.h"
#include "cli/cli_inputs.h"
#include "cli/cli_output.h"
#include "cli/cli_parsing.h"
#include "cli/metrics_endpoint.h"
#include "core/storage/ip_range_info.h"
#include "core/work/fleet.h"
#include "core/work/task_queue.h"

namespace {
QString hostText(const QHostAddress& address) {
    return address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']'
                                                               : address.toString();
}

// Newly found miners get credentials only inside --unlock-ranges, and each quiet unlock is told.
void limitQuietUnlock(const ServeCommand::Options& options, TaskQueue& queue) {
    UnlockGrant grant;
    grant.credentials.password = options.password;
    grant.credentials.apiKey = options.apiKey;
    if (grant.credentials.isEmpty())
        grant.credentials.password = queue.password();
    grant.ranges = UnlockGrant::rangesOf(options.unlockRanges);
    queue.setRememberedGrant(std::move(grant));
    if (!options.unlockRanges.isEmpty() && !queue.quietUnlock())
        CliOutput::message(
            QStringLiteral("Note: the unlock of newly found miners is turned off in the settings; "
                           "--unlock-ranges sends nothing."));
    QObject::connect(&queue, &TaskQueue::newMinersUnlocked, &queue, [](const QStringList& addresses) {
        CliOutput::message(QStringLiteral("Sent the unlock credentials to %1 newly found miners: %2")
                               .arg(addresses.size())
                               .arg(addresses.join(QStringLiteral(", "))));
    });
}
} // namespace

namespace ServeCommand {
std::pair<QHostAddress, quint16> parseListenAddress(const QString& text) {
    const auto bad = [&] {
        return UsageError(QStringLiteral("Invalid metrics address \"%1\": expected HOST:PORT, for example "
                                         "127.0.0.1:%2 or [::1]:%2")
                              .arg(text)
                              .arg(defaultPort));
    };
    // The last colon separates the port, since an IPv6 host has colons of its own: [::1]:9000
    // splits into [::1] and 9000. Text without a colon, or with nothing before it, is rejected
    // below.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        throw bad();
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    // Checked before narrowing to 16 bits, where 65536 would wrap to 0. An empty or negative port
    // fails the conversion, while 0 is accepted and lets the system choose.
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535)
        throw bad();
    QHostAddress address;
    // The only name understood, and it means the IPv4 loopback address. No lookup is made, so any
    // other host name is rejected.
    if (host == QLatin1String("localhost"))
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host))
        throw bad();
    return {address, quint16(port)};
}

std::optional<Options> parse(const QStringList& arguments) {
    QCommandLineParser parser;
    const BoundedTcpServer::Limits limits;
    parser.setApplicationDescription(
        QStringLiteral(
            "Keeps the miners of the ranges refreshed, as the desktop program does, and serves them to "
            "Prometheus at http://HOST:PORT/metrics (https with --web-config's TLS) until it is stopped "
            "(SIGTERM or Ctrl+C). At most %1 connections, %2 from one client address; a request head must "
            "arrive within %3 s and %4 KiB. Newly found miners inside --unlock-ranges are unlocked (with the "
            "credentials of a file or the environment, %5 or %6, else the program's default unlock "
            "password) and each such unlock is printed; without --unlock-ranges no miner is sent any "
            "credentials.")
            .arg(limits.maxConnections)
            .arg(limits.maxPerClient)
            .arg(limits.headMs / 1000)
            .arg(limits.maxHeadBytes / 1024)
            .arg(CliInputs::passwordVariable, CliInputs::apiKeyVariable));
    const QCommandLineOption ranges(
        QStringLiteral("ranges"),
        QStringLiteral("A range to watch or @FILE (repeatable; further ranges may "
                       "follow as arguments)."),
        QStringLiteral("range"));
    const QCommandLineOption metrics(
        QStringLiteral("metrics"),
        QStringLiteral("Listen on <host:port> (default 127.0.0.1:%1; other addresses make the metrics "
                       "reachable from other machines).")
            .arg(defaultPort),
        QStringLiteral("host:port"), QStringLiteral("127.0.0.1:%1").arg(defaultPort));
    const QCommandLineOption webConfig(
        QStringLiteral("web-config"),
        QStringLiteral("The exporters' web configuration <file> (YAML): TLS (tls_server_config: cert_file, "
                       "key_file, client_ca_file, client_auth_type, min_version) and basic authentication "
                       "(basic_auth_users: name: bcrypt hash)."),
        QStringLiteral("file"));
    const QCommandLineOption allowPublic = CliInputs::allowPublicRangesOption();
    const QCommandLineOption unlockRanges(
        QStringLiteral("unlock-ranges"),
        QStringLiteral("Unlock the miners found inside this range or @FILE (repeatable); none unless given."),
        QStringLiteral("range"));
    const CliInputs::CredentialOptions credentials;
    parser.addOptions(
        {ranges, metrics, allowPublic, unlockRanges, credentials.passwordFile, credentials.apiKeyFile});
    parser.addOption(webConfig);
    if (!CliParsing::parse(parser, QStringLiteral("serve"),
                           QStringLiteral("--ranges RANGE|@FILE [RANGE…] [--metrics HOST:PORT] "
                                          "[--web-config FILE] [--unlock-ranges RANGE|@FILE…]"),
                           arguments))
        return std::nullopt;
    Options options;
    const QStringList texts = parser.values(ranges) + parser.positionalArguments();
    if (texts.isEmpty())
        throw UsageError(QStringLiteral("No ranges given: --ranges RANGE or --ranges @FILE"));
    options.ranges = CliInputs::rangeTexts(texts, parser.isSet(allowPublic));
    std::tie(options.address, options.port) = parseListenAddress(parser.value(metrics));
    if (parser.isSet(webConfig))
        options.web = WebConfig::load(parser.value(webConfig));
    if (parser.isSet(unlockRanges))
        options.unlockRanges = CliInputs::rangeTexts(parser.values(unlockRanges), parser.isSet(allowPublic));
    CliInputs::Credentials taken = CliInputs::credentials(parser, credentials);
    options.password = std::move(taken.password);
    options.apiKey = std::move(taken.apiKey);
    return options;
}

MetricsEndpoint* start(const Options& options, FleetServices& services) {
    auto* endpoint = new MetricsEndpoint(*services.fleet(), *services.taskQueue(), options.web, &services);
    if (const auto error = endpoint->listen(options.address, options.port)) {
        CliOutput::message(QStringLiteral("Cannot listen on %1:%2: %3")
                               .arg(hostText(options.address))
                               .arg(options.port)
                               .arg(*error));
        delete endpoint;
        return nullptr;
    }
    CliOutput::message(
        QStringLiteral("Serving metrics at %1://%2:%3/metrics%4")
            .arg(options.web.tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(hostText(options.address))
            .arg(endpoint->port())
            .arg(options.web.users.isEmpty() ? QString() : QStringLiteral(" (basic authentication)")));
    if (!options.web.users.isEmpty() && !options.web.tls)
        CliOutput::message(QStringLiteral("Note: without tls_server_config the passwords of basic "
                                          "authentication cross the network readable."));
    if (!options.address.isLoopback() && options.web.users.isEmpty())
        CliOutput::message(
            QStringLiteral("Note: %1 is not a loopback address; other machines that reach it can "
                           "read the metrics (addresses, models and readings of the miners); "
                           "--web-config adds TLS and passwords.")
                .arg(hostText(options.address)));

    limitQuietUnlock(options, *services.taskQueue());
    Fleet& fleet = *services.fleet();
    // As the desktop starts: the loop first, then the ranges, whose arrival scans with a cleared cache.
    fleet.startPeriodicalUpdates();
    IpRangeMap map;
    for (const QString& range : options.ranges)
        map.insert(range, IpRangeInfo::create(true, QString()));
    fleet.setIpRanges(map);
    return endpoint;
}
} // namespace ServeCommand
