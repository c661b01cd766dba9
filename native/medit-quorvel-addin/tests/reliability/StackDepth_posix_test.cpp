// How deep the bridge's own work goes on a thread's stack, measured on a
// stack painted with a known byte before the work runs: the untouched bytes
// left at its far end tell how much of it the work used. Measured: the route
// patterns' cost per byte of path (the library matches paths with std::regex,
// which recurses per byte), the path bound's cost, and the deepest inputs of
// the hostile-input suite run through the route handlers as a worker runs
// them (bodies nested a million deep, host documents 10,000 deep).
//
// The bridge's threads reserve kBridgeThreadStack; what its own work needs
// must leave the host's SDK functions, which run on the workers, at least the
// 1 MiB that the host's own threads give them.
#include <pthread.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "SimControl.h"
#include "routes/CatalogRoutes.h"
#include "routes/DownloadRoute.h"
#include "routes/ExportRoute.h"
#include "server/FrontDoor.h"
#include "server/RoutePathBound.h"
#include "server/connections/BridgeThread.h"
#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using nlohmann::json;

constexpr std::size_t kPaintedStack = 16u * 1024u * 1024u;
constexpr unsigned char kPaint = 0xA5;
constexpr std::size_t kWindowsThreadStack = 1024u * 1024u;
// What the bridge's own work may take of its threads' stacks: the rest is the
// host SDK's, at least what the host's threads have.
constexpr std::size_t kBridgeOwnShare = kBridgeThreadStack - kWindowsThreadStack;

// The route table's patterns, as it registers them.
const char* const kRoutePatterns[] = {
    "/health",
    "/medit/info",
    "/case/current",
    "/cases",
    R"(/case/(\d+))",
    R"(/case/(\d+)/files)",
    R"(/case/(\d+)/form)",
    R"(/case/(\d+)/bridges)",
    R"(/patient/(\d+))",
    R"(/case/(\d+)/export-scans)",
    R"(/case/(\d+)/download)",
};

// Not instrumented: the painted bytes lie outside any live object.
__attribute__((no_sanitize("address", "thread"))) std::size_t untouchedBytes(
    const unsigned char* stack) {
  std::size_t count = 0;
  while (count < kPaintedStack && stack[count] == kPaint) ++count;
  return count;
}

std::size_t paintedStackUse(const std::function<void()>& work) {
  void* stack = ::mmap(nullptr, kPaintedStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (stack == MAP_FAILED) throw std::runtime_error("no memory for a painted stack");
  std::memset(stack, kPaint, kPaintedStack);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, kPaintedStack);
  pthread_t thread;
  const auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  const int started =
      pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attributes);
  if (started == 0) pthread_join(thread, nullptr);
  const std::size_t used = kPaintedStack - untouchedBytes(static_cast<unsigned char*>(stack));
  ::munmap(stack, kPaintedStack);
  if (started != 0) throw std::runtime_error("no thread for a painted stack");
  return used;
}

// Bytes of stack that `work` uses beyond a thread that does nothing (the
// thread's own control block and thread-local storage sit on its stack). The
// first threads of a process take more (the loader binds symbols on them):
// the least of a few idle threads counts.
std::size_t stackUsedBy(const std::function<void()>& work) {
  static const std::size_t idle = [] {
    std::size_t least = paintedStackUse([] {});
    for (int i = 0; i < 3; ++i) least = std::min(least, paintedStackUse([] {}));
    return least;
  }();
  const std::size_t used = paintedStackUse(work);
  return used > idle ? used - idle : 0;
}

// The most stack any route pattern takes to match `path`, as the library
// matches a request's path.
std::size_t routeMatchingStack(const std::string& path) {
  std::size_t deepest = 0;
  for (const char* pattern : kRoutePatterns) {
    const std::regex route(pattern);
    deepest = std::max(deepest, stackUsedBy([&] {
                         std::smatch matches;
                         std::regex_match(path, matches, route);
                       }));
  }
  return deepest;
}

// Paths of `length` bytes that cost the patterns most: digits where a case
// ID goes, with and without a route's tail.
std::vector<std::string> costliestPaths(std::size_t length) {
  std::vector<std::string> paths;
  for (const std::string tail : {"", "/export-scans", "/x"}) {
    const std::string head = "/case/";
    paths.push_back(head + std::string(length - head.size() - tail.size(), '7') + tail);
  }
  return paths;
}

