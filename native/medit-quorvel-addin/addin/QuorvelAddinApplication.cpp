#include "addin/QuorvelAddinApplication.h"

#include <optional>
#include <stdexcept>

#include "addin/BridgeSettings.h"
#include "addin/ModuleLifetime.h"
#include "server/AsciiText.h"

namespace quorvel {
namespace {

constexpr char kProductName[] = "Quorvel";
constexpr char kConnectCommand[] = "ConnectQuorvel";
constexpr char kAlreadyConnected[] = "이미 연결되어 있습니다.";
constexpr char kConnected[] = "Quorvel 데스크톱 앱과 연결되었습니다.";
constexpr char kConnectFailed[] = "연결 실패: HTTP 서버 시작 오류";

}  // namespace

QuorvelAddinApplication::QuorvelAddinApplication() = default;

// Runs at an unload (dlclose). On Windows never: the pinned DLL is not
// unloaded, and when the process ends its entry runs no destructor.
QuorvelAddinApplication::~QuorvelAddinApplication() {
  if (server_) server_->stop();
  server_.reset();
}

bool QuorvelAddinApplication::ensureServer() {
  if (started_.exchange(true)) return true;
  try {
    // From the first start on, the host's unload must not unmap the code
    // that the bridge's threads run (see ModuleLifetime.h).
    platform::keepModuleLoaded();
    std::optional<std::string> token = loadToken();
    // A build without a fallback token opens no bridge without a token of
    // the lab's own: the attempt fails as a refused bind does.
    if (!token) throw std::runtime_error("no access token");
    const int port = loadPort();
    server_ = std::make_unique<HttpServer>(port, std::move(*token));
    server_->start();
    return true;
  } catch (...) {
    started_ = false;
    server_.reset();
    return false;
  }
}

bool QuorvelAddinApplication::executeCommand(const std::string& commandName) {
  if (!equalsIgnoringAsciiCase(commandName, kConnectCommand)) return true;
  const bool wasStarted = started_.load();
  if (ensureServer()) {
    medit::meditLinkAPI::showMessage(medit::meditLinkAPI::MESSAGE_TYPE_INFORMATION, kProductName,
                                     wasStarted ? kAlreadyConnected : kConnected);
    return true;
  }
  medit::meditLinkAPI::showMessage(medit::meditLinkAPI::MESSAGE_TYPE_ERROR, kProductName,
                                   kConnectFailed);
  return false;
}

bool QuorvelAddinApplication::hostQuery() { return false; }

}  // namespace quorvel
