// The add-in application base class of the SDK stand-in and the linker
// through which the host reaches an application: the linker forwards the
// host's command and query to the application's virtual operations.
#include <optional>
#include <stdexcept>

#include "SimState.h"
#include "addin/MeditSdk.h"

namespace medit {

class AddinLinker final : public addin::IAddinLinker {
 public:
  explicit AddinLinker(MeditAddinApplication& application) : application_(application) {}

  bool executeCommand(const std::string& commandName) override {
    return application_.executeCommand(commandName);
  }
  bool hostQuery() override { return application_.hostQuery(); }

 private:
  MeditAddinApplication& application_;
};

// A failure rule for "MeditAddinApplication" with a code other than 0 makes
// the construction throw, as a host's base class may when it cannot set up.
MeditAddinApplication::MeditAddinApplication() {
  const medit_sim::Workstation& workstation =
      *medit_sim::simState().workstation.load(std::memory_order_acquire);
  if (workstation.failures.empty()) return;
  const std::optional<int> code =
      workstation.failures.decide(medit_sim::SdkCall::addinApplication, medit_sim::CallKey{});
  if (code && *code != 0) throw std::runtime_error("MeditAddinApplication construction failed");
}

MeditAddinApplication::~MeditAddinApplication() { delete linker_; }

bool MeditAddinApplication::executeCommand(const std::string&) { return false; }

bool MeditAddinApplication::hostQuery() { return false; }

addin::IAddinLinker* MeditAddinApplication::createAddinLinker() {
  if (!linker_) linker_ = new AddinLinker(*this);
  return linker_;
}

}  // namespace medit
