// Serves the whole disk through "/files/:path" as the program does, on a free loopback port;
// prints the port and runs until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "server/DescriptorLimit.h"
#include "server/FileServing.h"
#include "server/HttpServer.h"

int main() {
    // Room for the abuse run's connections (nginx is given the same), and the connection cap the
    // program takes from it.
    qv::server::HttpServer server;
    qv::server::HttpServerLimits limits;
    limits.maxOpenConnections = qv::server::connectionCapFor(qv::server::raiseDescriptorLimit());
    server.setLimits(limits);
    server.router.addRoute(std::nullopt, "/files/:path", qv::server::fileShareHandler("/", {"index.html", "default.html"}));
    server.start(0, true);
    std::printf("%u\n", static_cast<unsigned>(server.localPort()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.stop();
    return 0;
}
