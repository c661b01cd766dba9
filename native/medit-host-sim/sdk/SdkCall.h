// The catalogue of SDK functions that the stand-in answers: one enumerator per
// meditLinkAPI function, with the name under which workstation failure rules,
// per-call latencies and the call log refer to it, and one for the add-in
// application base class's constructor ("MeditAddinApplication", for failure
// rules only). The names live in one table (SdkCall.cpp), in the order of the
// enumerators.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace medit_sim {

enum class SdkCall {
  showMessage,
  getMeditLinkInformations,
  getCurrentLanguage,
  getCaseItemID,
  getCaseItemIDs,
  getCaseItemInfo,
  getFormInfo,
  getPatientInfo,
  getBridges,
  getFileIDs,
  getFileInfos,
  getFileType,
  exportScanResultFilesWithOption,
  exportFilesWithOption,
  downloadFile,
  // Not a meditLinkAPI function: the constructor of the SDK's add-in
  // application base class, which failure rules may make throw.
  addinApplication,
};

inline constexpr int kSdkCallCount = static_cast<int>(SdkCall::addinApplication) + 1;

// The function's name as the SDK spells it, e.g. "getFileInfos".
std::string_view sdkCallName(SdkCall call);

// The function of that exact name; nothing for any other text.
std::optional<SdkCall> sdkCallNamed(std::string_view name);

// Every name that sdkCallNamed accepts, in catalogue order, separated by ", ":
// what a refusal of an unknown name lists.
std::string sdkCallNameList();

}  // namespace medit_sim
