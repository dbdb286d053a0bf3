#pragma once

// What the command-line program reads from its arguments, files and environment: range texts
// (given directly or as "@file", one per line) and credentials (from a file or an environment
// variable, never from the command line, which other users see in the process list).

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>

// Bad usage or input: the program prints the message and ends with exit code 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

namespace CliInputs {
inline const QString passwordVariable = QStringLiteral("VANTORQ_PASSWORD");
inline const QString apiKeyVariable = QStringLiteral("VANTORQ_API_KEY");

// The option that lets a command scan ranges outside the private address blocks.
QCommandLineOption allowPublicRangesOption();

// The options that name the files of the credentials a command unlocks with.
struct CredentialOptions {
    QCommandLineOption passwordFile{QStringLiteral("password-file"),
                                    QStringLiteral("Unlock with the password in <file>."),
                                    QStringLiteral("file")};
    QCommandLineOption apiKeyFile{QStringLiteral("api-key-file"),
                                  QStringLiteral("Unlock with the API key in <file>."),
                                  QStringLiteral("file")};
};
struct Credentials {
    std::optional<QString> password;
    std::optional<QString> apiKey;
};
// The credentials of the options' files, else of the environment (see secret()). Throws UsageError
// on a file that cannot be taken, or a key that no request header can carry.
Credentials credentials(const QCommandLineParser& parser, const CredentialOptions& options);

// The range texts of the arguments: an argument "@path" stands for the lines of that file (blank
// lines and lines starting with "#" skipped), any other is one range text. Every text is checked
// with the range parser, and unless `allowPublic` must lie inside the private address blocks.
// Throws UsageError on an unreadable file, an invalid or public range or no range.
QStringList rangeTexts(const QStringList& arguments, bool allowPublic);

// The largest file taken as a secret. Passwords and API keys are a few dozen bytes; a bigger file
// is the wrong file (an archive, a log), better refused than sent to the miners.
inline constexpr qint64 maxSecretFileBytes = 4096;

// The secret in a file, as written: one final line break ("\n" or "\r\n", as an editor or `echo`
// leaves it) is dropped, any other blank is part of the secret. Throws UsageError naming `what`
// when the file cannot be read, is larger than maxSecretFileBytes or holds nothing. `warn` is told
// when users other than the owner may read the file.
QString readSecretFile(const QString& path, const QString& what,
                       const std::function<void(const QString&)>& warn);

// The secret in `file` when one is named (readSecretFile, its warning on standard error), else the
// value of the environment variable, else absent. `what` names it in messages ("password").
std::optional<QString> secret(const std::optional<QString>& file, const QString& variable,
                              const QString& what);

// A whole file as UTF-8 text; throws UsageError naming `what` when it cannot be read.
QString readTextFile(const QString& path, const QString& what);
} // namespace CliInputs
