// The default unlock password lives in the system's credential store; the settings file holds it
// only where no store exists, said once to the operator.

#include "core/work/app_settings.h"
#include "core/work/default_unlock_password.h"
#include "core/work/task_queue.h"
#include "support/test_support.h"

#include <QCoro/QCoroTimer>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
// A store in memory that answers from the event loop, as the system's does, and can be switched
// off (no Secret Service on the session bus).
class FakeCredentialStore final : public CredentialStore {
public:
    QMap<QString, QString> secrets;
    bool available = true;
    int reads = 0;

    QCoro::Task<Answer> read(QString key) override {
        ++reads;
        co_await later();
        if (!available)
            co_return unavailable();
        if (!secrets.contains(key))
            co_return Answer{Outcome::notFound, {}, {}};
        co_return Answer{Outcome::done, secrets.value(key), {}};
    }
    QCoro::Task<Answer> write(QString key, QString secret) override {
        co_await later();
        if (!available)
            co_return unavailable();
        secrets.insert(key, secret);
        co_return Answer{Outcome::done, {}, {}};
    }
    QCoro::Task<Answer> remove(QString key) override {
        co_await later();
        if (!available)
            co_return unavailable();
        secrets.remove(key);
        co_return Answer{Outcome::done, {}, {}};
    }

private:
    static Answer unavailable() {
        return Answer{
            Outcome::unavailable, {}, QStringLiteral("The name org.freedesktop.secrets was not provided")};
    }
    static QCoro::Task<void> later() {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0);
        co_await timer;
    }
};

struct PasswordFixture {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("settings.ini"));
    std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();

    QByteArray fileBytes() const {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    // A program's start: its own settings object and keeper over the same file and store.
    struct Run {
        std::unique_ptr<DefaultUnlockPassword> password;
        std::unique_ptr<QSignalSpy> notices;
        std::unique_ptr<QSignalSpy> changes;
    };
    Run start(bool load = true) {
        Run run;
        run.password = std::make_unique<DefaultUnlockPassword>(std::make_shared<AppSettings>(path), store);
        run.notices = std::make_unique<QSignalSpy>(run.password.get(), &DefaultUnlockPassword::notice);
        run.changes = std::make_unique<QSignalSpy>(run.password.get(), &DefaultUnlockPassword::changed);
        if (load)
            finishTask(run.password->load());
        return run;
    }
};
} // namespace

TEST(DefaultUnlockPasswordTest, MovesAPasswordFromTheSettingsFileIntoTheStore) {
    PasswordFixture fixture;
    AppSettings(fixture.path).setUnlockPasswordInFile(QStringLiteral("orchid"));

    auto first = fixture.start(false);
    // The file's password is in force at once, before the store has answered.
    EXPECT_EQ(first.password->value(), QStringLiteral("orchid"));
    finishTask(first.password->load());
    EXPECT_EQ(fixture.store->secrets.value(DefaultUnlockPassword::storeKey), QStringLiteral("orchid"));
    EXPECT_FALSE(fixture.fileBytes().contains("orchid")) << fixture.fileBytes().toStdString();
    EXPECT_EQ(first.notices->count(), 0);

    // The next start has the factory value until the store has been read, then the stored one.
    auto next = fixture.start(false);
    EXPECT_EQ(next.password->value(), AppSettings::factoryUnlockPassword);
    finishTask(next.password->load());
    EXPECT_EQ(next.password->value(), QStringLiteral("orchid"));
    ASSERT_EQ(next.changes->count(), 1);
    EXPECT_EQ(next.changes->first().first().toString(), QStringLiteral("orchid"));
    EXPECT_EQ(next.notices->count(), 0);
}

TEST(DefaultUnlockPasswordTest, WithoutAStoreKeepsThePasswordInTheFileAndSaysSoOnce) {
    PasswordFixture fixture;
    fixture.store->available = false;
    AppSettings(fixture.path).setUnlockPasswordInFile(QStringLiteral("orchid"));

    auto first = fixture.start();
    EXPECT_EQ(first.password->value(), QStringLiteral("orchid"));
    ASSERT_EQ(first.notices->count(), 1);
    const QString notice = first.notices->first().first().toString();
    EXPECT_TRUE(notice.contains(QStringLiteral("No system credential store is available")))
        << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("org.freedesktop.secrets was not provided")))
        << notice.toStdString();
    EXPECT_FALSE(notice.contains(QStringLiteral("orchid")));
    EXPECT_TRUE(fixture.fileBytes().contains("orchid"));