TEST(RoutePatternStack, AtThePathBoundTakesAFractionOfAWindowsStack) {
  std::size_t atBound = 0;
  for (const std::string& path : costliestPaths(kRoutePathLimit)) {
    atBound = std::max(atBound, routeMatchingStack(path));
  }
  // What a request line of 8 KiB would have let through without the bound.
  std::size_t atRequestLineLimit = 0;
  for (const std::string& path : costliestPaths(8000)) {
    atRequestLineLimit = std::max(atRequestLineLimit, routeMatchingStack(path));
  }
  const double perByte = static_cast<double>(atRequestLineLimit - atBound) /
                         static_cast<double>(8000 - kRoutePathLimit);
  std::cout << "route patterns: " << atBound << " bytes of stack at the bound of "
            << kRoutePathLimit << " bytes, " << atRequestLineLimit << " for a path of 8000 bytes ("
            << perByte << " per byte)\n";
  RecordProperty("stackAtPathBound", static_cast<int>(atBound));
  RecordProperty("stackFor8000BytePath", static_cast<int>(atRequestLineLimit));
  EXPECT_LE(atBound, kWindowsThreadStack / 4);
}

// The handlers of the deepest hostile inputs, run on a painted stack the way a
// worker runs them: route, escaping exception mapped, answer written.
class StackDepthOfRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    exportDir_ = (storage_.path() / "export").string();
    const json workstation = {
        {"cases",
         {{{"id", 12},
           {"info", {{"CaseName", "crown"}}},
           {"files",
            {{{"id", 101},
              {"type", 1},
              {"info", {{"CaseItemFileID", 101}, {"FileName", "Maxilla.stl"}}}}}}},
          {{"id", 20}, {"info", std::string(10000, '[') + std::string(10000, ']')}}}}};
    medit_sim::setCallLog("");
    medit_sim::loadWorkstation(workstation.dump(), storage_.path().string());
  }

  using Handler = void (*)(const httplib::Request&, httplib::Response&);

  std::size_t served(Handler handler, const std::string& pattern, const std::string& path,
                     const std::string& body) {
    httplib::Request req;
    req.path = path;
    req.body = body;
    const std::regex route(pattern);
    std::regex_match(req.path, req.matches, route);
    httplib::Response res;
    const std::size_t used = stackUsedBy([&] {
      try {
        handler(req, res);
      } catch (...) {
        answerEscapedException(res, std::current_exception());
      }
    });
    EXPECT_GT(res.status, 0) << path;
    return used;
  }

  testing::TempDir storage_;
  std::string exportDir_;
};

TEST_F(StackDepthOfRoutes, TheDeepestInputsLeaveTheHostItsMegabyte) {
  const std::size_t depth = 1000000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  const std::string deepObject = [&] {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "1" + std::string(depth, '}');
  }();
  const std::string dir = json(exportDir_).dump();
  const struct {
    const char* name;
    Handler handler;
    const char* pattern;
    std::string path;
    std::string body;
  } rows[] = {
      {"export body of arrays", answerExportScans, R"(/case/(\d+)/export-scans)",
       "/case/12/export-scans", deep},
      {"download body of arrays", answerDownload, R"(/case/(\d+)/download)", "/case/12/download",
       deep},
      {"download fileIds", answerDownload, R"(/case/(\d+)/download)", "/case/12/download",
       R"({"fileIds":)" + deep + "}"},
      {"export fileIds", answerExportScans, R"(/case/(\d+)/export-scans)", "/case/12/export-scans",
       R"({"dir":)" + dir + R"(,"fileIds":)" + deep + R"(,"selection":{"maxillaBase":true}})"},
      {"export selection", answerExportScans, R"(/case/(\d+)/export-scans)",
       "/case/12/export-scans", R"({"dir":)" + dir + R"(,"selection":)" + deep + "}"},
      {"export with a deep object", answerExportScans, R"(/case/(\d+)/export-scans)",
       "/case/12/export-scans", R"({"dir":)" + dir + R"(,"x":)" + deepObject + "}"},
      {"case info 10,000 deep", answerCase, R"(/case/(\d+))", "/case/20", ""},
  };
  std::size_t deepest = 0;
  for (const auto& row : rows) {
    const std::size_t used = served(row.handler, row.pattern, row.path, row.body);
    std::cout << row.name << ": " << used << " bytes of stack\n";
    deepest = std::max(deepest, used);
  }
  RecordProperty("deepestRouteStack", static_cast<int>(deepest));
  EXPECT_LE(deepest, kBridgeOwnShare / 4);
}

}  // namespace
}  // namespace quorvel
