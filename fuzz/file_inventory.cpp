// Fuzz target: buildFileRecords on arbitrary ID lists and info texts. It
// either returns records whose identities are consistent with the request,
// or throws exactly one of its six messages.
//
// Input: a first line of comma-separated integers (the host's file IDs), then
// one info text per line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "routes/FileInventory.h"

namespace {

using nlohmann::json;
using quorvel::fuzzing::require;

// Compared in full with what(), so a message reworded in buildFileRecords must be reworded here
// too, or the run aborts on it.
const std::set<std::string> kMessages = {
    "duplicate SDK file ID",
    "invalid SDK file ID",
    "missing SDK file identity",
    "invalid SDK file identity",
    "foreign or duplicate SDK file identity",
    "incomplete SDK file identities",
};

// Empty or non-numeric items become 0, and a comma at the end adds no item: "7,,x," gives 7, 0, 0.
// An empty line gives no IDs.
std::vector<int> parseIds(const std::string& line) {
  std::vector<int> ids;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(',', start);
    if (end == std::string::npos) end = line.size();
    const std::string item = line.substr(start, end - start);
    // Wraps to 32 bits, so that every int can be reached.
    ids.push_back(
        static_cast<int>(static_cast<std::uint32_t>(std::strtoll(item.c_str(), nullptr, 10))));
    start = end + 1;
  }
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t lineEnd = input.find('\n');
  const std::vector<int> ids = parseIds(input.substr(0, lineEnd));
  std::vector<std::string> infos;
  // Each newline starts an info text, even an empty one: the ID 5 followed by a newline gives one
  // empty text, while 5 alone gives none.
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 1;
    lineEnd = input.find('\n', start);
    infos.push_back(
        input.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start));
  }

  std::vector<json> records;
  try {
    records = quorvel::buildFileRecords(ids, infos);
  } catch (const std::runtime_error& e) {
    require(kMessages.count(e.what()) == 1, std::string("unexpected message: ") + e.what());
    return 0;
  } catch (const std::exception& e) {
    // nlohmann's exceptions derive from std::exception but not from std::runtime_error, so a JSON
    // parse or type error that escapes buildFileRecords lands here and aborts.
    require(false, std::string("unexpected exception: ") + e.what());
  }

  // Must hold before the loop, which indexes records by the positions in ids.
  require(records.size() == ids.size(), "one record per requested ID");
  require(infos.size() == ids.size(), "records only when every info names one requested ID");
  const std::set<int> distinct(ids.begin(), ids.end());
  require(distinct.size() == ids.size(), "records only for distinct IDs");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const json& record = records[i];
    require(ids[i] > 0, "records only for positive IDs");
    require(record.is_object(), "a record is an object");
    // at() throws when the key is absent; nothing here catches that, so a missing key also ends
    // the run as a failure.
    require(record.at("sdkFileID") == ids[i] && record.at("fileID") == ids[i],
            "record i carries ID i");
    const json& identity = record.at("CaseItemFileID");
    // The type check matters because nlohmann compares numbers by value: 5.0 equals 5 and would
    // pass the comparison alone.
    require(identity.is_number_integer() && identity == ids[i],
            "record i is the info that names ID i");
    require(quorvel::containsFileId(json::array({ids[i]}), ids[i]), "a list holds its own ID");
  }
  // The answer is ignored: the call only has to return without throwing for each text accepted
  // above.
  for (const std::string& text : infos) quorvel::containsFileId(json::parse(text), 1);
  return 0;
}
