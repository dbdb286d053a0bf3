#pragma once

#include "http_connection.h"

#include <memory>

namespace sim {

class Fleet;
class SimulatedMiner;

// The firmware HTTP API of one miner ("/api/v1/..."): routing, authentication, faults and logging.
void handleFirmwareRequest(Fleet& fleet, SimulatedMiner& miner, HttpConnection* connection,
                           HttpRequest& request, BodySink* sink);

// Firmware uploads are read as a stream; every other body is buffered.
std::unique_ptr<BodySink> firmwareBodySink(const HttpRequest& request);

} // namespace sim
