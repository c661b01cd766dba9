// The catalogue of SDK functions that the stand-in answers: one enumerator per
// meditLinkAPI function, with the name under which workstation failure rules
// and the call log refer to it.
#pragma once

#include <optional>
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
};

inline constexpr int kSdkCallCount = static_cast<int>(SdkCall::downloadFile) + 1;

// The function's name as the SDK spells it, e.g. "getFileInfos".
std::string_view sdkCallName(SdkCall call);

// The function of that exact name; nothing for any other text.
std::optional<SdkCall> sdkCallNamed(std::string_view name);

}  // namespace medit_sim
