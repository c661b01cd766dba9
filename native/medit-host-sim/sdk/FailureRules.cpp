/*
 * Finds the rule that decides an SDK call, trying the rules for that call in their given order.
 * Rules with an nth count their calls atomically, so concurrent calls never get the same number.
 */
#include "FailureRules.h"

#include <algorithm>

namespace medit_sim {
namespace {

bool matchesId(const FailureRule& rule, const CallKey& key) {
  if (!rule.id) return true;
  // A call on several ids matches if the rule's id is among them.
  if (key.ids) return std::find(key.ids->begin(), key.ids->end(), *rule.id) != key.ids->end();
  return key.id == rule.id;
}

}  // namespace

FailureRules::FailureRules(const std::vector<FailureRule>& rules)
    : entries_(std::make_unique<Entry[]>(rules.size())), count_(rules.size()) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    entries_[i].rule = rules[i];
    byCall_[static_cast<int>(rules[i].call)].push_back(i);
  }
}

const FailureRule* FailureRules::firstMatch(SdkCall call, const CallKey& key) const {
  const FailureRule* decision = nullptr;
  for (std::size_t index : byCall_[static_cast<int>(call)]) {
    const Entry& entry = entries_[index];
    if (!matchesId(entry.rule, key)) continue;
    bool matches = true;
    if (entry.rule.nth) {
      matches = entry.seen.fetch_add(1, std::memory_order_relaxed) + 1 == *entry.rule.nth;
    }
    // No early exit: later rules must still count this call.
    if (matches && !decision) decision = &entry.rule;
  }
  return decision;
}

std::optional<int> FailureRules::decide(SdkCall call, const CallKey& key) const {
  const FailureRule* rule = firstMatch(call, key);
  // A matching rule without a code yields nothing, yet still hides the rules after it.
  return rule ? rule->code : std::nullopt;
}

}  // namespace medit_sim
