/*
 * Table tests for the way from a scan record and a selection object to a yes or no. selectionFlag
 * reads one key of the selection, matchesScanTokens holds the record's names against the tokens of
 * one occlusion kind, and isSelectedScan is checked on pairs of record and selection, where either
 * a role or an occlusion kind can take the file. The last test feeds JSON values of many shapes to
 * these functions and to the name rules beneath them, and asks only that nothing throws.
 */
#include "scans/ScanSelection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scans/ScanNames.h"
#include "scans/ScanRoles.h"

namespace quorvel {
namespace {

using nlohmann::json;

// Values that other languages treat as true, such as 1, "true" or [true], leave the flag unset,
// and so does a selection that is not an object. The key is compared with its case: FirstOcclusion
// does not set firstOcclusion.
TEST(SelectionFlag, CountsOnlyTheBooleanTrue) {
  const struct {
    const char* selection;
    bool expected;
  } cases[] = {
      {R"({"firstOcclusion":true})", true},
      {R"({"firstOcclusion":true,"other":false})", true},
      {R"({"firstOcclusion":false})", false},
      {R"({"firstOcclusion":null})", false},
      {R"({"firstOcclusion":1})", false},
      {R"({"firstOcclusion":"true"})", false},
      {R"({"firstOcclusion":{}})", false},
      {R"({"firstOcclusion":[true]})", false},
      {R"({"FirstOcclusion":true})", false},
      {"{}", false},
      {R"([{"firstOcclusion":true}])", false},
      {R"(["firstOcclusion"])", false},
      {R"("firstOcclusion")", false},
      {"true", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    EXPECT_EQ(selectionFlag(json::parse(c.selection), "firstOcclusion"), c.expected);
  }
}

// The flag keys of the occlusion kinds whose tokens match the record.
std::vector<std::string> occlusionKindsOf(const json& record) {
  std::vector<std::string> kinds;
  // The loop has no early exit, so a record that fits two kinds yields both keys. Comparing the
  // whole list therefore also catches a match too many. The keys come in the order of
  // kOcclusionKinds.
  for (const OcclusionKind& kind : kOcclusionKinds) {
    if (matchesScanTokens(record, kind.tokens)) kinds.emplace_back(kind.flagKey);
  }
  return kinds;
}

TEST(MatchesScanTokens, FindsOcclusionKindsAtTheEndOfPathStems) {
  using Kinds = std::vector<std::string>;
  const Kinds first = {"firstOcclusion"};
  const Kinds second = {"secondOcclusion"};
  const struct {
    const char* record;
    Kinds expected;
  } cases[] = {
      {R"({"FileName":"Occlusion.stl"})", first},
      {R"({"FileName":"Bite.ply"})", first},
      {R"({"FileName":"upper_bite.stl"})", first},
      {R"({"FileName":"case12-occlusion.obj"})", first},
      {R"({"FileName":"maxilla_occlusion.stl"})", first},
      {R"({"FileName":"scan_free_bite.stl"})", first},
      {R"({"FileName":"occlusion_second.stl"})", second},
      {R"({"FileName":"Occlusion_2nd.stl"})", second},
      {R"({"FileName":"case12_occlusion_secondary.stl"})", second},
      {R"({"FileName":"Maxilla_Dynamic.stl"})", {"dynamicOcclusionMaxilla"}},
      {R"({"FileName":"Upper_Jaw_Dynamic.stl"})", {"dynamicOcclusionMaxilla"}},
      {R"({"FileName":"scan-lower_jaw_dynamic.stl"})", {"dynamicOcclusionMandible"}},
      {R"({"FileName":"LowerJaw_Dynamic.stl"})", {"dynamicOcclusionMandible"}},
      {R"({"FileName":"occlusion2.stl"})", {}},
      {R"({"FileName":"bite_2.stl"})", {}},
      {R"({"FileName":"upper-jaw-dynamic.stl"})", {}},
      {R"({"FileName":"occlusion_maxilla.stl"})", {}},
      {R"({"FileName":"occlusion.final.stl"})", {}},
      // Names keep their folders: a backslash or slash is no token separator.
      {R"({"FileFullPath":"D:\\Cases\\12\\occlusion.stl"})", {}},
      {R"({"FileFullPath":"D:/Cases/12/bite.stl"})", {}},
      {R"({"FileFullPath":"D:\\Cases\\12\\case12_occlusion.stl"})", first},
      {R"({"FileFullPath":"D:\\export.final\\bite"})", {}},
      {R"({"FileFullPath":"D:\\export.final\\x_bite"})", first},
      // Nothing is trimmed: a trailing blank goes with the extension, a leading one stays.
      {R"({"FileName":"Occlusion.STL "})", first},
      {R"({"FileName":" Occlusion.stl"})", {}},
      {R"({"FileName":"Maxilla.stl","DisplayName":"Occlusion"})", first},
      {R"({"FileName":7,"DisplayName":"bite"})", first},
      {R"({"FileName":"Maxilla.stl"})", {}},
      {R"(["Occlusion.stl"])", {}},
      {R"("Occlusion.stl")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(occlusionKindsOf(json::parse(c.record)), c.expected);
  }
}

// Role and occlusion kind are two separate ways in. Maxilla_Dynamic.stl has no role because of its
// marker, so maxillaBase does not take it, but dynamicOcclusionMaxilla does. Names that disagree
// leave no role, so Maxilla with Mandible stays out even with both base flags set.
TEST(IsSelectedScan, TakesSetRolesAndSetOcclusionKinds) {
  // FileName gives this record the role maxillaBase and DisplayName makes it a first occlusion, so
  // either flag alone has to take it, while the flag of another kind must not.
  const char* const maxillaAlsoOcclusion =
      R"({"FileName":"Maxilla.stl","DisplayName":"Occlusion"})";
  const struct {
    const char* record;
    const char* selection;
    bool expected;
  } cases[] = {
      {R"({"FileName":"Maxilla.stl"})", R"({"maxillaBase":true})", true},
      {R"({"FileName":"Maxilla.stl"})", R"({"firstOcclusion":true})", false},
      {R"({"FileName":"Maxilla.stl"})", R"({"maxillaPreOp":true,"mandibleBase":true})", false},
      {R"({"FileName":"Maxilla.stl"})", R"({"maxillaBase":1})", false},
      {R"({"FileName":"Maxilla-Situ.stl"})", R"({"maxillaPreOp":true})", true},
      {R"({"FileName":"PreOperationMandible.stl"})", R"({"mandiblePreOp":true})", true},
      {R"({"FileName":"Lower_Jaw.stl"})", R"({"mandibleBase":true})", true},
      {maxillaAlsoOcclusion, R"({"maxillaBase":true})", true},
      {maxillaAlsoOcclusion, R"({"firstOcclusion":true})", true},
      {maxillaAlsoOcclusion, R"({"secondOcclusion":true})", false},
      {R"({"FileName":"Maxilla.stl","DisplayName":"Mandible"})",
       R"({"maxillaBase":true,"mandibleBase":true})", false},
      {R"({"FileName":"Occlusion.stl"})", R"({"firstOcclusion":true})", true},
      {R"({"FileName":"Occlusion.stl"})", R"({"firstOcclusion":1})", false},
      {R"({"FileName":"Occlusion.stl"})", R"({"firstOcclusion":"true"})", false},
      {R"({"FileName":"Occlusion.stl"})", R"([{"firstOcclusion":true}])", false},
      {R"({"FileName":"Occlusion_2nd.stl"})", R"({"secondOcclusion":true})", true},
      {R"({"FileName":"Occlusion_2nd.stl"})", R"({"firstOcclusion":true})", false},
      {R"({"FileName":"Maxilla_Dynamic.stl"})", R"({"maxillaBase":true})", false},
      {R"({"FileName":"Maxilla_Dynamic.stl"})", R"({"dynamicOcclusionMaxilla":true})", true},
      {R"({"FileName":"Maxilla_Dynamic.stl"})", R"({"dynamicOcclusionMandible":true})", false},
      {R"({"FileName":"scan-lower_jaw_dynamic.stl"})", R"({"dynamicOcclusionMandible":true})",
       true},
      // A file without a role is not taken by a flag named like the empty role.
      {R"({"FileName":"scan_0001.stl"})", R"({"":true})", false},
      {"null", R"({"maxillaBase":true,"firstOcclusion":true})", false},
  };
  for (const auto& c : cases) {
    // The same record stands in several rows, so the trace needs the selection too to tell which
    // row failed.
    SCOPED_TRACE(std::string(c.record) + " with " + c.selection);
    EXPECT_EQ(isSelectedScan(json::parse(c.record), json::parse(c.selection)), c.expected);
  }
}

TEST(ScanNameRules, NeverThrowOnAnyJsonValue) {
  // With each role and occlusion flag set, isSelectedScan cannot turn a value down just because
  // its flag is missing.
  const json everything = {{"maxillaBase", true},
                           {"maxillaPreOp", true},
                           {"mandibleBase", true},
                           {"mandiblePreOp", true},
                           {"firstOcclusion", true},
                           {"secondOcclusion", true},
                           {"dynamicOcclusionMaxilla", true},
                           {"dynamicOcclusionMandible", true}};
  // The values put wrong types at the top level and inside the name fields, and add strings that
  // are no valid UTF-8, an empty name and a path made only of separators and a dot.
  const json values[] = {
      json(),
      json(5),
      json(-1.5),
      json(true),
      json("Maxilla.stl"),
      json("\xff\xfe"),
      json::array(),
      json::array({json{{"FileName", "Maxilla.stl"}}}),
      json::object(),
      json{{"FileName", json::object({{"a", 1}})}, {"DisplayName", json::array({"Maxilla"})}},
      json{{"FileName", nullptr}, {"DisplayName", 3}, {"FileFullPath", false}},
      json{{"FileName", "\xff\xfe.stl"}, {"DisplayName", ""}, {"FileFullPath", "\\/."}},
      json::binary({1, 2, 3}),
  };
  for (const json& value : values) {
    // By default dump throws on a string that is not valid UTF-8, and two of the values hold such
    // bytes. The replace handler writes a substitute character instead, so building the trace
    // cannot end the test.
    SCOPED_TRACE(value.dump(-1, ' ', false, json::error_handler_t::replace));
    EXPECT_NO_THROW(scanFileNames(value));
    EXPECT_NO_THROW(classifyScanFile(value));
    EXPECT_NO_THROW(scanRole(value));
    EXPECT_NO_THROW(matchesScanTokens(value, kFirstOcclusionTokens));
    EXPECT_NO_THROW(selectionFlag(value, "maxillaBase"));
    EXPECT_NO_THROW(isSelectedScan(value, everything));
    // Here the value changes sides and serves as the selection. The record is one with a role, so
    // the odd shape meets a flag lookup that has something to look for.
    EXPECT_NO_THROW(isSelectedScan(json{{"FileName", "Maxilla.stl"}}, value));
  }
}

}  // namespace
}  // namespace quorvel