#ifndef Q_OS_WIN
    EXPECT_EQ(QFile::permissions(fixture.path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
#endif

    // Told already: neither the next start nor a new password says it again.
    auto next = fixture.start();
    EXPECT_EQ(next.password->value(), QStringLiteral("orchid"));
    finishTask(next.password->set(QStringLiteral("lily")));
    EXPECT_EQ(next.password->value(), QStringLiteral("lily"));
    EXPECT_EQ(next.notices->count(), 0);
    EXPECT_TRUE(fixture.fileBytes().contains("lily"));

    // A store that appears later takes the password over; should it go away again, it is said again.
    fixture.store->available = true;
    auto withStore = fixture.start();
    EXPECT_EQ(fixture.store->secrets.value(DefaultUnlockPassword::storeKey), QStringLiteral("lily"));
    EXPECT_FALSE(fixture.fileBytes().contains("lily"));
    fixture.store->available = false;
    auto without = fixture.start();
    EXPECT_EQ(without.notices->count(), 1) << "a stored password that cannot be read";
    EXPECT_EQ(without.password->value(), AppSettings::factoryUnlockPassword);
    finishTask(without.password->set(QStringLiteral("rose")));
    ASSERT_EQ(without.notices->count(), 2);
    EXPECT_TRUE(
        without.notices->last().first().toString().contains(QStringLiteral("kept in the settings file")));
    EXPECT_TRUE(fixture.fileBytes().contains("rose"));
}

TEST(DefaultUnlockPasswordTest, KeepsAndReadsBackThroughTheStore) {
    PasswordFixture fixture;
    {
        auto run = fixture.start();
        // Nothing was ever stored: the store is not asked at all.
        EXPECT_EQ(fixture.store->reads, 0);
        EXPECT_EQ(run.password->value(), AppSettings::factoryUnlockPassword);
        finishTask(run.password->set(QStringLiteral(" two words ")));
        EXPECT_EQ(run.password->value(), QStringLiteral(" two words "));
    }
    EXPECT_FALSE(fixture.fileBytes().contains("two words"));
    {
        auto run = fixture.start();
        EXPECT_EQ(run.password->value(), QStringLiteral(" two words "));
        // Back to the factory value: out of the store, and the store not asked again.
        finishTask(run.password->set(QString()));
        EXPECT_EQ(run.password->value(), AppSettings::factoryUnlockPassword);
        EXPECT_TRUE(fixture.store->secrets.isEmpty());
    }
    const int reads = fixture.store->reads;
    auto last = fixture.start();
    EXPECT_EQ(last.password->value(), AppSettings::factoryUnlockPassword);
    EXPECT_EQ(fixture.store->reads, reads);
    EXPECT_EQ(last.notices->count(), 0);
    EXPECT_FALSE(fixture.fileBytes().contains("tulip"));
}

// The stored password arrives after the queue was made; the operator's own unlock wins over it.
TEST(DefaultUnlockPasswordTest, TheQueueTakesTheStoredPasswordUnlessTheOperatorUnlockedMeanwhile) {
    PasswordFixture fixture;
    fixture.store->secrets.insert(DefaultUnlockPassword::storeKey, QStringLiteral("orchid"));
    AppSettings(fixture.path).setUnlockPasswordInCredentialStore(true);
    for (const bool operatorFirst : {false, true}) {
        auto run = fixture.start(false);
        TaskQueue queue(TaskQueue::optionsFrom(AppSettings(fixture.path)));
        QObject::connect(run.password.get(), &DefaultUnlockPassword::changed, &queue,
                         &TaskQueue::adoptDefaultPassword);
        EXPECT_EQ(queue.password(), AppSettings::factoryUnlockPassword);
        if (operatorFirst)
            finishTask(queue.unlock({}, std::nullopt, QStringLiteral("mine"), false, false));
        finishTask(run.password->load());
        EXPECT_EQ(queue.password(), operatorFirst ? QStringLiteral("mine") : QStringLiteral("orchid"));
    }
}
