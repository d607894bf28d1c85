#pragma once
// The server's diagnostic lines (a response that could not be sent, a handler or a session that
// failed, a refused WebSocket message): on standard output, unless the program hands them to a
// writer of its own, as one must whose output may stop taking them (a thread that prints a line
// would otherwise wait for that output, holding its connection, its session or its worker).
#include <functional>
#include <string>

namespace qv::server {

using DiagnosticLines = std::function<void(std::string line)>;

// Where the lines go from now on; none: standard output again. Any thread may call it.
void setDiagnosticLines(DiagnosticLines lines);

// Writes one line (a line feed is added) where setDiagnosticLines said.
void diagnosticLine(std::string line);

}  // namespace qv::server
