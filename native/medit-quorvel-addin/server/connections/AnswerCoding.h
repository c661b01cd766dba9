// Which content coding an answer may use, decided from the request's
// Accept-Encoding as RFC 9110 12.5.3 reads it, and not by the HTTP library
// (which picks a coding by looking for "br" or "gzip" anywhere in the value
// and ignores weights).
//
// AcceptedCodings collects every Accept-Encoding line of one request, in
// order, as one list (repeated lines are one comma-separated list). Each
// element is a coding name (any case), "*" or "identity", with at most one
// weight ";q=" qvalue (q in any case; 0, 0.x to three digits, 1, 1.000); an
// element of any other form, or with another parameter, is ignored. A
// coding named more than once counts at its lowest weight. "x-gzip" is
// gzip. Its state is a few weights, whatever the length of the lines.
//
// chooseCoding gives the coding an answer is compressed with, or kIdentity:
// - no Accept-Encoding at all, or an empty one: kIdentity (the client asked
//   for nothing; the answer goes out as it is);
// - else each offered coding is acceptable when it is named with a weight
//   above 0, or not named and "*" is, with a weight above 0 (q=0: "not
//   acceptable"); among the acceptable ones the highest weight wins, gzip
//   before br on equal weights (the library's brotli runs at its slowest,
//   strongest setting, many times gzip's cost for large answers);
// - "identity" named with a weight above the chosen coding's keeps the
//   answer as it is;
// - kIdentity when nothing offered is acceptable, also when "identity;q=0"
//   or "*;q=0" excludes the answer as it is (RFC 9110: the answer then goes
//   out without a coding).
//
// Pure: no allocation, the same lines give the same choice.
#pragma once

#include <optional>
#include <string_view>

namespace quorvel {

enum class AnswerCoding { kIdentity, kGzip, kBrotli };

// The codings an answer can be compressed with.
struct OfferedCodings {
  bool gzip = false;
  bool brotli = false;
};

// What the HTTP library of this build compresses with (Debian's Linux build:
// both; the Windows build's header without zlib and brotli: none).
constexpr OfferedCodings libraryCodings() {
  OfferedCodings offered;
#ifdef CPPHTTPLIB_ZLIB_SUPPORT
  offered.gzip = true;
#endif
#ifdef CPPHTTPLIB_BROTLI_SUPPORT
  offered.brotli = true;
#endif
  return offered;
}

class AcceptedCodings {
 public:
  // One Accept-Encoding line's value (trimmed or not).
  void take(std::string_view fieldValue);

  AnswerCoding choose(OfferedCodings offered) const;

 private:
  // A weight in thousandths (0..1000), or kNotNamed.
  static constexpr int kNotNamed = -1;
  void takeElement(std::string_view element);
  void note(int& weight, int value) const;

  bool present_ = false;
  int gzip_ = kNotNamed;
  int brotli_ = kNotNamed;
  int identity_ = kNotNamed;
  int any_ = kNotNamed;
};

// The name an answer's Content-Encoding gives the coding ("gzip", "br"); ""
// for kIdentity.
std::string_view codingName(AnswerCoding coding);

// The coding codingName gives that name; nothing for any other text.
std::optional<AnswerCoding> codingNamed(std::string_view name);

}  // namespace quorvel
