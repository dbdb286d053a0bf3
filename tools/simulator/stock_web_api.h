#pragma once

#include "http_connection.h"

namespace sim {

class Fleet;
class SimulatedMiner;

// The stock firmware's web interface of one miner ("/cgi-bin/<name>.cgi") behind HTTP Digest
// (MD5, qop "auth", realm "antMiner Configuration", user "root"): the answer to one request.
// Logging, faults and delays are those of every HTTP request (firmware_api.cpp).
HttpResponse stockWebAnswer(Fleet& fleet, SimulatedMiner& miner, const HttpRequest& request);

} // namespace sim
