// bench-workstation: writes the workstation file of a generated lab on
// standard output, for medit-host-sim --workstation.
//
//   bench-workstation [--seed N] [--cases N] [--files N] [--large N]...
//                     [--present PERCENT] [--latency MS]
//                     [--first-case ID] [--first-patient ID]
//
// --large gives the next of the first cases N files (repeatable); --present is
// the percentage of files already in storage; --first-case and --first-patient
// are the IDs that the cases and their patients count up from. The same
// arguments always print the same bytes. The benchmarks and the load test
// (load/run) both run on its labs.
#include <iostream>
#include <stdexcept>
#include <string>

#include "workstation/GeneratedLab.h"

namespace {

constexpr const char* kUsage =
    "usage: bench-workstation [--seed N] [--cases N] [--files N] [--large N]... "
    "[--present PERCENT] [--latency MS] [--first-case ID] [--first-patient ID]\n";

long long integerArgument(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  long long value = -1;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value < 0) {
    throw std::invalid_argument(option + ": expected a non-negative integer, not '" + text + "'");
  }
  return value;
}

// A first ID: from 1, and small enough that a lab of a million cases stays
// within 32 bits.
int idArgument(const std::string& option, const std::string& text) {
  const long long value = integerArgument(option, text);
  if (value < 1 || value > 1000000000) {
    throw std::invalid_argument(option + ": expected an ID from 1 to 1000000000, not '" + text +
                                "'");
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  quorvel::bench::LabShape shape;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string option = argv[i];
      if (option == "--help") {
        std::cout << kUsage;
        return 0;
      }
      if (i + 1 >= argc) throw std::invalid_argument(option + ": missing value");
      const char* value = argv[++i];
      if (option == "--seed") {
        shape.seed = static_cast<std::uint64_t>(integerArgument(option, value));
      } else if (option == "--cases") {
        shape.cases = static_cast<int>(integerArgument(option, value));
      } else if (option == "--files") {
        shape.filesPerCase = static_cast<int>(integerArgument(option, value));
      } else if (option == "--large") {
        shape.largeCaseFiles.push_back(static_cast<int>(integerArgument(option, value)));
      } else if (option == "--present") {
        shape.presentShare = static_cast<double>(integerArgument(option, value)) / 100.0;
      } else if (option == "--latency") {
        shape.callLatencyMs = static_cast<int>(integerArgument(option, value));
      } else if (option == "--first-case") {
        shape.firstCaseId = idArgument(option, value);
      } else if (option == "--first-patient") {
        shape.firstPatientId = idArgument(option, value);
      } else {
        throw std::invalid_argument(option + ": unknown option");
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "bench-workstation: " << error.what() << "\n" << kUsage;
    return 2;
  }
  std::cout << quorvel::bench::generateWorkstation(shape).dump() << "\n";
  return 0;
}
