#pragma once

// The raw exchanges with the firmware HTTP API ("http://<host>/api/v1/..."). Every operation runs
// in the calling thread (a worker of the pool), sends one request and either returns the decoded
// answer or throws AntminerApiException.
//
// Two sets of time-outs, as the device API expects them: `client` for the quick reading requests
// (info, status, summary, layout) and `longClient` for everything that may take a while on the
// device. Every GET runs as one lean exchange on a socket of the calling thread (core/net/http_fetch.h);
// the commands and the streamed firmware upload go through the network access manager, whose objects
// are created on first use in each thread and live as long as the thread.
// The repository itself is a small value (its time-outs) and is copied into every job.

#include "core/protocol/firmware/antminer_api_exception.h"
#include "core/protocol/firmware/antminer_config_dto.h"
#include "core/protocol/firmware/antminer_monitoring_dto.h"
#include "core/util/firmware_archive.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <functional>

// Time-outs of one client, in milliseconds. Connect: until the device accepts the connection.
// Send: the longest pause allowed while a request body is being sent. Receive: the whole answer,
// from the request's end on, however its bytes come.
struct HttpClientTimeouts {
    qint64 connectMs = 0;
    qint64 receiveMs = 0;
    qint64 sendMs = 0;
};

class AntminerRepository {
public:
    using Headers = QMap<QString, QString>;

    struct Options {
        HttpClientTimeouts client{3'000, 10'000, 2'000};
        HttpClientTimeouts longClient{10'000, 10'000, 10'000};
        qint64 infoSendMs = 1'000;
        qint64 firmwareSendMs = 60'000;
    };

    AntminerRepository() = default;
    explicit AntminerRepository(Options options) : options_(options) {}
    const Options& options() const { return options_; }

    // Reading requests (no authentication on info and layout).
    QCoro::Task<AntminerInfoDto> info(QString host) const;
    QCoro::Task<AntminerStatusDto> status(QString host, Headers headers) const;
    QCoro::Task<AntminerSummaryDto> summary(QString host, Headers headers) const;
    QCoro::Task<AntminerViewConfigDto> getSettings(QString host, Headers headers) const;
    QCoro::Task<AntminerConfigLayoutDto> getLayout(QString host) const;
    // The same two answers as the device sent them, once they are known to decode: for keeping
    // them compactly and decoding them only when they are looked at.
    QCoro::Task<QByteArray> getSettingsText(QString host, Headers headers) const;
    QCoro::Task<QByteArray> getLayoutText(QString host) const;

    // The device's token for `password` (the answer's "token" text).
    QCoro::Task<QString> unlock(QString host, QString password) const;

    // Commands.
    QCoro::Task<AntminerSaveConfigResponseDto> updateSettings(QString host, AntminerInputConfigDto config,
                                                              Headers headers) const;
    QCoro::Task<void> addApiKey(QString host, QString key, QString description, Headers headers) const;
    QCoro::Task<void> deleteApiKey(QString host, QString key, Headers headers) const;
    QCoro::Task<void> reboot(QString host, Headers headers) const;
    QCoro::Task<void> start(QString host, Headers headers) const;
    QCoro::Task<void> stop(QString host, Headers headers) const;
    QCoro::Task<void> restart(QString host, Headers headers) const;
    QCoro::Task<AntminerRebootAfterResponseDto> removeFirmware(QString host, Headers headers) const;
    // Uploads the archive as a multipart form, streamed from its one open file; `progress` gets the
    // fraction sent (0 to 1) as the upload goes. Fails with FirmwareArchive::changedText when the
    // file's bytes are no longer the hashed ones.
    QCoro::Task<AntminerRebootAfterResponseDto> updateFirmware(QString host, FirmwareArchivePtr archive,
                                                               Headers headers,
                                                               std::function<void(double)> progress) const;

private:
    Options options_;
};
