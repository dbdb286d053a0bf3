#pragma once

#include "http_connection.h"

namespace sim {

class Fleet;

// The control interface on 127.0.0.1: request log, faults and miner state for tests (see README.md).
void handleControlRequest(Fleet& fleet, HttpConnection* connection, HttpRequest& request);

} // namespace sim
