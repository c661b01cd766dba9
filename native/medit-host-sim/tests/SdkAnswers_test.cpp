// What each SDK function answers from the workstation, in-process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SimFixture.h"
#include "addin/MeditSdk.h"

namespace medit_sim::testing {
namespace {

namespace api = medit::meditLinkAPI;
using nlohmann::json;
using Strings = std::vector<std::string>;

// The gaps are deliberate and other tests rely on them: case 9 has no info, form or bridges, file
// 103 has no type or info, and patient 8 has no info. File 102 is listed by both cases, and 555 is
// listed by case 9 but described nowhere. Filling a gap changes what the failure rows below test.
const json kWorkstation = {
    {"information", {{"Version", "3.4.2"}, {"Name", "Medit Link"}}},
    {"language", "ko-KR"},
    {"currentCase", 12},
    {"cases",
     {{{"id", 12},
       {"info", " {\"CaseName\" : \"A\"} "},
       {"form", {{"Items", {16, 17}}}},
       {"bridges", {{3, 4, 5}, {8, 9}}},
       {"files",
        {{{"id", 101}, {"type", 1}, {"info", {{"CaseItemFileID", 101}}}},
         {{"id", 102}, {"type", 2}, {"info", "not json"}},
         {{"id", 103}}}}},
      {{"id", 9}, {"fileIds", {102, 555, 102}}}}},
    {"patients", {{{"id", 7}, {"info", {{"PatientName", "김민준"}}}}, {{"id", 8}}}},
};

class SdkAnswers : public SimTest {
 protected:
  // Each test starts from this workstation; a test that needs another loads it over this one,
  // which replaces it whole.
  void SetUp() override { load(kWorkstation); }
};

TEST_F(SdkAnswers, AnswersFromTheWorkstation) {
  std::string text;
  EXPECT_EQ(api::getMeditLinkInformations(text), medit::MEDIT_SUCCESS);
  // An info given as a JSON object is answered as compact text with sorted keys, so "Name" comes
  // first although "Version" is written first above.
  EXPECT_EQ(text, R"({"Name":"Medit Link","Version":"3.4.2"})");
  EXPECT_EQ(api::getCurrentLanguage(text), medit::MEDIT_SUCCESS);
  EXPECT_EQ(text, "ko-KR");
  int caseItemID = 0;
  EXPECT_EQ(api::getCaseItemID(caseItemID), medit::MEDIT_SUCCESS);
  EXPECT_EQ(caseItemID, 12);
  std::vector<int> ids;
  EXPECT_EQ(api::getCaseItemIDs(ids), medit::MEDIT_SUCCESS);
  // The IDs keep the order of the workstation; sorting would give 9 before 12.
  EXPECT_EQ(ids, std::vector<int>({12, 9}));
  EXPECT_EQ(api::getCaseItemInfo(12, text), medit::MEDIT_SUCCESS);
  // An info given as a string is passed on untouched, with its odd spaces, even though it happens
  // to be JSON.
  EXPECT_EQ(text, " {\"CaseName\" : \"A\"} ");
  EXPECT_EQ(api::getFormInfo(12, text), medit::MEDIT_SUCCESS);
  EXPECT_EQ(text, R"({"Items":[16,17]})");
  EXPECT_EQ(api::getPatientInfo(7, text), medit::MEDIT_SUCCESS);
  EXPECT_EQ(text, R"({"PatientName":"김민준"})");
  std::vector<std::vector<int>> bridges;
  EXPECT_EQ(api::getBridges(12, bridges), medit::MEDIT_SUCCESS);
  EXPECT_EQ(bridges, std::vector<std::vector<int>>({{3, 4, 5}, {8, 9}}));
  // `bridges` still holds case 12's rows here, so the empty result shows that the call clears it.
  // A known case without bridges is a success, unlike an unknown case.
  EXPECT_EQ(api::getBridges(9, bridges), medit::MEDIT_SUCCESS);
  EXPECT_TRUE(bridges.empty());
  EXPECT_EQ(api::getFileIDs(12, ids), medit::MEDIT_SUCCESS);
  EXPECT_EQ(ids, std::vector<int>({101, 102, 103}));
  EXPECT_EQ(api::getFileIDs(9, ids), medit::MEDIT_SUCCESS);
  // "fileIds" is answered as written, with its repeat and with the ID 555 that no file has.
  EXPECT_EQ(ids, std::vector<int>({102, 555, 102}));
  api::FileType type = api::FILE_TYPE_NONE;
  EXPECT_EQ(api::getFileType(102, type), medit::MEDIT_SUCCESS);
  EXPECT_EQ(type, 2);
}

TEST_F(SdkAnswers, FileInfosFollowTheRequestSkipUnknownFilesAndKeepRepeats) {
  Strings infos = {"stale"};
  // Traced in order: 102 gives "not json", 555 is unknown and 103 has no info, so both are
  // skipped, then 101 and 102 again. Five IDs give three infos and still succeed, so a caller
  // cannot match infos to IDs by position.
  EXPECT_EQ(api::getFileInfos({102, 555, 103, 101, 102}, infos), medit::MEDIT_SUCCESS);
  EXPECT_EQ(infos, Strings({"not json", R"({"CaseItemFileID":101})", "not json"}));
  EXPECT_EQ(api::getFileInfos({}, infos), medit::MEDIT_SUCCESS);
  EXPECT_TRUE(infos.empty());
}

TEST_F(SdkAnswers, ExtraFileInfosComeLastAndReversedOrderTurnsTheWholeList) {
  // The shared constant is copied, so the changes stay inside this test.
  json workstation = kWorkstation;
  workstation["extraFileInfos"] = {{{"CaseItemFileID", 999}}, "raw text"};
  load(workstation);
  Strings infos;
  EXPECT_EQ(api::getFileInfos({102, 101}, infos), medit::MEDIT_SUCCESS);
  EXPECT_EQ(infos, Strings({"not json", R"({"CaseItemFileID":101})", R"({"CaseItemFileID":999})",
                            "raw text"}));
  // The extra infos are appended before the list is turned, so they now come first: the four
  // entries above appear exactly backwards.
  workstation["fileInfoOrder"] = "reversed";
  load(workstation);
  EXPECT_EQ(api::getFileInfos({102, 101}, infos), medit::MEDIT_SUCCESS);
  EXPECT_EQ(infos, Strings({"raw text", R"({"CaseItemFileID":999})", R"({"CaseItemFileID":101})",
                            "not json"}));
}

// Each call with an ID the workstation does not know, or that lacks the value,
// fails with code 1 and leaves its (pre-filled) out-parameter empty.
TEST_F(SdkAnswers, UnknownIdsAndMissingValuesFailWithCodeOneAndEmptyOutParameters) {
  // `run` makes one call, returns its code and reports through `empty` whether the out-parameter
  // was cleared. This lets calls with different out-types share one loop.
  struct Row {
    const char* call;
    std::function<int(bool& empty)> run;
  };
  // Wraps the calls that fill a string. The variable starts as "stale", so `empty` is true only if
  // the call cleared it. The inner lambda copies `function` because it outlives this one.
  auto text = [](auto function) {
    return [function](bool& empty) {
      std::string out = "stale";
      const int code = function(out);
      empty = out.empty();
      return code;
    };
  };
  const Row rows[] = {
      {"getCaseItemInfo(404)",
       text([](std::string& out) { return api::getCaseItemInfo(404, out); })},
      {"getCaseItemInfo(9), no info",
       text([](std::string& out) { return api::getCaseItemInfo(9, out); })},
      {"getFormInfo(404)", text([](std::string& out) { return api::getFormInfo(404, out); })},
      {"getFormInfo(9), no form", text([](std::string& out) { return api::getFormInfo(9, out); })},
      {"getPatientInfo(404)", text([](std::string& out) { return api::getPatientInfo(404, out); })},
      {"getPatientInfo(8), no info",
       text([](std::string& out) { return api::getPatientInfo(8, out); })},
      {"getPatientInfo(12), a case",
       text([](std::string& out) { return api::getPatientInfo(12, out); })},
      {"getBridges(404)",
       [](bool& empty) {
         // Filled beforehand for the same reason as the strings: a call that fails without
         // touching the list would leave it non-empty.
         std::vector<std::vector<int>> out = {{1}};
         const int code = api::getBridges(404, out);
         empty = out.empty();
         return code;
       }},
      {"getFileIDs(404)",
       [](bool& empty) {
         std::vector<int> out = {1};
         const int code = api::getFileIDs(404, out);
         empty = out.empty();
         return code;
       }},
      {"getFileType(404)",
       [](bool& empty) {
         // For a file type, "empty" means FILE_TYPE_NONE, so the variable starts with another
         // type.
         api::FileType out = api::FILE_TYPE_MESH_SCAN;
         const int code = api::getFileType(404, out);
         empty = out == api::FILE_TYPE_NONE;
         return code;
       }},
      {"getFileType(103), no type",
       [](bool& empty) {
         api::FileType out = api::FILE_TYPE_MESH_SCAN;
         const int code = api::getFileType(103, out);
         empty = out == api::FILE_TYPE_NONE;
         return code;
       }},
      {"downloadFile(404)",
       [](bool& empty) {
         // downloadFile has no out-parameter, so the row reports it as empty to satisfy the shared
         // check.
         empty = true;
         return static_cast<int>(api::downloadFile(404));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    // Starting with false makes a row fail if its call never sets the flag.
    bool empty = false;
    EXPECT_EQ(row.run(empty), medit::MEDIT_FAILED);
    EXPECT_TRUE(empty);
  }
}

TEST_F(SdkAnswers, AnEmptyWorkstationHasNoInformationLanguageOrCurrentCase) {
  load(json::object());
  std::string text = "stale";
  EXPECT_EQ(api::getMeditLinkInformations(text), medit::MEDIT_FAILED);
  EXPECT_EQ(text, "");
  text = "stale";
  EXPECT_EQ(api::getCurrentLanguage(text), medit::MEDIT_FAILED);
  EXPECT_EQ(text, "");
  // Starting from 5 shows that a failed call resets the ID to 0 instead of leaving the old value.
  int caseItemID = 5;
  EXPECT_EQ(api::getCaseItemID(caseItemID), medit::MEDIT_FAILED);
  EXPECT_EQ(caseItemID, 0);
  std::vector<int> ids = {1};
  // The list of cases differs from the calls above: having no cases is an empty answer, not a
  // failure.
  EXPECT_EQ(api::getCaseItemIDs(ids), medit::MEDIT_SUCCESS);
  EXPECT_TRUE(ids.empty());
}

TEST_F(SdkAnswers, InfoTextsComeFromStringsValuesAndBase64WithStorageReplaced) {
  // The placeholder is expected to become the absolute, normalized path, so the expected texts are
  // built from the same form.
  const std::string storage =
      std::filesystem::absolute(storage_.path()).lexically_normal().string();
  // The path as it stands inside a JSON string (Windows paths have backslashes).
  const std::string storageJson = json(storage).dump().substr(1, json(storage).dump().size() - 2);
  struct Row {
    json info;
    std::string text;
  };
  // Strings are answered as they are, apart from the storage path; any other JSON value is
  // answered as its compact text. A null info counts as present and gives "null" with success,
  // whereas a missing info fails. In the object row the path is expected in its JSON-escaped form,
  // in the raw string it is not.
  const Row rows[] = {
      {"  raw ${STORAGE} text\n", "  raw " + storage + " text\n"},
      {{{"FileFullPath", "${STORAGE}/12/a.stl"}, {"B", 1}},
       R"({"B":1,"FileFullPath":")" + storageJson + R"(/12/a.stl"})"},
      {json::array({1, "x"}), R"([1,"x"])"},
      {42, "42"},
      {nullptr, "null"},
      {true, "true"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.info.dump());
    load({{"cases", {{{"id", 1}, {"info", row.info}}}}});
    std::string text;
    EXPECT_EQ(api::getCaseItemInfo(1, text), medit::MEDIT_SUCCESS);
    EXPECT_EQ(text, row.text);
  }
  // The base64 sibling wins over the plain key, and its text too gets the storage path.
  load({{"informationBase64", "JHtTVE9SQUdFfS//"}, {"information", "plain"}});  // "${STORAGE}/\xff"
  std::string text;
  EXPECT_EQ(api::getMeditLinkInformations(text), medit::MEDIT_SUCCESS);
  // The last byte is FF, which a plain JSON string could not carry as valid UTF-8; base64 lets a
  // workstation hold such texts, and the answer keeps the byte unchanged.
  EXPECT_EQ(text, storage + "/\xff");
  // The form has both keys and must answer the decoded one, "form" and not "plain". The patient
  // has only the base64 key, which is enough by itself.
  load({{"cases", {{{"id", 1}, {"form", "plain"}, {"formBase64", "Zm9ybQ=="}}}},
        {"patients", {{{"id", 2}, {"infoBase64", "cGF0aWVudA=="}}}}});
  EXPECT_EQ(api::getFormInfo(1, text), medit::MEDIT_SUCCESS);
  EXPECT_EQ(text, "form");
  EXPECT_EQ(api::getPatientInfo(2, text), medit::MEDIT_SUCCESS);
  EXPECT_EQ(text, "patient");
}

// A storage path with a quote or a backslash still gives JSON infos that parse,
// holding the path itself.
TEST_F(SdkAnswers, StoragePathsAreEscapedInsideJsonInfos) {
  std::filesystem::path odd = storage_.path() / "lab \"B\" \\ 2";
  // With an error code, a refused name makes the call return false instead of throwing, and the
  // plainer name below is tried.
  std::error_code refused;
  if (!std::filesystem::create_directories(odd, refused)) {
    // Windows allows no quote in a name; its paths hold backslashes anyway.
    odd = storage_.path() / "lab B 2";
    std::filesystem::create_directories(odd);
  }
  // load() would pass the fixture's own folder, so the workstation is loaded directly with the odd
  // path.
  loadWorkstation(json({{"information", {{"StoragePath", "${STORAGE}"}}}}).dump(), odd.string());
  std::string text;
  // A fatal check, because parsing the text makes sense only after a successful call.
  ASSERT_EQ(api::getMeditLinkInformations(text), medit::MEDIT_SUCCESS);
  const json information = json::parse(text);
  EXPECT_EQ(information["StoragePath"], odd.string());
}

TEST_F(SdkAnswers, CallsSleepTheLatencyFirstAlsoWhenARuleFailsThem) {
  json workstation = kWorkstation;
  // Each call must take at least 40 ms. The rule gives getCaseItemID code 5 and no delay of its
  // own, so the time measured for it can only be the general latency.
  workstation["callLatencyMs"] = 40;
  workstation["failures"] = {{{"call", "getCaseItemID"}, {"code", 5}}};
  load(workstation);
  // Checks the code and returns the time taken. Only a lower limit is tested, since a busy machine
  // may take any longer time; the steady clock is not moved by changes to the system time.
  auto elapsed = [](const std::function<int()>& call, int expectedCode) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call(), expectedCode);
    return std::chrono::steady_clock::now() - start;
  };
  api::FileType type = api::FILE_TYPE_NONE;
  int caseItemID = 0;
  EXPECT_GE(elapsed([&] { return api::getFileType(101, type); }, 0), std::chrono::milliseconds(40));
  EXPECT_GE(elapsed([&] { return api::getCaseItemID(caseItemID); }, 5),
            std::chrono::milliseconds(40));
}

TEST_F(SdkAnswers, ShowMessageReachesTheSinkAndSucceeds) {
  std::vector<std::string> seen;
  // The sink refers to the local `seen`, so it must not be called after this test; the fixture's
  // TearDown puts the default sink back.
  setMessageSink([&](int type, const std::string& title, const std::string& text) {
    seen.push_back(std::to_string(type) + "|" + title + "|" + text);
  });
  EXPECT_EQ(api::showMessage(api::MESSAGE_TYPE_ERROR, "Quorvel", "연결 실패"),
            medit::MEDIT_SUCCESS);
  // The 3 is the number behind MESSAGE_TYPE_ERROR, so this also fixes the value the sink receives.
  EXPECT_EQ(seen, Strings({"3|Quorvel|연결 실패"}));
}

TEST_F(SdkAnswers, TheLinkerForwardsToTheApplication) {
  // The two overrides give answers that can be told apart: the command's result depends on its
  // name, so a linker that returned a constant would fail one of the checks.
  struct Application : medit::MeditAddinApplication {
    bool executeCommand(const std::string& name) override { return name == "yes"; }
    bool hostQuery() override { return true; }
  } application;
  medit::addin::IAddinApplication& host = application;
  medit::addin::IAddinLinker* linker = host.createAddinLinker();
  ASSERT_NE(linker, nullptr);
  // Asking again returns the same linker, so a caller must not treat each result as a new object
  // of its own.
  EXPECT_EQ(host.createAddinLinker(), linker);
  EXPECT_TRUE(linker->executeCommand("yes"));
  EXPECT_FALSE(linker->executeCommand("no"));
  EXPECT_TRUE(linker->hostQuery());
}

}  // namespace
}  // namespace medit_sim::testing
