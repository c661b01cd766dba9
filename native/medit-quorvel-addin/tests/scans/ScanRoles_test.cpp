/*
 * Table tests that pin how scanRole and classifyScanFile turn a scan record's FileName,
 * DisplayName and FileFullPath into a role string, where the empty string means no role. Each row
 * gives a name or a whole JSON record with the expected role, and the loop under the table builds
 * or parses the record and compares the result. The two functions settle conflicts differently:
 * scanRole wants the names to agree, while classifyScanFile takes the first rule met. No state
 * passes between rows, so a new case is one more line in a table.
 */
#include "scans/ScanRoles.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

using nlohmann::json;

// The record is JSON text rather than an object, so a row can also hold an array, a bare string or
// null at the top level.
struct RoleCase {
  const char* record;
  const char* expected;
};

json fileNamed(const char* fileName) { return json{{"FileName", fileName}}; }

// A jaw token counts at the end of the stem, alone or after an underscore or hyphen:
// case12-maxilla gives maxillaBase, premaxilla and maxilla_1 give nothing. The longer forms count
// only as the whole stem, so case12_mandibular has no role, and preoperation_maxilla is judged by
// its last token alone and becomes maxillaBase.
TEST(ScanRole, JudgesEachFileNameByTheNamingRules) {
  const struct {
    const char* fileName;
    const char* expected;
  } cases[] = {
      {"Maxilla.stl", "maxillaBase"},
      {"UpperJaw.ply", "maxillaBase"},
      {"Upper_Jaw.obj", "maxillaBase"},
      {"case12-maxilla.stl", "maxillaBase"},
      {"Mandible.stl", "mandibleBase"},
      {"LOWER_JAW.stl", "mandibleBase"},
      {"Upper Jaw.stl", ""},
      {"LOWER-JAW.stl", ""},
      {"PreOperationMaxilla.ply", "maxillaPreOp"},
      {"preoperationmaxillary.stl", "maxillaPreOp"},
      {"PreOperationMandible.stl", "mandiblePreOp"},
      {"PreOperationMandibular.stl", "mandiblePreOp"},
      {"preoperation_maxilla.stl", "maxillaBase"},
      {"case12_preoperationmaxilla.stl", ""},
      {"Maxillary.stl", "maxillaBase"},
      {"mandibular.stl", "mandibleBase"},
      {"case12_mandibular.stl", ""},
      {"Maxilla-Situ.stl", "maxillaPreOp"},
      {"case12_upperjaw_situ.stl", "maxillaPreOp"},
      {"case12-mandible-situ.stl", "mandiblePreOp"},
      {"LowerJaw_Situ.stl", "mandiblePreOp"},
      {"maxilla_situ_2.stl", ""},
      {"maxilla_1.stl", ""},
      {"premaxilla.stl", ""},
      {"Maxilla_free.stl", ""},
      {"maxilla dynamic.stl", ""},
      {"Mandible-Movement.stl", ""},
      {"Maxilla_Dynamic.stl", ""},
      {"maxilla .stl", ""},
      {"scan_0001.stl", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(scanRole(fileNamed(c.fileName)), c.expected);
  }
}

TEST(ScanRole, NeedsAllNamesToAgree) {
  // Names without a role have no vote: scan_0001.stl with Maxilla is still maxillaBase. Two names
  // with different roles cancel each other, even for the same jaw, as maxilla.stl with
  // maxilla_situ.stl shows.
  const RoleCase cases[] = {
      {R"({"FileName":"scan_0001.stl","DisplayName":"Maxilla"})", "maxillaBase"},
      {R"({"FileName":"maxilla.stl","DisplayName":"maxilla"})", "maxillaBase"},
      {R"({"FileName":"Maxilla.stl","DisplayName":"UpperJaw"})", "maxillaBase"},
      {R"({"FileName":"Maxilla.stl","DisplayName":"Mandible"})", ""},
      {R"({"FileName":"maxilla.stl","FileFullPath":"D:\\c\\maxilla_situ.stl"})", ""},
      {R"({"FileName":5,"DisplayName":"Mandible"})", "mandibleBase"},
      // A marker in any field keeps the file out of every role.
      {R"({"FileName":"Maxilla.stl","DisplayName":"Free"})", ""},
      {R"({"FileName":"Maxilla.stl","FileFullPath":"D:\\x\\maxilla_free.stl"})", ""},
      {R"({"FileName":"Maxilla-Movement.stl","DisplayName":"Maxilla"})", ""},
      // The second reading drops blanks and tabs in front of a name, not behind it.
      {R"({"FileFullPath":"scans/ maxilla.stl"})", "maxillaBase"},
      {R"({"FileFullPath":"scans/\tmandible.stl"})", "mandibleBase"},
      {R"({"FileFullPath":"scans/maxilla\t.stl"})", ""},
      // A marker that shows only once the blank in front is gone voids that
      // name's role, and only that name's.
      {R"({"FileFullPath":"scans/\tfree_maxilla.stl"})", ""},
      {R"({"FileName":"Mandible.stl","FileFullPath":"scans/\tfree_maxilla.stl"})", "mandibleBase"},
      {"{}", ""},
      {R"({"FileName":null,"DisplayName":["Maxilla"]})", ""},
      {R"(["Maxilla.stl"])", ""},
      {R"("Maxilla.stl")", ""},
      {"null", ""},
  };
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(scanRole(json::parse(c.record)), c.expected);
  }
}

// Unlike scanRole, the first rule met decides, earlier groups first.
TEST(ClassifyScanFile, TriesRuleGroupsInOrderOverAllNames) {
  // Swapping Maxilla and Mandible between the fields still gives maxillaBase, so there the order
  // of the rules decides and not that of the fields. Maxilla with Mandibular gives mandibleBase,
  // which puts the longer form ahead of the plain token.
  const RoleCase cases[] = {
      {R"({"FileName":"Maxilla.stl","DisplayName":"Mandible"})", "maxillaBase"},
      {R"({"FileName":"Mandible.stl","DisplayName":"Maxilla"})", "maxillaBase"},
      {R"({"FileName":"Maxilla.stl","DisplayName":"Mandibular"})", "mandibleBase"},
      {R"({"FileName":"Maxillary.stl","DisplayName":"PreOperationMandible"})", "mandiblePreOp"},
      {R"({"FileName":"Mandible.stl","DisplayName":"maxilla_situ"})", "maxillaPreOp"},
      {R"({"FileName":"mandible_situ","DisplayName":"maxilla_situ"})", "mandiblePreOp"},
      {R"({"FileName":"Maxilla.stl","FileFullPath":"D:\\x\\scan_dynamic.stl"})", ""},
      // Read once only: the blank in front of the name stays and spoils the token.
      {R"({"FileFullPath":"scans/ maxilla.stl"})", ""},
      {"{}", ""},
  };
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(classifyScanFile(json::parse(c.record)), c.expected);
  }
}

}  // namespace
}  // namespace quorvel
