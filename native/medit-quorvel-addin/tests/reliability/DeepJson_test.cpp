// Answers built from host documents nested far deeper than any real one, on
// a stack as small as a Windows worker thread's.
#include <pthread.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "server/JsonResponse.h"
#include "server/JsonText.h"

namespace quorvel {
namespace {

using nlohmann::json;

constexpr std::size_t kWindowsThreadStack = 1024 * 1024;

// Runs `work` on a thread of its own with a 1 MiB stack and waits for it.
void runOnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  // A failed ASSERT leaves only this function, not the calling test, so the helper has to return
  // void and the test goes on to its own checks.
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kWindowsThreadStack), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes;
  // the work itself travels through the void pointer.
  const auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)),
            0);
  // The join keeps `work`, and whatever it captured by reference, alive until the thread has
  // finished with it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// `inner` wrapped in `levels` levels, arrays and objects by turns.
json wrapped(json inner, int levels) {
  for (int i = 0; i < levels; ++i) {
    // Level 0 is an array and level 1 an object, so two levels give
    // {"a":1,"k김":[1,inner,"x"],"z":null}. Values on both sides of `inner` show that the writer
    // resumes each container after coming back from a child.
    inner = i % 2 == 0 ? json::array({1, std::move(inner), "x"})
                       : json{{"a", 1}, {"k\xea\xb9\x80", std::move(inner)}, {"z", nullptr}};
  }
  return inner;
}

TEST(CompactJsonText, WritesWhatTheLibraryWritesAtEveryDepth) {
  // The values sit at the edges of number and string writing: the lowest signed and highest
  // unsigned integer, negative zero, the smallest double, control characters and an escaped key.
  const json payload = {
      {"ints",
       {0, -1, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::uint64_t>::max()}},
      {"floats", {1.5, -0.0, 3.0, 1e300, 5e-324, 0.1}},
      {"strings", {"", "quote \" backslash \\ slash /", "\b\f\n\r\t\x01\x1f\x7f", "한국어 ü"}},
      {"literals", {true, false, nullptr}},
      {"empty", {json::array(), json::object()}},
      {"key \"quoted\"\n", "value"},
  };
  for (const int levels : {0, 1, 63, 64, 65, 300}) {
    SCOPED_TRACE(levels);
    const json document = wrapped(payload, levels);
    EXPECT_EQ(compactJsonText(document), document.dump());
  }
  for (const json& scalar :
       {json(nullptr), json(7), json(2.5), json("text"), json::array(), json::object()}) {
    EXPECT_EQ(compactJsonText(scalar), scalar.dump());
  }
}

TEST(CompactJsonText, RefusesInvalidUtf8AsTheLibraryDoesAtEveryDepth) {
  // 0xff occurs nowhere in UTF-8, and 0xc3 opens a two-byte sequence that the following space
  // cannot continue.
  const json badValue = {{"name", "bad \xff byte"}};
  const json badKey = {{"bad \xc3 key", 1}};
  for (const json& inner : {badValue, badKey}) {
    for (const int levels : {0, 100}) {
      SCOPED_TRACE(inner.begin().key() + " at " + std::to_string(levels));
      const json document = wrapped(inner, levels);
      std::string expected;
      try {
        document.dump();
      } catch (const json::type_error& e) {
        expected = e.what();
      }
      // An empty text would mean that dump() accepted the document, leaving nothing to compare
      // with.
      ASSERT_FALSE(expected.empty());
      try {
        compactJsonText(document);
        ADD_FAILURE() << "no exception";
      } catch (const json::type_error& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
    }
  }
}

TEST(SendJson, WritesDocumentsNestedFarDeeperThanAWorkerStackAllows) {
  const struct {
    const char* name;
    std::string open;
    std::string inner;
    std::string close;
  } shapes[] = {
      {"arrays", "[", "", "]"},
      {"objects", R"({"a":)", "1", "}"},
      {"both", R"([{"k":)", "null", "}]"},
  };
  // The "both" shape opens two containers a round, so it reaches 200,000 levels.
  constexpr int kDepth = 100000;
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string text;
    for (int i = 0; i < kDepth; ++i) text += shape.open;
    text += shape.inner;
    for (int i = 0; i < kDepth; ++i) text += shape.close;
    const json document = json::parse(text);
    httplib::Response res;
    runOnSmallStack([&] { sendJson(res, document, 200); });
    EXPECT_EQ(res.status, 200);
    // EXPECT_EQ would print both texts on failure, up to 800,004 characters each.
    EXPECT_TRUE(res.body == text) << "the text differs from the document's";
  }
}

}  // namespace
}  // namespace quorvel
