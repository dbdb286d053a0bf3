#include "app/app_services.h"

#include "work/isolate_service.h"

AppServices::AppServices(QObject* parent) : QObject(parent) {}

AppServices::~AppServices() { stop(); }

void AppServices::start() {
    if (started_)
        return;
    started_ = true;
    IsolateService::initialize();
}

void AppServices::stop() {
    if (!started_)
        return;
    started_ = false;
    IsolateService::dispose();
}
