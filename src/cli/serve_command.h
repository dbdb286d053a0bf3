#pragma once

// `vantorq-cli serve`: the desktop's polling loop (a discovery over the ranges, then a refresh of
// the known miners every five seconds, a discovery every fifth iteration) with the fleet served to
// Prometheus at /metrics. Binds to loopback unless told otherwise. Newly found miners are unlocked
// only inside the ranges of --unlock-ranges (none unless given).

#include "cli/web_config.h"

#include <QHostAddress>
#include <QStringList>
#include <optional>

class FleetServices;
class MetricsEndpoint;
class QObject;

namespace ServeCommand {
inline constexpr quint16 defaultPort = 9464;

struct Options {
    QStringList ranges;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = defaultPort;
    // --web-config: TLS and basic authentication.
    WebConfig::Config web;
    // Where newly found miners are sent credentials: none unless given.
    QStringList unlockRanges;
    // The credentials they are sent; without either, the program's default unlock password.
    std::optional<QString> password;
    std::optional<QString> apiKey;
};

// The options of the arguments after "serve"; absent when help was asked for (and printed).
// Throws UsageError.
std::optional<Options> parse(const QStringList& arguments);
// "HOST:PORT" or "[IPv6]:PORT"; throws UsageError.
std::pair<QHostAddress, quint16> parseListenAddress(const QString& text);

// Starts serving and the polling loop; the endpoint, or absent (after a message) when the address
// cannot be listened on.
MetricsEndpoint* start(const Options& options, FleetServices& services);
} // namespace ServeCommand
