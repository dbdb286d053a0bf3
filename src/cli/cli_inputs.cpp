#include "cli/cli_inputs.h"

#include "cli/cli_output.h"

#include "core/configure/credential_validation.h"
#include "core/net/miner_ip.h"
#include "core/util/app_exception.h"
#include "core/util/platform.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

namespace CliInputs {
QString readTextFile(const QString& path, const QString& what) {
    QFile file(path);
    if (QFileInfo(path).isDir())
        throw UsageError(QStringLiteral("Cannot read the %1 %2: it is a folder").arg(what, path));
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError(QStringLiteral("Cannot read the %1 %2: %3").arg(what, path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before a failure, so without this test a broken read would
    // pass for a short or empty file.
    if (file.error() != QFileDevice::NoError)
        throw UsageError(QStringLiteral("Cannot read the %1 %2: %3").arg(what, path, file.errorString()));
    return QString::fromUtf8(bytes);
}

namespace {
const QString allowPublicRangesName = QStringLiteral("allow-public-ranges");

void checkRange(const QString& text, const QString& origin, bool allowPublic) {
    try {
        parseRangeIpAddress(text).sequence();
    } catch (...) {
        throw UsageError(QStringLiteral("Invalid range \"%1\"%2: %3")
                             .arg(text, origin, errorText(std::current_exception())));
    }
    if (!allowPublic && isPublicRange(text))
        throw UsageError(QStringLiteral("Range \"%1\"%2 lies outside the private address blocks (%3): "
                                        "give --%4 to scan it")
                             .arg(text, origin, privateBlocksText(), allowPublicRangesName));
}
} // namespace

QCommandLineOption allowPublicRangesOption() {
    return QCommandLineOption(
        allowPublicRangesName,
        QStringLiteral("Also scan ranges outside the private address blocks (%1).").arg(privateBlocksText()));
}

Credentials credentials(const QCommandLineParser& parser, const CredentialOptions& options) {
    const auto file = [&parser](const QCommandLineOption& option) {
        return parser.isSet(option) ? std::optional(parser.value(option)) : std::nullopt;
    };
    Credentials taken;
    taken.password = secret(file(options.passwordFile), passwordVariable, QStringLiteral("password"));
    taken.apiKey = secret(file(options.apiKeyFile), apiKeyVariable, QStringLiteral("API key"));
    if (taken.apiKey) {
        if (const auto error = apiKeyControlCharacterError(*taken.apiKey))
            throw UsageError(*error);
    }
    return taken;
}

QStringList rangeTexts(const QStringList& arguments, bool allowPublic) {
    QStringList texts;
    for (const QString& argument : arguments) {
        if (!argument.startsWith(u'@')) {
            checkRange(argument, QString(), allowPublic);
            texts.append(argument);
            continue;
        }
        const QString path = argument.mid(1);
        const QStringList lines = readTextFile(path, QStringLiteral("range file")).split(u'\n');
        for (int i = 0; i < lines.size(); ++i) {
            const QString line = lines[i].trimmed();
            if (line.isEmpty() || line.startsWith(u'#'))
                continue;
            checkRange(line, QStringLiteral(" (%1, line %2)").arg(path).arg(i + 1), allowPublic);
            texts.append(line);
        }
    }
    if (texts.isEmpty())
        throw UsageError(QStringLiteral("No range given"));
    return texts;
}

QString readSecretFile(const QString& path, const QString& what,
                       const std::function<void(const QString&)>& warn) {
    QFile file(path);
    if (QFileInfo(path).isDir())
        throw UsageError(QStringLiteral("Cannot read the %1 file %2: it is a folder").arg(what, path));
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError(
            QStringLiteral("Cannot read the %1 file %2: %3").arg(what, path, file.errorString()));
    // One byte past the bound tells a file that is too large, also from a pipe with no size.
    QByteArray bytes = file.read(maxSecretFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw UsageError(
            QStringLiteral("Cannot read the %1 file %2: %3").arg(what, path, file.errorString()));
    if (bytes.size() > maxSecretFileBytes)
        throw UsageError(QStringLiteral("The %1 file %2 is larger than %3 bytes: not a %1")
                             .arg(what, path)
                             .arg(maxSecretFileBytes));
    if (bytes.endsWith("\r\n"))
        bytes.chop(2);
    else if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.isEmpty())
        throw UsageError(QStringLiteral("The %1 file %2 is empty").arg(what, path));
    if (Platform::othersMayReadFile(path))
        warn(QStringLiteral("Warning: other users may read the %1 file %2 (chmod 600 %2 keeps it to its "
                            "owner)")
                 .arg(what, path));
    return QString::fromUtf8(bytes);
}

std::optional<QString> secret(const std::optional<QString>& file, const QString& variable,
                              const QString& what) {
    if (file)
        return readSecretFile(*file, what, &CliOutput::message);
    const QString value = qEnvironmentVariable(variable.toUtf8().constData());
    if (!value.isEmpty())
        return value;
    return std::nullopt;
}
} // namespace CliInputs
