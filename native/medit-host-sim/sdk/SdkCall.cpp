/*
 * Turns a call into its name by array index and a name back into its call by linear search over
 * the same table.
 */
#include "SdkCall.h"

#include <array>

namespace medit_sim {
namespace {

// Position i must name enumerator i. A forgotten entry still compiles and leaves an empty last
// name, so change the table and the enum together.
constexpr std::array<std::string_view, kSdkCallCount> kNames = {
    "showMessage",
    "getMeditLinkInformations",
    "getCurrentLanguage",
    "getCaseItemID",
    "getCaseItemIDs",
    "getCaseItemInfo",
    "getFormInfo",
    "getPatientInfo",
    "getBridges",
    "getFileIDs",
    "getFileInfos",
    "getFileType",
    "exportScanResultFilesWithOption",
    "exportFilesWithOption",
    "downloadFile",
    "MeditAddinApplication",
};

}  // namespace

std::string_view sdkCallName(SdkCall call) { return kNames[static_cast<int>(call)]; }

std::optional<SdkCall> sdkCallNamed(std::string_view name) {
  for (int i = 0; i < kSdkCallCount; ++i) {
    if (kNames[i] == name) return static_cast<SdkCall>(i);
  }
  return std::nullopt;
}

std::string sdkCallNameList() {
  std::string list;
  for (std::string_view name : kNames) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

}  // namespace medit_sim
