// Random splits of a byte stream into pieces, for tests that check that what
// the bridge decides does not depend on how the bytes were split. The seed is
// QUORVEL_TEST_SEED when set, else a fresh one per run: a failure names it
// (seedNote), so that the same pieces can be fed again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quorvel::testing {

// The run's seed (the same on every call).
std::uint32_t pieceSeed();

// "QUORVEL_TEST_SEED=<seed>", for failure messages.
std::string seedNote();

// A generator for one case: the run's seed mixed with the case's name.
std::mt19937 piecesFor(const std::string& name);

// Where each piece of `size` bytes ends, `step` bytes at a time.
std::vector<std::size_t> evenPieces(std::size_t size, std::size_t step);

// Pieces of random sizes: mostly a few bytes, now and then up to `largest`
// or up to the rest, so that piece ends fall anywhere, limits included.
std::vector<std::size_t> randomPieces(std::size_t size, std::mt19937& random,
                                      std::size_t largest = 8192);

}  // namespace quorvel::testing
