#include "support/RandomPieces.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace quorvel::testing {

std::uint32_t pieceSeed() {
  static const std::uint32_t seed = [] {
    const char* given = std::getenv("QUORVEL_TEST_SEED");
    return given != nullptr ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                            : std::random_device{}();
  }();
  return seed;
}

std::string seedNote() { return "QUORVEL_TEST_SEED=" + std::to_string(pieceSeed()); }

std::mt19937 piecesFor(const std::string& name) {
  return std::mt19937(pieceSeed() ^ static_cast<std::uint32_t>(std::hash<std::string>{}(name)));
}

std::vector<std::size_t> evenPieces(std::size_t size, std::size_t step) {
  std::vector<std::size_t> ends;
  for (std::size_t end = std::min(step, size);; end = std::min(end + step, size)) {
    ends.push_back(end);
    if (end == size) return ends;
  }
}

std::vector<std::size_t> randomPieces(std::size_t size, std::mt19937& random, std::size_t largest) {
  std::vector<std::size_t> ends;
  std::size_t end = 0;
  do {
    const std::uint32_t kind = random() % 8;
    const std::size_t most = kind < 5 ? 16 : kind < 7 ? largest : size - end;
    end = std::min(size, end + 1 + random() % std::max<std::size_t>(most, 1));
    ends.push_back(end);
  } while (end < size);
  return ends;
}

}  // namespace quorvel::testing
