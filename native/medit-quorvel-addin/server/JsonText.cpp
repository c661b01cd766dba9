#include "server/JsonText.h"

#include <vector>

namespace quorvel {
namespace {

using nlohmann::json;

// Levels of nesting that the library's recursive writer is given directly: a
// few kilobytes of stack even in sanitizer builds.
constexpr int kDirectWriteDepth = 64;

// True when no array or object inside `value` lies more than `levels` levels
// deep. Recurses at most `levels` times.
bool nestsAtMost(const json& value, int levels) {
  if (!value.is_structured()) return true;
  if (levels == 0) return false;
  for (const json& child : value) {
    if (child.is_structured() && !nestsAtMost(child, levels - 1)) return false;
  }
  return true;
}

// An array or object being written, and where in it the writer stands.
struct OpenContainer {
  const json* container;
  json::const_iterator next;
};

std::string writeWithHeapStack(const json& root) {
  std::string text;
  std::vector<OpenContainer> open;
  const auto begin = [&text, &open](const json& value) {
    if (value.is_structured()) {
      text += value.is_array() ? '[' : '{';
      open.push_back({&value, value.cbegin()});
    } else {
      text += value.dump();  // a scalar: the library's own number and string forms
    }
  };
  begin(root);
  while (!open.empty()) {
    OpenContainer& top = open.back();
    const json& container = *top.container;
    if (top.next == container.cend()) {
      text += container.is_array() ? ']' : '}';
      open.pop_back();
      continue;
    }
    if (top.next != container.cbegin()) text += ',';
    const json::const_iterator member = top.next++;
    if (container.is_object()) {
      text += json(member.key()).dump();
      text += ':';
    }
    begin(*member);  // may grow `open`: `top` is not used after this
  }
  return text;
}

}  // namespace

std::string compactJsonText(const json& value) {
  if (nestsAtMost(value, kDirectWriteDepth)) return value.dump();
  return writeWithHeapStack(value);
}

}  // namespace quorvel
