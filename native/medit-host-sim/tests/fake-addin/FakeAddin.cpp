// A stand-in add-in for testing the host program without the real one. Its
// application shows what happens to it through host messages (title
// "fake-addin"):
//   - construction (at the first getInstance) shows "constructed";
//   - every command shows "command NAME" and succeeds unless NAME is "fail";
//     the command "case" shows the open case ID as the SDK reports it, and
//     "env NAME" the value of the environment variable NAME (or "unset");
//     "background case" asks for the open case on a thread of its own, as the
//     bridge's workers ask the host, and shows "background case ID code C"
//     when the answer comes;
//   - hostQuery answers true;
//   - destruction (when the host unloads the library) waits for the
//     background call, as the bridge's stop waits for its workers, and shows
//     "destroyed". On Windows the destructor runs under the loader lock, which
//     a thread needs to end: there it waits for the call's answer, not for the
//     thread, which by then only returns into the system's thread exit (a
//     stand-in's shortcut; the add-in itself pins its library instead, so
//     that it is never unloaded under a thread of its own).
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "addin/MeditSdk.h"

namespace {

void show(const std::string& text) {
  medit::meditLinkAPI::showMessage(medit::meditLinkAPI::MESSAGE_TYPE_INFORMATION, "fake-addin",
                                   text);
}

class FakeApplication final : public medit::MeditAddinApplication {
 public:
  FakeApplication() { show("constructed"); }
  ~FakeApplication() override {
    if (background_.joinable()) {
      answered_.wait();
#ifdef _WIN32
      background_.detach();
#else
      background_.join();
#endif
    }
    show("destroyed");
  }

  bool executeCommand(const std::string& commandName) override {
    show("command " + commandName);
    if (commandName == "case") {
      int caseItemID = 0;
      const int code = medit::meditLinkAPI::getCaseItemID(caseItemID);
      show("case " + std::to_string(caseItemID) + " code " + std::to_string(code));
    }
    if (commandName == "background case" && !background_.joinable()) {
      std::promise<void> answered;
      answered_ = answered.get_future();
      // The command returns once the thread runs: on Windows a thread that
      // has not started yet needs the loader lock, which an unload right
      // after the command would hold while the destructor waits for it.
      std::promise<void> running;
      std::future<void> started = running.get_future();
      background_ =
          std::thread([answered = std::move(answered), running = std::move(running)]() mutable {
            running.set_value();
            int caseItemID = 0;
            const int code = medit::meditLinkAPI::getCaseItemID(caseItemID);
            show("background case " + std::to_string(caseItemID) + " code " + std::to_string(code));
            answered.set_value();
          });
      started.wait();
    }
    if (commandName.rfind("env ", 0) == 0) {
      const char* value = std::getenv(commandName.substr(4).c_str());
      show(value ? std::string("value ") + value : std::string("unset"));
    }
    return commandName != "fail";
  }

  bool hostQuery() override { return true; }

 private:
  std::future<void> answered_;
  std::thread background_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) medit::addin::IAddinApplication* getInstance() {
  static FakeApplication application;
  return &application;
}
