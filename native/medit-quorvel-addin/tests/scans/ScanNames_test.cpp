/*
 * Checks the text rules by which scan files are recognised from their names. One function turns a
 * file record into normalised names, two test such a name for a marker word or a closing token,
 * and the last one lower-cases a whole path and drops its extension. Each is a plain function of
 * its argument, so the tables feed it literals and need no bridge.
 */
#include "scans/ScanNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

// A value is trimmed first, then cut after its last slash or backslash, then at its last dot, and
// put in lower case. So "  D:\Scans\Case 12\Upper_Jaw.PLY\r\n" gives "upper_jaw", while "Upper Jaw
// .stl" keeps the space that the cut exposes. A blank value gives no name at all, but ".stl" and
// "scans/" give an empty one. Trimming takes spaces, tabs and line ends only, and lower-casing
// leaves Ä alone.
TEST(ScanFileNames, NormalisesEachStringNameFieldInFieldOrder) {
  const struct {
    const char* record;
    Names expected;
  } cases[] = {
      {"null", {}},
      {R"("Maxilla.stl")", {}},
      {R"(["Maxilla.stl"])", {}},
      {"{}", {}},
      {R"({"FileName":null,"DisplayName":3,"FileFullPath":{"a":"Maxilla"}})", {}},
      {R"({"FileName":5,"DisplayName":"Maxilla"})", {"maxilla"}},
      {R"({"FileName":"Maxilla.stl","DisplayName":"maxilla"})", {"maxilla", "maxilla"}},
      // Object keys are stored sorted; the fields are still read in their own order.
      {R"({"FileFullPath":"C.stl","DisplayName":"B","FileName":"A.stl"})", {"a", "b", "c"}},
      {R"({"FileFullPath":"  D:\\Scans\\Case 12\\Upper_Jaw.PLY\r\n"})", {"upper_jaw"}},
      {R"({"FileName":"\tMaxilla.stl\t"})", {"maxilla"}},
      {R"({"FileName":"scan.final.obj"})", {"scan.final"}},
      {R"({"FileName":"D:/export.v2/scan"})", {"scan"}},
      {R"({"FileName":"C:/cases\\Lower.STL"})", {"lower"}},
      {R"({"FileName":".stl"})", {""}},
      {R"({"FileName":"scans/"})", {""}},
      {R"({"FileName":"","DisplayName":"   ","FileFullPath":" \t\r\n"})", {}},
      {R"({"FileName":"Lower-Jaw.stl"})", {"lower-jaw"}},
      {R"({"FileName":"Upper Jaw .stl"})", {"upper jaw "}},
      {R"({"FileName":"\u000bMaxilla.stl\f"})", {"\vmaxilla"}},
      {R"({"FileName":"\u00a0Maxilla"})", {"\xC2\xA0maxilla"}},
      {R"({"FileName":"ÄRZTE.STL"})", {"Ärzte"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(scanFileNames(json::parse(c.record)), c.expected);
  }
}

// A space, "-", "_" or either end of the name bounds a word; a tab, a dot or a digit does not. In
// "freeform_free" the search has to go on past the first hit, which is followed by "f".
TEST(HasExclusionMarker, FindsMarkerWordsBetweenSeparatorsOnly) {
  const struct {
    const char* name;
    bool expected;
  } cases[] = {
      {"free", true},
      {"maxilla free", true},
      {"maxilla-dynamic-2", true},
      {"scan_movement", true},
      {"free_", true},
      {"-dynamic", true},
      // Only one occurrence of the word needs separators on both sides.
      {"freeform_free", true},
      {"dynamicdynamic", false},
      {"freeform", false},
      {"movements", false},
      {"dynamics", false},
      {"free2", false},
      {"unfree", false},
      {"maxilla\tfree", false},
      {"maxilla.free", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hasExclusionMarker(c.name), c.expected);
  }
}

// Here only "-" and "_" separate, so "scan maxilla" fails although a space would do for the marker
// words. Case matters as well: the text must already be in lower case.
TEST(EndsWithToken, MatchesWholeTextOrEndingAfterASeparator) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {
      {"maxilla", true},
      {"scan_maxilla", true},
      {"scan-maxilla", true},
      {"_maxilla", true},
      {"premaxilla", false},
      {"maxilla_1", false},
      {"scan maxilla", false},
      {"maxilla_scan", false},
      {"Maxilla", false},
      {"axilla", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(endsWithToken(c.text, "maxilla"), c.expected);
  }
}

// The folders stay, unlike in scanFileNames, and a dot inside them is no extension:
// "D:\release.2\bite" is only lower-cased. Nothing is trimmed, so " Bite.stl" keeps its leading
// space; the trailing one of "Bite.stl " goes because it is part of the extension.
TEST(PathStem, LowerCasesAndCutsOnlyTheNamesExtension) {
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"D:\\Cases\\12\\Upper_Occlusion.STL", "d:\\cases\\12\\upper_occlusion"},
      {"D:\\release.2\\bite", "d:\\release.2\\bite"},
      {"D:/release.2/bite", "d:/release.2/bite"},
      {"D:\\a.b\\scan.final.obj", "d:\\a.b\\scan.final"},
      {"Bite.stl ", "bite"},
      {" Bite.stl", " bite"},
      {".stl", ""},
      {"folder/", "folder/"},
      {"", ""},
      {"ÄB.STL", "Äb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(pathStem(c.value), c.expected);
  }
}

}  // namespace
}  // namespace quorvel
