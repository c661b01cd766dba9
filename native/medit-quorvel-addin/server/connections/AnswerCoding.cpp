/*
 * Turns Accept-Encoding values into a few weights and picks an answer's coding from them. take()
 * cuts a line at its commas, takeElement() splits each piece into name and weight, and note()
 * folds the weight into the matching member. choose() only reads those members, so all lines of a
 * request must be taken first: a later one can still lower a weight.
 */
#include "server/connections/AnswerCoding.h"

#include "server/connections/HttpTokens.h"

namespace quorvel {
namespace {

// Where the element that starts `text` ends: the first comma outside a
// quoted string (a quoted string is no part of the field's grammar, but a
// comma inside one does not start a new element).
std::size_t elementEnd(std::string_view text) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The character after a backslash is skipped, so an escaped quote does not end the string. A
    // backslash at the very end moves i past the size, which simply ends the loop.
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      return i;
    }
  }
  return text.size();
}

constexpr int kInvalidWeight = -2;

// qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] ), in
// thousandths; kInvalidWeight for anything else.
int qvalueOf(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return kInvalidWeight;
  const bool one = text[0] == '1';
  text.remove_prefix(1);
  if (text.empty()) return one ? 1000 : 0;
  // At most four characters may remain, the point and three digits. A bare "0." passes and counts
  // as 0.
  if (text[0] != '.' || text.size() > 4) return kInvalidWeight;
  int value = 0;
  int scale = 100;
  for (const char c : text.substr(1)) {
    if (c < '0' || c > '9' || (one && c != '0')) return kInvalidWeight;
    // The scale falls from 100 to 10 to 1, so "0.25" gives 200 + 50 = 250.
    value += (c - '0') * scale;
    scale /= 10;
  }
  return one ? 1000 : value;
}

// The weight of an element's parameters (what follows its name): 1000
// without one, kInvalidWeight for anything but one "q=" qvalue.
int weightOf(std::string_view parameters) {
  if (trimmed(parameters).empty()) return 1000;
  parameters = trimmed(parameters);
  if (parameters.front() != ';') return kInvalidWeight;
  parameters = trimmed(parameters.substr(1));
  // Blanks are accepted around the semicolon but not around the equals sign, so "gzip; q=0.5"
  // counts and "gzip;q = 0.5" does not.
  if (parameters.size() < 2 || lowerAscii(parameters[0]) != 'q' || parameters[1] != '=') {
    return kInvalidWeight;
  }
  return qvalueOf(parameters.substr(2));
}

}  // namespace

void AcceptedCodings::take(std::string_view fieldValue) {
  present_ = true;
  for (;;) {
    const std::size_t end = elementEnd(fieldValue);
    takeElement(trimmed(fieldValue.substr(0, end)));
    // No comma was left. After a trailing comma the rest is empty, so one more round takes an
    // empty element and ends here.
    if (end == fieldValue.size()) return;
    fieldValue.remove_prefix(end + 1);
  }
}

void AcceptedCodings::takeElement(std::string_view element) {
  if (element.empty()) return;  // a list's empty elements count for nothing
  std::size_t nameEnd = 0;
  while (nameEnd < element.size() && isTokenChar(element[nameEnd])) ++nameEnd;
  const std::string_view name = element.substr(0, nameEnd);
  const int weight = weightOf(element.substr(nameEnd));
  if (!isToken(name) || weight == kInvalidWeight) return;
  if (equalsIgnoringCase(name, "gzip") || equalsIgnoringCase(name, "x-gzip")) {
    note(gzip_, weight);
  } else if (equalsIgnoringCase(name, "br")) {
    note(brotli_, weight);
  } else if (equalsIgnoringCase(name, "identity")) {
    note(identity_, weight);
  } else if (name == "*") {
    note(any_, weight);
  }
}

void AcceptedCodings::note(int& weight, int value) const {
  // kNotNamed lies below every real weight, so it needs its own test, or a first weight would
  // never be stored.
  if (weight == kNotNamed || value < weight) weight = value;
}

AnswerCoding AcceptedCodings::choose(OfferedCodings offered) const {
  if (!present_) return AnswerCoding::kIdentity;
  const auto weightFor = [this](int named) { return named == kNotNamed ? any_ : named; };
  AnswerCoding best = AnswerCoding::kIdentity;
  // Starting at 0 with strict comparisons rules out both q=0 and kNotNamed, and lets gzip keep a
  // tie. With both offered, "br;q=0.8, *;q=0.5" gives gzip 500 and then br 800, so br wins.
  int bestWeight = 0;
  if (offered.gzip && weightFor(gzip_) > bestWeight) {
    best = AnswerCoding::kGzip;
    bestWeight = weightFor(gzip_);
  }
  if (offered.brotli && weightFor(brotli_) > bestWeight) {
    best = AnswerCoding::kBrotli;
    bestWeight = weightFor(brotli_);
  }
  // Only a named identity competes here; the weight of "*" is not applied to it.
  if (identity_ > bestWeight) return AnswerCoding::kIdentity;
  return best;
}

std::string_view codingName(AnswerCoding coding) {
  switch (coding) {
    case AnswerCoding::kGzip:
      return "gzip";
    case AnswerCoding::kBrotli:
      return "br";
    case AnswerCoding::kIdentity:
      break;
  }
  return "";
}

// Matches exactly, case included, so "GZIP" and "x-gzip" give nothing here although takeElement()
// accepts both.
std::optional<AnswerCoding> codingNamed(std::string_view name) {
  if (name == codingName(AnswerCoding::kGzip)) return AnswerCoding::kGzip;
  if (name == codingName(AnswerCoding::kBrotli)) return AnswerCoding::kBrotli;
  return std::nullopt;
}

}  // namespace quorvel
