#include "ListenReport.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "ListenProbe.h"

namespace medit_host {
namespace {

using std::chrono::milliseconds;

constexpr int kDefaultBridgePort = 38420;
constexpr int kHighestPort = 65535;
// A loopback connection is accepted or refused at once; the wait covers a
// system that drops connection attempts instead (Windows retries a refused
// one for about a second) and a bridge that would start a little later.
constexpr milliseconds kAttemptWait{200};
constexpr milliseconds kListenDeadline{1000};
constexpr milliseconds kRetryPause{20};

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isProbeablePort(int port) { return port >= 1 && port <= kHighestPort; }

// Whether the port accepts a connection before `deadline` ends.
bool acceptsWithin(int port, milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    if (acceptsConnection(port, kAttemptWait)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace

int configuredBridgePort(const std::optional<std::string>& text) {
  if (!text) return kDefaultBridgePort;
  std::size_t pos = 0;
  while (pos < text->size() && isSpace((*text)[pos])) ++pos;
  bool negative = false;
  if (pos < text->size() && ((*text)[pos] == '+' || (*text)[pos] == '-')) {
    negative = (*text)[pos] == '-';
    ++pos;
  }
  std::int64_t value = 0;
  bool digits = false;
  for (; pos < text->size() && (*text)[pos] >= '0' && (*text)[pos] <= '9'; ++pos) {
    digits = true;
    value = value * 10 + ((*text)[pos] - '0');
    if (value > INT32_MAX + std::int64_t{1}) return kDefaultBridgePort;
  }
  if (negative) value = -value;
  if (!digits || value > INT32_MAX || value < INT32_MIN) return kDefaultBridgePort;
  return static_cast<int>(value);
}

void ListenReport::beforeCall() {
  if (listening_ || !isProbeablePort(port_)) return;
  takenBefore_ = acceptsConnection(port_, kAttemptWait);
}

void ListenReport::afterCall(EventWriter& events) {
  if (listening_) return;
  if (!isProbeablePort(port_)) {
    events.notListening(port_, "not-a-port");
  } else if (takenBefore_) {
    events.notListening(port_, "taken");
  } else if (acceptsWithin(port_, kListenDeadline)) {
    listening_ = true;
    events.listening(port_);
  } else {
    events.notListening(port_, "no-answer");
  }
}

}  // namespace medit_host
