// The host program's --report-listening, black-box: whether the add-in's
// bridge listens after its start, told by the events "listening" and
// "not-listening", with the real add-in on ports of the test's own.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HostSimProcess.h"
#include "LoopbackPort.h"
#include "TempFolder.h"

namespace medit_sim::testing {
namespace {

using nlohmann::json;

json listening(int port) { return {{"event", "listening"}, {"port", port}}; }

json notListening(int port, const std::string& reason) {
  return {{"event", "not-listening"}, {"port", port}, {"reason", reason}};
}

json connectMessage(int type, const std::string& text) {
  return {{"event", "message"}, {"type", type}, {"title", "Quorvel"}, {"text", text}};
}

json commandEvent(bool result) {
  return {{"event", "command"}, {"name", "ConnectQuorvel"}, {"result", result}};
}

class ListenReport : public ::testing::Test {
 protected:
  // The host program with the real add-in, its port set to `port` (a text as
  // MEDIT_LOCAL_PORT holds it) and a token of the test's own.
  HostSimProcess start(const std::string& port, bool report = true,
                       const std::string& addin = REAL_ADDIN_PATH) {
    std::vector<std::string> args = {"--addin", addin, "--storage", folder_.str() + "/storage"};
    if (report) args.emplace_back("--report-listening");
    return HostSimProcess(args, {{"MEDIT_LOCAL_PORT", port},
                                 {"MEDIT_LOCAL_TOKEN", std::string("listen-report-token")}});
  }

  // Reads the events of the start: instance, then ready.
  static void expectStart(HostSimProcess& host, const std::string& addinMessage = "") {
    if (!addinMessage.empty()) {
      EXPECT_EQ(host.nextEvent()["text"], addinMessage);
    }
    EXPECT_EQ(host.nextEvent()["event"], "instance");
    EXPECT_EQ(host.nextEvent(), json({{"event", "ready"}}));
  }

  TempFolder folder_;
};

TEST_F(ListenReport, SaysListeningOnceTheBridgeHasItsPortAndNothingMoreAfterwards) {
  const int port = freeLoopbackPort();
  HostSimProcess host = start(std::to_string(port));
  expectStart(host);
  EXPECT_EQ(host.nextEvent(), listening(port));
  // Found listening: later calls are not probed, their events come as before.
  host.send("command ConnectQuorvel");
  EXPECT_EQ(host.nextEvent(), connectMessage(1, "이미 연결되어 있습니다."));
  EXPECT_EQ(host.nextEvent(), commandEvent(true));
  host.send("getInstance");
  EXPECT_EQ(host.nextEvent()["event"], "instance");
  host.send("hostQuery");
  EXPECT_EQ(host.nextEvent(), json({{"event", "hostQuery"}, {"result", false}}));
  host.send("quit");
  EXPECT_EQ(host.nextEvent(), json({{"event", "unloaded"}}));
  EXPECT_EQ(host.wait(), 0);
}

TEST_F(ListenReport, SaysTakenWhileAnotherProgramHoldsThePortAndListeningOnceTheCommandGetsIt) {
  HeldLoopbackPort holder;
  HostSimProcess host = start(std::to_string(holder.port()));
  expectStart(host);
  // The holder accepts connections too: only the probe before the start
  // tells it from the bridge.
  EXPECT_EQ(host.nextEvent(), notListening(holder.port(), "taken"));
  host.send("command ConnectQuorvel");
  EXPECT_EQ(host.nextEvent(), connectMessage(3, "연결 실패: HTTP 서버 시작 오류"));
  EXPECT_EQ(host.nextEvent(), commandEvent(false));
  EXPECT_EQ(host.nextEvent(), notListening(holder.port(), "taken"));
  host.send("hostQuery");  // starts nothing: not probed
  EXPECT_EQ(host.nextEvent(), json({{"event", "hostQuery"}, {"result", false}}));

  holder.release();
  host.send("command ConnectQuorvel");
  EXPECT_EQ(host.nextEvent(), connectMessage(1, "Quorvel 데스크톱 앱과 연결되었습니다."));
  EXPECT_EQ(host.nextEvent(), commandEvent(true));
  EXPECT_EQ(host.nextEvent(), listening(holder.port()));
}

TEST_F(ListenReport, SaysNoAnswerWhenTheAddinOpensNoBridge) {
  const int port = freeLoopbackPort();
  HostSimProcess host = start(std::to_string(port), true, FAKE_ADDIN_PATH);
  expectStart(host, "constructed");
  EXPECT_EQ(host.nextEvent(), notListening(port, "no-answer"));
  host.send("command hello");
  EXPECT_EQ(host.nextEvent()["text"], "command hello");
  EXPECT_EQ(host.nextEvent()["event"], "command");
  EXPECT_EQ(host.nextEvent(), notListening(port, "no-answer"));
}

TEST_F(ListenReport, ReadsThePortAsTheAddinDoes) {
  const int port = freeLoopbackPort();
  const std::map<std::string, json> cases = {
      {" \t" + std::to_string(port) + "th", listening(port)},
      {"+" + std::to_string(port), listening(port)},
      {"0", notListening(0, "not-a-port")},
      {"-1", notListening(-1, "not-a-port")},
      {"70000", notListening(70000, "not-a-port")},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE("MEDIT_LOCAL_PORT=\"" + text + "\"");
    HostSimProcess host = start(text);
    expectStart(host);
    EXPECT_EQ(host.nextEvent(), expected);
    host.send("quit");
    EXPECT_EQ(host.waitForEvent("unloaded")["event"], "unloaded");
    EXPECT_EQ(host.wait(), 0);
  }
}

TEST_F(ListenReport, WithoutTheOptionNothingIsProbedOrPrinted) {
  HeldLoopbackPort holder;
  HostSimProcess host = start(std::to_string(holder.port()), false);
  expectStart(host);
  host.send("hostQuery");
  EXPECT_EQ(host.nextEvent(), json({{"event", "hostQuery"}, {"result", false}}));
  host.send("command ConnectQuorvel");
  EXPECT_EQ(host.nextEvent()["type"], 3);
  EXPECT_EQ(host.nextEvent(), commandEvent(false));
  host.send("quit");
  EXPECT_EQ(host.nextEvent(), json({{"event", "unloaded"}}));
}

}  // namespace
}  // namespace medit_sim::testing
