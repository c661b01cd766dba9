// bench-reference-server: what the bridge's front door is measured against.
//
//   bench-reference-server [--library-defaults]
//
// A bare cpp-httplib server on 127.0.0.1 that answers GET "/health" with the
// bridge's 43 bytes and content type, and does nothing else: no token check,
// no exception mapping, no other route. By default it has the bridge's
// settings (TCP_NODELAY on, the bridge's listening-socket options), so the
// difference to the bridge is the bridge's own work. With --library-defaults
// it keeps every setting of the library, the one whose answers wait for the
// client's delayed ACK.
//
// It binds a port the system chooses and prints "port N" on standard output
// once it accepts connections; it runs until it is killed.
#include <httplib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "server/connections/ListenSocket.h"

namespace {

constexpr char kLoopbackHost[] = "127.0.0.1";
constexpr char kHealthBody[] = R"({"ok":true,"service":"medit-quorvel-addin"})";
static_assert(sizeof(kHealthBody) - 1 == 43, "the bridge's health answer is 43 bytes");

}  // namespace

int main(int argc, char** argv) {
  bool libraryDefaults = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--library-defaults") == 0) {
      libraryDefaults = true;
    } else {
      std::fprintf(stderr, "usage: bench-reference-server [--library-defaults]\n");
      return 2;
    }
  }

  httplib::Server server;
  if (!libraryDefaults) {
    server.set_tcp_nodelay(true);
    server.set_socket_options([](socket_t sock) { quorvel::applyExclusiveBindOptions(sock); });
  }
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kHealthBody, sizeof(kHealthBody) - 1, "application/json");
  });

  const int port = server.bind_to_any_port(kLoopbackHost);
  if (port < 0) {
    std::fprintf(stderr, "bench-reference-server: cannot bind %s\n", kLoopbackHost);
    return 1;
  }
  std::printf("port %d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
