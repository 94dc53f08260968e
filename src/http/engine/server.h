// Creating the station's HTTP server over the HTTP engine.
// Thread rules: CreateServer may be called from any thread; the server it
// returns follows the rules of http::Server.
#pragma once

#include "http/server.h"

namespace http {
namespace engine {

// A server listening on port (0: a port the system picks). Returns null only
// when the engine cannot be created; a port that cannot be bound leaves a
// server without a listening socket (logged). The caller owns the server.
Server* CreateServer(int port);
// The same on one local address only (dotted IPv4, e.g. "127.0.0.1" for a
// server that only this machine may reach).
Server* CreateServer(const char* address, int port);

// The port a server created here listens on, or 0 without a listening
// socket.
int GetListeningPort(Server& server);

}  // namespace engine
}  // namespace http
