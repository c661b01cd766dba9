// Workstation files that do not follow the format are refused with a text
// that names the place and the problem; the previous workstation stays.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "SimFixture.h"
#include "addin/MeditSdk.h"

namespace medit_sim::testing {
namespace {

// Pairs a workstation text with the message its refusal must carry.
struct Refusal {
  const char* document;
  // Only the start of the message: rows that stop after "not valid JSON: " or "accepted:
  // showMessage, " leave the rest open.
  const char* message;
};

// Ranges are tried one step outside: 2147483648 and -2147483649 lie just past a 32-bit integer,
// and nth 0 just below 1. 12.0 and 1.0 are refused although they are whole, because they are
// written as floating-point numbers. A duplicate is reported at its second place. File IDs must be
// unique across cases too: file 5 under both case 1 and case 2 is refused at cases[1].files[0].id.
const Refusal kRefusals[] = {
    {"", "not valid JSON: "},
    {"{\"language\":\"ko\",}", "not valid JSON: "},
    {"{\"language\":\"\xff\"}", "not valid JSON: "},
    {"[1]", "the document is not a JSON object"},
    {R"({"language":5})", "language: expected a string"},
    {R"({"currentCase":"12"})", "currentCase: expected a 32-bit integer"},
    {R"({"currentCase":2147483648})", "currentCase: expected a 32-bit integer"},
    {R"({"currentCase":12.0})", "currentCase: expected a 32-bit integer"},
    {R"({"caseIds":{}})", "caseIds: expected an array of 32-bit integers"},
    {R"({"caseIds":[1,"2"]})", "caseIds[1]: expected a 32-bit integer"},
    {R"({"cases":{}})", "cases: expected an array"},
    {R"({"cases":[5]})", "cases[0]: expected an object"},
    {R"({"cases":[{}]})", "cases[0]: missing \"id\""},
    {R"({"cases":[{"id":1},{"id":1}]})", "cases[1].id: case 1 is listed twice"},
    {R"({"cases":[{"id":1,"bridges":[1]}]})",
     "cases[0].bridges[0]: expected an array of 32-bit integers"},
    {R"({"cases":[{"id":1,"bridges":[[1],[2,"x"]]}]})",
     "cases[0].bridges[1][1]: expected a 32-bit integer"},
    {R"({"cases":[{"id":1,"fileIds":[-2147483649]}]})",
     "cases[0].fileIds[0]: expected a 32-bit integer"},
    {R"({"cases":[{"id":1,"infoBase64":"abc"}]})", "cases[0].infoBase64: not valid base64"},
    {R"({"cases":[{"id":1,"formBase64":5}]})", "cases[0].formBase64: expected a string"},
    {R"({"cases":[{"id":1,"files":{}}]})", "cases[0].files: expected an array"},
    {R"({"cases":[{"id":1,"files":[{"type":1}]}]})", "cases[0].files[0]: missing \"id\""},
    {R"({"cases":[{"id":1,"files":[{"id":5,"type":"1"}]}]})",
     "cases[0].files[0].type: expected a 32-bit integer"},
    {R"({"cases":[{"id":1,"files":[{"id":5,"present":"yes"}]}]})",
     "cases[0].files[0].present: expected true or false"},
    {R"({"cases":[{"id":1,"files":[{"id":5,"content":5}]}]})",
     "cases[0].files[0].content: expected a string"},
    {R"({"cases":[{"id":1,"files":[{"id":5,"downloadTo":null}]}]})",
     "cases[0].files[0].downloadTo: expected a string"},
    {R"({"cases":[{"id":1,"files":[{"id":5,"infoBase64":"TQ="}]}]})",
     "cases[0].files[0].infoBase64: not valid base64"},
    {R"({"cases":[{"id":1,"files":[{"id":5}]},{"id":2,"files":[{"id":5}]}]})",
     "cases[1].files[0].id: file 5 is listed twice"},
    {R"({"patients":[{"id":7},{"id":7}]})", "patients[1].id: patient 7 is listed twice"},
    {R"({"patients":[{"id":true}]})", "patients[0].id: expected a 32-bit integer"},
    {R"({"extraFileInfos":{}})", "extraFileInfos: expected an array"},
    {R"({"fileInfoOrder":"random"})", "fileInfoOrder: expected \"asked\" or \"reversed\""},
    {R"({"callLatencyMs":-1})", "callLatencyMs: expected a non-negative 32-bit integer"},
    {R"({"callLatencyMs":1.5})", "callLatencyMs: expected a non-negative 32-bit integer"},
    {R"({"callLatencyMsByCall":[]})", "callLatencyMsByCall: expected an object"},
    {R"({"callLatencyMsByCall":{"getFoo":5}})",
     "callLatencyMsByCall.getFoo: \"getFoo\" is not an SDK function; accepted: showMessage, "},
    {R"({"callLatencyMsByCall":{"getFileInfos":-1}})",
     "callLatencyMsByCall.getFileInfos: expected a non-negative 32-bit integer"},
    {R"({"callLatencyMsByCall":{"getFileInfos":"200"}})",
     "callLatencyMsByCall.getFileInfos: expected a non-negative 32-bit integer"},
    {R"({"failures":{}})", "failures: expected an array"},
    {R"({"failures":[{"code":1}]})", "failures[0]: missing \"call\""},
    {R"({"failures":[{"call":"getFoo","code":1}]})",
     "failures[0].call: \"getFoo\" is not an SDK function; accepted: showMessage, "},
    {R"({"failures":[{"call":"GetFileType","code":1}]})",
     "failures[0].call: \"GetFileType\" is not an SDK function"},
    {R"({"failures":[{"call":"getFileType"}]})", "failures[0]: missing \"code\""},
    {R"({"failures":[{"call":"getFileType","hangMs":-5}]})",
     "failures[0].hangMs: expected a non-negative 32-bit integer"},
    {R"({"failures":[{"call":"getFileType","hangMs":true,"code":1}]})",
     "failures[0].hangMs: expected a non-negative 32-bit integer"},
    {R"({"failures":[{"call":"getFileType","code":"1"}]})",
     "failures[0].code: expected a 32-bit integer"},
    {R"({"failures":[{"call":"getFileType","code":1,"id":1.0}]})",
     "failures[0].id: expected a 32-bit integer"},
    {R"({"failures":[{"call":"getFileType","code":1,"nth":0}]})",
     "failures[0].nth: expected an integer of at least 1"},
    {R"({"failures":[{"call":"getFileType","code":1,"nth":-3}]})",
     "failures[0].nth: expected an integer of at least 1"},
};

using WorkstationValidation = SimTest;

// One fixture serves all rows, so the workstation loaded at the start has to survive every refusal
// in turn.
TEST_F(WorkstationValidation, RefusesWhatDoesNotFollowTheFormatAndKeepsThePrevious) {
  // The state that each pass looks for again. It differs from the "ko" in the second row, so a
  // refused document that took effect in part would show.
  load({{"language", "ko-KR"}});
  for (const Refusal& row : kRefusals) {
    SCOPED_TRACE(row.document);
    try {
      // The text goes in as it is: the rows with broken JSON could not be built as a JSON value
      // first.
      loadWorkstation(row.document, storage_.str());
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the later rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      // Searching backwards from position 0 can match only at the very start, so 0 means that the
      // message begins with the expected text.
      EXPECT_EQ(message.rfind(row.message, 0), 0u) << message;
      // Covers the open tail of the message too: the whole text has to fit on one line.
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    // Declared inside the loop, so a call that fails to fill it cannot pass on the value read for
    // an earlier row.
    std::string language;
    EXPECT_EQ(medit::meditLinkAPI::getCurrentLanguage(language), medit::MEDIT_SUCCESS);
    EXPECT_EQ(language, "ko-KR");
  }
}

// Completes the table above, whose rows for unknown calls check the list of accepted names only as
// far as its first entry.
TEST_F(WorkstationValidation, AnUnknownCallNameIsRefusedWithEveryAcceptedName) {
  try {
    loadWorkstation(R"({"failures":[{"call":"exportScans","code":1}]})", storage_.str());
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    for (const char* name :
         {"showMessage", "getMeditLinkInformations", "getFileInfos", "getFileType",
          "exportScanResultFilesWithOption", "exportFilesWithOption", "downloadFile"}) {
      // The leading space makes the name start a word of the list, so a match inside a longer name
      // does not count.
      EXPECT_NE(message.find(std::string(" ") + name), std::string::npos) << name;
    }
  }
}

// The counterpart of the refusals: it marks what the format must go on tolerating.
TEST_F(WorkstationValidation, AcceptsEveryKeyMissingAndUnknownKeys) {
  // Unknown keys pass at the top ("comment") and inside a case ("x"), and the entries of
  // extraFileInfos may be of any kind shown, even null. nth goes up to 18446744073709551615, the
  // largest unsigned 64-bit number. The last text has "hangMs" but no "code", while the table
  // above refuses a failure that has neither.
  for (const char* document :
       {"{}", R"({"comment":"lab A","cases":[{"id":1,"files":[{"id":2}],"x":1}]})",
        R"({"patients":[{"id":-5}],"caseIds":[],"extraFileInfos":[1,null,"x"]})",
        R"({"failures":[{"call":"downloadFile","code":0,"nth":18446744073709551615}]})",
        R"({"failures":[{"call":"getFileInfos","hangMs":0}],"callLatencyMsByCall":{}})"}) {
    SCOPED_TRACE(document);
    EXPECT_NO_THROW(loadWorkstation(document, storage_.str()));
  }
}

// Base64 texts as the "informationBase64" key gives them.
struct Base64Row {
  const char* encoded;
  const char* decoded;  // nullptr: refused
};

// Padding has to complete a group of four and end the text, so "TWF", "TW=u" and "TQ==TQ==" fail.
// "TR==" fails where "TQ==" passes, because R carries set bits beyond the one decoded byte. Line
// ends and spaces are not skipped.
const Base64Row kBase64Rows[] = {
    {"", ""},
    {"TWFu", "Man"},
    {"TWE=", "Ma"},
    {"TQ==", "M"},
    {"/w==", "\xff"},
    {"+/+/", "\xfb\xff\xbf"},
    {"TWFuTQ==", "ManM"},
    {"TWF", nullptr},
    {"TW=u", nullptr},
    {"T===", nullptr},
    {"TR==", nullptr},
    {"TWE?", nullptr},
    {"TQ==TQ==", nullptr},
    {"TWFu\n", nullptr},
    {"TW E", nullptr},
};

TEST_F(WorkstationValidation, DecodesStandardBase64AndRefusesTheRest) {
  for (const Base64Row& row : kBase64Rows) {
    SCOPED_TRACE(row.encoded);
    // A braced list of name and value pairs becomes a JSON object, here with a single key.
    const nlohmann::json document = {{"informationBase64", row.encoded}};
    // Must come before the comparison below, which needs a real text in row.decoded.
    if (!row.decoded) {
      EXPECT_THROW(load(document), std::runtime_error);
      continue;
    }
    load(document);
    std::string information;
    EXPECT_EQ(medit::meditLinkAPI::getMeditLinkInformations(information), medit::MEDIT_SUCCESS);
    // Compares with a C string, which ends at its first zero byte, so a row that decodes to such a
    // byte would need a stored length.
    EXPECT_EQ(information, row.decoded);
  }
}

}  // namespace
}  // namespace medit_sim::testing
