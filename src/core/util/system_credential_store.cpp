#include "core/util/credential_store.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace {
CredentialStore::Answer keychainAnswerOf(const QKeychain::Job& job) {
    CredentialStore::Answer answer;
    switch (job.error()) {
    case QKeychain::NoError:
        answer.outcome = CredentialStore::Outcome::done;
        break;
    case QKeychain::EntryNotFound:
        answer.outcome = CredentialStore::Outcome::notFound;
        break;
    default:
        // No store on the session bus, none at all, a locked one whose prompt was refused: the
        // secret cannot be kept there now, whatever the reason.
        answer.outcome = CredentialStore::Outcome::unavailable;
        answer.error = job.errorString().isEmpty() ? QStringLiteral("unknown error") : job.errorString();
        break;
    }
    return answer;
}

// Runs a job to its end. The job starts from the event loop, so its signal cannot come before the
// wait; it is deleted from the event loop once read, as QtKeychain may still hold it until then.
template <typename Job, typename Read>
QCoro::Task<CredentialStore::Answer> finishKeychainJob(Job* job, Read read) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    CredentialStore::Answer answer = keychainAnswerOf(*job);
    read(*job, answer);
    job->deleteLater();
    co_return answer;
}

void readNoSecret(const QKeychain::Job&, CredentialStore::Answer&) {}
} // namespace

SystemCredentialStore::SystemCredentialStore(QString service) : service_(std::move(service)) {}

QCoro::Task<CredentialStore::Answer> SystemCredentialStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key);
    return finishKeychainJob(job, [](const QKeychain::ReadPasswordJob& done, Answer& answer) {
        if (answer.outcome == Outcome::done)
            answer.secret = done.textData();
    });
}

QCoro::Task<CredentialStore::Answer> SystemCredentialStore::write(QString key, QString secret) {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(key);
    job->setTextData(secret);
    return finishKeychainJob(job, readNoSecret);
}

QCoro::Task<CredentialStore::Answer> SystemCredentialStore::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(key);
    return finishKeychainJob(job, [](const QKeychain::Job&, Answer& answer) {
        if (answer.outcome == Outcome::notFound)
            answer.outcome = Outcome::done;
    });
}
