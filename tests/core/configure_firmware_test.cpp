/*
 * Covers picking a firmware archive and choosing how many uploads run at once. A path becomes a
 * PickedUserFile, which is then validated by name and size. UploadConcurrency keeps its text in
 * static state that outlives the object, so the thread test resets it before and after.
 */
#include "core/configure/picked_user_file.h"
#include "core/configure/upload_concurrency.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// The file is closed when the local QFile goes out of scope, so the content is on disk before the
// caller looks at its size.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}
} // namespace

TEST(ConfigureFirmware, FileChecks) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray content;
        std::optional<QString> error;
    };
    // The match is case-sensitive: the upper-case variant of an otherwise fitting name gets this
    // error.
    const QString pattern = QStringLiteral("Firmware file name has to match pattern \"*-update.tar.gz\"");
    const std::vector<Case> cases = {
        {"fw-update.tar.gz", "", QStringLiteral("File is empty")},
        {"fw.tar.gz", "data", pattern},
        {"FW-UPDATE.TAR.GZ", "data", pattern},
        {"fw.tar.gz", "", pattern}, // the name is checked first
        {"S19-2024-update.tar.gz", "data", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto picked = PickedUserFile::fromPath(writeFile(dir, QString::fromUtf8(c.name), c.content));
        ASSERT_TRUE(picked) << c.name;
        EXPECT_EQ(picked->name, QString::fromUtf8(c.name));
        EXPECT_EQ(picked->size, c.content.size());
        EXPECT_EQ(validateUserFirmwareFile(*picked), c.error) << c.name;
    }
    EXPECT_EQ(PickedUserFile::fromPath(dir.filePath("missing-update.tar.gz")), std::nullopt);
    EXPECT_EQ(PickedUserFile::fromPath(dir.path()), std::nullopt) << "a folder is no file";
}

TEST(ConfigureFirmware, ThreadAmountRules) {
    UploadConcurrency::resetSharedText();
    {
        UploadConcurrency concurrency;
        EXPECT_EQ(concurrency.state(), 5);
        QSignalSpy select(&concurrency, &UploadConcurrency::selectAllRequested);
        struct Case {
            const char* typed;
            int amount;
            const char* text;
            bool selected;
        };
        // The rows run in sequence on one object. "007" is normalised to 7, and 0 is shown as an
        // empty text. Typing nothing or something that is not a number falls back to 1 and asks
        // for the text to be selected, so that the next key press can replace it.
        const std::vector<Case> cases = {
            {"007", 7, "7", false}, {"0", 0, "", false}, {"12", 12, "12", false},
            {"", 1, "1", true},     {".", 1, "1", true}, {"1~", 1, "1", true},
        };
        for (const auto& c : cases) {
            const int before = select.count();
            concurrency.changeText(QString::fromUtf8(c.typed));
            EXPECT_EQ(concurrency.state(), c.amount) << c.typed;
            EXPECT_EQ(UploadConcurrency::text(), QString::fromUtf8(c.text)) << c.typed;
            EXPECT_EQ(select.count() > before, c.selected) << c.typed;
        }
        // Leaves 0 behind for the object created after this scope, which has to pick it up from
        // the shared text.
        concurrency.set(0);
    }
    UploadConcurrency next;
    EXPECT_EQ(next.state(), 0) << "the next visit starts on Infinite";
    EXPECT_EQ(UploadConcurrency::text(), QString());
    UploadConcurrency::resetSharedText();
}
