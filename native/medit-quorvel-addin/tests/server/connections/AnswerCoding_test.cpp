/*
 * Header values are negotiated into one answer coding here, row by row: a row's lines all go into
 * one AcceptedCodings in order, and only then is choose asked what fits the codings on offer. The
 * same lines are asked about under three offers, so a row also shows what happens when the
 * preferred coding is not available. A last test checks the names of the codings in both
 * directions.
 */
#include "server/connections/AnswerCoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr AnswerCoding kNone = AnswerCoding::kIdentity;
constexpr AnswerCoding kGzip = AnswerCoding::kGzip;
constexpr AnswerCoding kBr = AnswerCoding::kBrotli;
// The first flag offers gzip and the second br.
constexpr OfferedCodings kBoth{true, true};
constexpr OfferedCodings kGzipOnly{true, false};
constexpr OfferedCodings kNothing{false, false};

struct CodingRow {
  const char* what;
  std::vector<std::string> lines;  // the Accept-Encoding lines' values, in order
  AnswerCoding both;               // with gzip and br offered
  AnswerCoding gzipOnly;           // with gzip alone offered
};

// The object is new on each call, so nothing is carried between rows, while the lines of one row
// add up: "br;q=0" followed by "gzip" leaves gzip, even with both offered.
AnswerCoding chosen(const std::vector<std::string>& lines, OfferedCodings offered) {
  AcceptedCodings accepted;
  for (const std::string& line : lines) accepted.take(line);
  return accepted.choose(offered);
}

TEST(AnswerCoding, IsTheOfferedCodingWithTheHighestWeightAboveZero) {
  // A missing weight counts as 1, so "identity, gzip;q=0.5" stays uncoded, 1 against 0.5. With
  // "gzip;q=0.5, br;q=0.501" br wins by a thousandth, but gzip is chosen once br is not offered.
  const CodingRow rows[] = {
      {"no Accept-Encoding", {}, kNone, kNone},
      {"an empty one", {""}, kNone, kNone},
      {"gzip", {"gzip"}, kGzip, kGzip},
      {"gzip refused", {"gzip;q=0"}, kNone, kNone},
      {"gzip refused in every spelling of zero", {"gzip;q=0.000, br;q=0."}, kNone, kNone},
      {"br refused, gzip accepted", {"br;q=0, gzip"}, kGzip, kGzip},
      {"a name holding gzip", {"pack200-gzip, xgzip, gzip2, brotli"}, kNone, kNone},
      {"names in any case", {"GZip;Q=0.5, BR;q=0.6"}, kBr, kGzip},
      {"x-gzip is gzip", {"x-gzip"}, kGzip, kGzip},
      {"gzip before br at equal weights", {"br, gzip"}, kGzip, kGzip},
      {"br alone", {"br"}, kBr, kNone},
      {"the higher weight wins", {"gzip;q=0.5, br;q=0.501"}, kBr, kGzip},
      {"weights to three digits", {"gzip;q=0.999, br;q=1.000"}, kBr, kGzip},
      {"* stands for what is not named", {"*"}, kGzip, kGzip},
      {"* refused", {"*;q=0"}, kNone, kNone},
      {"* with gzip refused by name", {"*, gzip;q=0"}, kBr, kNone},
      {"gzip by name over *'s refusal", {"*;q=0, gzip;q=0.1"}, kGzip, kGzip},
      {"identity refused: nothing else acceptable", {"identity;q=0"}, kNone, kNone},
      {"identity preferred by weight", {"identity, gzip;q=0.5"}, kNone, kNone},
      {"identity below gzip", {"identity;q=0.4, gzip;q=0.5"}, kGzip, kGzip},
      {"lines are one list", {"br;q=0", "gzip"}, kGzip, kGzip},
      {"a coding named twice counts at its lowest weight", {"gzip", "gzip;q=0"}, kNone, kNone},
      {"empty elements count for nothing", {",, ,gzip,,"}, kGzip, kGzip},
      {"blanks around the weight", {"gzip \t; \tq=0.3"}, kGzip, kGzip},
      {"a weight above 1 makes the element void", {"gzip;q=1.5"}, kNone, kNone},
      {"1 with a fraction is void", {"gzip;q=1.001"}, kNone, kNone},
      {"four digits are void", {"gzip;q=0.0001"}, kNone, kNone},
      {"a negative weight is void", {"gzip;q=-1"}, kNone, kNone},
      {"a weight without digits is void", {"gzip;q="}, kNone, kNone},
      {"another parameter is void", {"gzip;level=9"}, kNone, kNone},
      {"two weights are void", {"gzip;q=0;q=1"}, kNone, kNone},
      {"a void element leaves the others", {"br;q=x, gzip"}, kGzip, kGzip},
      {"blanks inside the weight are void", {"gzip;q = 1"}, kNone, kNone},
      {"a comma inside quotes starts no element", {"x;a=\"b, gzip, c\""}, kNone, kNone},
      {"garbage", {"\"gzip\", (br), gzip br"}, kNone, kNone},
  };
  for (const CodingRow& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(chosen(row.lines, kBoth), row.both);
    EXPECT_EQ(chosen(row.lines, kGzipOnly), row.gzipOnly);
    // Whatever the peer accepts, an empty offer must end in identity, never in a coding that
    // cannot be produced.
    EXPECT_EQ(chosen(row.lines, kNothing), kNone);
  }
}

// codingNamed matches exactly, unlike the header values above, where "GZip" counts. The two
// functions are no round trip for identity: its name is empty, yet the empty name gives no coding.
TEST(AnswerCoding, NamesAreTheContentEncodingsOwn) {
  EXPECT_EQ(codingName(kGzip), "gzip");
  EXPECT_EQ(codingName(kBr), "br");
  EXPECT_EQ(codingName(kNone), "");
  EXPECT_EQ(codingNamed("gzip"), kGzip);
  EXPECT_EQ(codingNamed("br"), kBr);
  EXPECT_EQ(codingNamed("GZIP"), std::nullopt);
  EXPECT_EQ(codingNamed(""), std::nullopt);
}

}  // namespace
}  // namespace quorvel
