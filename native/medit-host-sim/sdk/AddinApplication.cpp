// The add-in application base class of the SDK stand-in and the linker
// through which the host reaches an application: the linker forwards the
// host's command and query to the application's virtual operations.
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

MeditAddinApplication::MeditAddinApplication() = default;

MeditAddinApplication::~MeditAddinApplication() { delete linker_; }

bool MeditAddinApplication::executeCommand(const std::string&) { return false; }

bool MeditAddinApplication::hostQuery() { return false; }

addin::IAddinLinker* MeditAddinApplication::createAddinLinker() {
  if (!linker_) linker_ = new AddinLinker(*this);
  return linker_;
}

}  // namespace medit
