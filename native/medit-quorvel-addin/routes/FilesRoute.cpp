#include "routes/FilesRoute.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "addin/MeditSdk.h"
#include "routes/FileInventory.h"
#include "routes/RequestHelpers.h"
#include "server/JsonResponse.h"

namespace quorvel {
namespace {

namespace api = medit::meditLinkAPI;
using nlohmann::json;

// The records that the inventory hands over become the answer array as they
// are, without a copy per record.
static_assert(std::is_same_v<json::array_t, std::vector<json>>,
              "file records must be movable into a JSON array as a whole");

constexpr char kTypeCodeKey[] = "fileTypeCode";

}  // namespace

void answerCaseFiles(const httplib::Request& req, httplib::Response& res) {
  const int caseItemID = pathId(req);

  // Where each record's type code goes, made room for while the inventory
  // builds the record: filling it in after the type calls then touches one
  // map node instead of searching thousands of records that have left the
  // cache. A value the host gave under that key is replaced by the type, or
  // goes with the key when the type call fails: only the bridge's own query
  // gives the key.
  std::vector<json*> typeCodes;
  CaseFilesOptions options;
  options.readInfosOfEmptyCase = true;
  options.answerFailuresTo = &res;
  options.onRecord = [&typeCodes](json& record, std::size_t i) {
    if (i >= typeCodes.size()) typeCodes.resize(i + 1);
    typeCodes[i] = &record.get_ref<json::object_t&>().emplace(kTypeCodeKey, nullptr).first->second;
  };
  std::optional<CaseFiles> files = readCaseFiles(caseItemID, options);
  if (!files) return;

  // Record i belongs to fileIds[i]: the inventory keeps the order of the IDs.
  std::vector<json>& records = files->records;
  for (std::size_t i = 0; i < records.size(); ++i) {
    api::FileType type = api::FILE_TYPE_NONE;
    if (api::getFileType(files->fileIds[i], type) == medit::MEDIT_SUCCESS) {
      *typeCodes[i] = static_cast<int>(type);
    } else {
      records[i].erase(kTypeCodeKey);
    }
  }
  sendJson(res, json(std::move(records)), 200);
}

}  // namespace quorvel
