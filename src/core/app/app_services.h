#pragma once

// Brings the background services up and down in their fixed order: worker pool, task queue,
// discovery and polling with its callback, the range subscription, the polling loop; and stops
// them with the range subscription first.

#include <QObject>

class AppServices : public QObject {
    Q_OBJECT
public:
    explicit AppServices(QObject* parent = nullptr);
    ~AppServices() override;

    void start();
    void stop();
    bool isStarted() const { return started_; }

private:
    bool started_ = false;
};
