// The workstation's failure rules: injected SDK failures and held calls. A
// rule names an SDK function, optionally an ID and the nth matching call, and
// the code that the call returns, or a time for which the call is held before
// it returns (that code, or its normal answer); the first rule that matches a
// call decides it.
//
// decide() may be called from any number of threads at once: the per-rule call
// counters are atomic, so exactly one call is a rule's nth.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "SdkCall.h"

namespace medit_sim {

struct FailureRule {
  SdkCall call = SdkCall::showMessage;
  std::optional<int> id;             // the call's first integer argument, or a member of its list
  std::optional<std::uint64_t> nth;  // counted from 1 over the calls that match call and id
  std::optional<int> code;    // what the call returns; 0 makes it succeed; none: its normal answer
  std::optional<int> hangMs;  // milliseconds the call is held first (ended early at unload)
};

// What a call offers to the "id" of a rule: its first integer argument, or
// the list of IDs it asks about (getFileInfos, exportFilesWithOption).
struct CallKey {
  std::optional<int> id;
  const std::vector<int>* ids = nullptr;
};

class FailureRules {
 public:
  FailureRules() = default;
  explicit FailureRules(const std::vector<FailureRule>& rules);

  bool empty() const { return count_ == 0; }

  // The first rule that matches this call, or nullptr. Every rule with an
  // "nth" whose call and id match counts the call, whichever rule decides it.
  const FailureRule* firstMatch(SdkCall call, const CallKey& key) const;

  // The code of the first rule that matches this call; nothing when no rule
  // matches or the rule gives no code. Counts the call as firstMatch() does.
  std::optional<int> decide(SdkCall call, const CallKey& key) const;

 private:
  struct Entry {
    FailureRule rule;
    mutable std::atomic<std::uint64_t> seen{0};
  };

  std::unique_ptr<Entry[]> entries_;
  std::size_t count_ = 0;
  std::array<std::vector<std::size_t>, kSdkCallCount> byCall_;  // rule indices in file order
};

}  // namespace medit_sim
