// Failure rules: which calls they decide, how "id" and "nth" narrow them, that
// a failing call fills and writes nothing, and the rules that make calls slow
// (per-call latency, held calls) and how the host's unload ends a held call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SimFixture.h"
#include "addin/MeditSdk.h"

namespace medit_sim::testing {
namespace {

namespace api = medit::meditLinkAPI;
using nlohmann::json;

// One case with two files whose infos have no path; the tests vary the rules alone. `failures`
// must be a JSON array, or loading is refused.
json workstationWith(const json& failures) {
  json workstation = json::parse(R"({
    "currentCase": 12,
    "cases": [{"id": 12, "files": [
      {"id": 101, "type": 1, "info": {"FileName": "Maxilla.stl"}},
      {"id": 102, "type": 1, "info": {"FileName": "Mandible.stl"}}
    ]}]
  })");
  workstation["failures"] = failures;
  return workstation;
}

// Gives the call's return code and drops the type, since the rules are judged by codes.
int fileType(int id) {
  api::FileType type = api::FILE_TYPE_NONE;
  return api::getFileType(id, type);
}

using FailureRules = SimTest;

TEST_F(FailureRules, DecideCallsByFunctionIdAndNth) {
  struct Row {
    const char* name;
    json failures;
    std::vector<int> calledIds;  // getFileType, in this order
    std::vector<int> codes;
  };
  // Without a rule, 101 and 102 give 0 and the unknown 404 gives 1. In the row where nth counts
  // only calls of its id, the second call for 101 is the fourth overall, hence 0, 0, 0, 7, 0. In
  // the row where a later rule counts decided calls, the first call is decided by the first rule
  // but still counted by the second, so the second call gives 4; otherwise the third would.
  const Row rows[] = {
      {"function only", {{{"call", "getFileType"}, {"code", 9}}}, {101, 102, 404}, {9, 9, 9}},
      {"another function", {{{"call", "getFileIDs"}, {"code", 9}}}, {101, 404}, {0, 1}},
      {"id", {{{"call", "getFileType"}, {"id", 102}, {"code", 7}}}, {101, 102, 102}, {0, 7, 7}},
      {"nth", {{{"call", "getFileType"}, {"nth", 2}, {"code", 7}}}, {101, 102, 101}, {0, 7, 0}},
      {"nth counts only calls of its id",
       {{{"call", "getFileType"}, {"id", 101}, {"nth", 2}, {"code", 7}}},
       {102, 101, 102, 101, 101},
       {0, 0, 0, 7, 0}},
      {"first rule decides",
       {{{"call", "getFileType"}, {"id", 101}, {"code", 3}},
        {{"call", "getFileType"}, {"code", 4}}},
       {101, 102},
       {3, 4}},
      {"a later rule counts calls that an earlier one decided",
       {{{"call", "getFileType"}, {"nth", 1}, {"code", 3}},
        {{"call", "getFileType"}, {"nth", 2}, {"code", 4}}},
       {101, 101, 101},
       {3, 4, 0}},
      {"code 0 makes a failing call succeed",
       {{{"call", "getFileType"}, {"id", 404}, {"code", 0}}},
       {404, 405},
       {0, 1}},
      {"negative codes", {{{"call", "getFileType"}, {"code", -2}}}, {101}, {-2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row loads a workstation of its own, so the nth counts start afresh.
    load(workstationWith(row.failures));
    std::vector<int> codes;
    for (int id : row.calledIds) codes.push_back(fileType(id));
    EXPECT_EQ(codes, row.codes);
  }
}

TEST_F(FailureRules, IdMatchesListMembersAndTheFirstIntegerArgument) {
  // The ids stand in different places: in a list of files for the first two rules, and as the
  // first integer for the others. For showMessage that integer is the message type, so id 3
  // matches the error type but not the information type.
  load(workstationWith({{{"call", "getFileInfos"}, {"id", 102}, {"code", 5}},
                        {{"call", "exportFilesWithOption"}, {"id", 102}, {"code", 6}},
                        {{"call", "exportScanResultFilesWithOption"}, {"id", 12}, {"code", 8}},
                        {{"call", "showMessage"}, {"id", 3}, {"code", 2}}}));
  std::vector<std::string> infos;
  EXPECT_EQ(api::getFileInfos({101}, infos), 0);
  EXPECT_EQ(api::getFileInfos({101, 102}, infos), 5);
  // The call before succeeded and filled the list, so an empty list shows that the failing call
  // cleared it.
  EXPECT_TRUE(infos.empty());
  std::vector<std::string> paths;
  const std::string dir = storage_.str();
  EXPECT_EQ(api::exportFilesWithOption({101, 102}, dir, paths, "", api::CAD_PROGRAM_NONE,
                                       api::MESH_FORMAT_STL, true),
            6);
  EXPECT_EQ(api::exportScanResultFilesWithOption(12, dir, paths, "", api::CAD_PROGRAM_NONE,
                                                 api::MESH_FORMAT_STL, true),
            8);
  EXPECT_TRUE(paths.empty());
  EXPECT_TRUE(std::filesystem::is_empty(storage_.path()));
  // This sink fails the test if a message that a rule refuses is shown all the same.
  setMessageSink([](int, const std::string&, const std::string&) { FAIL() << "shown"; });
  EXPECT_EQ(api::showMessage(api::MESSAGE_TYPE_ERROR, "Quorvel", "x"), 2);
  // The next message matches no rule and does reach the sink, so the failing one has to be
  // replaced first.
  setMessageSink([](int, const std::string&, const std::string&) {});
  EXPECT_EQ(api::showMessage(api::MESSAGE_TYPE_INFORMATION, "Quorvel", "x"), 0);
}

TEST_F(FailureRules, AFailingCallFillsAndWritesNothing) {
  const std::string target = (storage_ / "12" / "Maxilla.stl").string();
  json workstation = workstationWith({{{"call", "downloadFile"}, {"code", 4}},
                                      {{"call", "getCaseItemID"}, {"code", 4}},
                                      {{"call", "getFileIDs"}, {"code", 4}}});
  // The file's info names no path, so without this target a download would have nowhere to write
  // and the check for a missing file would prove nothing.
  workstation["cases"][0]["files"][0]["downloadTo"] = target;
  load(workstation);
  EXPECT_EQ(api::downloadFile(101), 4);
  EXPECT_FALSE(std::filesystem::exists(target));
  int caseItemID = 0;
  EXPECT_EQ(api::getCaseItemID(caseItemID), 4);
  // A successful call would have set this to 12.
  EXPECT_EQ(caseItemID, 0);
  // Starts with an entry so that the empty list afterwards shows that the call cleared it.
  std::vector<int> ids = {1};
  EXPECT_EQ(api::getFileIDs(12, ids), 4);
  EXPECT_TRUE(ids.empty());
}

TEST_F(FailureRules, CodeZeroOnAKnownIdGivesTheNormalAnswer) {
  load(workstationWith({{{"call", "getFileIDs"}, {"code", 0}}}));
  std::vector<int> ids;
  EXPECT_EQ(api::getFileIDs(12, ids), 0);
  EXPECT_EQ(ids, std::vector<int>({101, 102}));
  // 404 is no case, so code 0 has no real answer behind it: the call succeeds with an empty list,
  // and the ids left from the call before are gone.
  EXPECT_EQ(api::getFileIDs(404, ids), 0);
  EXPECT_TRUE(ids.empty());
}

TEST_F(FailureRules, ExactlyOneOfManyConcurrentCallsIsTheNth) {
  // 8 threads with 250 calls each make 2000 calls, so the 500th is reached only if all threads
  // share one count. A count that was not atomic could give the number 500 to two calls, or to
  // none.
  load(workstationWith({{{"call", "getFileType"}, {"nth", 500}, {"code", 9}}}));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        if (fileType(101) == 9) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 1);
}

// An add-in's application, built on the SDK's base class.
class Application : public medit::MeditAddinApplication {};

// True when building one application throws.
bool constructionThrows() {
  // An application that does get built is destroyed again on return, so successive calls do not
  // overlap.
  try {
    Application application;
    return false;
  } catch (const std::runtime_error&) {
    return true;
  }
}

TEST_F(FailureRules, MakeTheApplicationBaseConstructorThrow) {
  struct Row {
    const char* name;
    json failures;
    std::vector<bool> throws;  // successive constructions
  };
  // The constructor takes no id, so a rule with one cannot match it. A rule with code 0 lets it
  // succeed, and a rule for an SDK function does not touch it.
  const Row rows[] = {
      {"the first two",
       {{{"call", "MeditAddinApplication"}, {"nth", 1}, {"code", 1}},
        {{"call", "MeditAddinApplication"}, {"nth", 2}, {"code", 1}}},
       {true, true, false, false}},
      {"every one", {{{"call", "MeditAddinApplication"}, {"code", 5}}}, {true, true, true}},
      {"code 0", {{{"call", "MeditAddinApplication"}, {"code", 0}}}, {false, false}},
      {"an id never matches",
       {{{"call", "MeditAddinApplication"}, {"id", 1}, {"code", 1}}},
       {false, false}},
      {"rules of SDK functions", {{{"call", "getFileType"}, {"code", 1}}}, {false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    load(workstationWith(row.failures));
    std::vector<bool> throws;
    // The expected list also sets how many constructions are tried, in order, which is what the
    // nth rules count.
    for (std::size_t i = 0; i < row.throws.size(); ++i) throws.push_back(constructionThrows());
    EXPECT_EQ(throws, row.throws);
  }
}

using std::chrono::milliseconds;

// How long one call takes, checking its code on the way.
template <typename Call>
milliseconds timed(Call call, int expectedCode) {
  // The steady clock is not moved by changes to the system time, which could otherwise falsify the
  // measured span.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call(), expectedCode);
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

// The counterpart of fileType for a second SDK function, used to show that a delay on one call
// leaves the other alone.
int fileIds(int caseItemID) {
  std::vector<int> ids;
  return api::getFileIDs(caseItemID, ids);
}

TEST_F(FailureRules, LatencyPerCallAndHangRulesSlowOnlyTheCallsTheyName) {
  // The same figure is the delay and the limit: slow rows must reach 150 ms, and the others must
  // finish before it.
  constexpr int kSlow = 150;  // what a row makes slow takes at least this long
  struct Row {
    const char* name;
    json keys;     // added to the workstation
    bool askType;  // getFileType(101), else getFileIDs(12)
    int code;
    bool slow;  // at least kSlow; otherwise below the slow rows' figure
  };
  const json hangType = {{{"call", "getFileType"}, {"hangMs", kSlow}, {"code", 9}}};
  const json hangTypeNormally = {{{"call", "getFileType"}, {"hangMs", kSlow}}};
  // Holds file 102 for a minute, while the row that uses it asks for 101. If the id were ignored,
  // the call would far exceed the limit.
  const json hangOtherId = {{{"call", "getFileType"}, {"id", 102}, {"hangMs", 60000}}};
  const Row rows[] = {
      {"callLatencyMsByCall slows its call",
       {{"callLatencyMsByCall", {{"getFileType", kSlow}}}},
       true,
       0,
       true},
      {"callLatencyMsByCall leaves the others",
       {{"callLatencyMsByCall", {{"getFileType", kSlow}}}},
       false,
       0,
       false},
      {"callLatencyMsByCall overrides callLatencyMs for its call",
       {{"callLatencyMs", kSlow}, {"callLatencyMsByCall", {{"getFileType", 0}}}},
       true,
       0,
       false},
      {"callLatencyMs stays the default of the others",
       {{"callLatencyMs", kSlow}, {"callLatencyMsByCall", {{"getFileType", 0}}}},
       false,
       0,
       true},
      {"hangMs holds the call, then its code", {{"failures", hangType}}, true, 9, true},
      {"hangMs without code: the normal answer after the hold",
       {{"failures", hangTypeNormally}},
       true,
       0,
       true},
      {"hangMs with an id holds only that id's calls", {{"failures", hangOtherId}}, true, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json workstation = workstationWith(json::array());
    // update() replaces whole top-level keys, so a row's "failures" takes the place of the empty
    // list, and other rows keep that list.
    workstation.update(row.keys);
    load(workstation);
    const milliseconds took = row.askType ? timed([] { return fileType(101); }, row.code)
                                          : timed([] { return fileIds(12); }, row.code);
    if (row.slow) {
      EXPECT_GE(took.count(), kSlow);
    } else {
      EXPECT_LT(took.count(), kSlow);
    }
  }
}

TEST_F(FailureRules, TheHostsUnloadEndsHeldCallsAtOnceAndHoldsNoMore) {
  // The hold is ten minutes, so finishing within the one-minute limits below can only mean that it
  // was cut short.
  load(workstationWith({{{"call", "getFileType"}, {"hangMs", 600000}, {"code", 9}}}));
  const auto start = std::chrono::steady_clock::now();
  std::thread held([] { EXPECT_EQ(fileType(101), 9); });
  // Gives the thread time to enter its hold. Should it arrive only after the release, the call is
  // not held at all and the result is the same.
  std::this_thread::sleep_for(milliseconds(100));
  releaseHeldCalls();
  // The thread checks for code 9 itself: a hold that ends early still gives the code of its rule.
  held.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // The release also covers calls made later, so this one returns without the hold but still with
  // the rule's code.
  EXPECT_LT(timed([] { return fileType(101); }, 9), std::chrono::seconds(60));

  // A workstation loaded afterwards holds calls again.
  load(workstationWith({{{"call", "getFileType"}, {"hangMs", 100}}}));
  // The new rule has no code, so the call waits its 100 ms and then gives the normal answer, 0.
  EXPECT_GE(timed([] { return fileType(101); }, 0).count(), 100);
}

}  // namespace
}  // namespace medit_sim::testing
