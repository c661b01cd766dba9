// The parts of the Medit Link add-in SDK (MeditPublic_AddinBase_x64) that the
// add-in uses, declared here by us. The add-in includes them through
// addin/MeditSdk.h, which a lab's build can point at the host's own headers.
//
// Every meditLinkAPI function returns a MeditErrorCode: 0 is success, any
// other value is a failure. Out-parameters are cleared by the callee before it
// fills them; callers pass them empty (integer and enum outputs preset to 0).
// The functions may be called from several threads at once; each call blocks
// its caller until the host has answered.
//
// On Windows the declarations are imported from the host's DLL; elsewhere the
// host stand-in library implements them.
#pragma once

#include <string>
#include <vector>

#if defined(_WIN32)
#if defined(MEDIT_SDK_BUILDING)
#define MEDIT_SDK_API __declspec(dllexport)
#else
#define MEDIT_SDK_API __declspec(dllimport)
#endif
#else
#define MEDIT_SDK_API __attribute__((visibility("default")))
#endif

namespace medit {

// Result of every SDK call. Any value other than MEDIT_SUCCESS is a failure;
// hosts return codes beyond the ones named here.
enum MeditErrorCode : int {
  MEDIT_SUCCESS = 0,
  MEDIT_FAILED = 1,
};

namespace addin {

// The host's handle on a loaded add-in: commands and queries reach the
// application through it.
class IAddinLinker {
 public:
  virtual bool executeCommand(const std::string& commandName) = 0;
  virtual bool hostQuery() = 0;

 protected:
  ~IAddinLinker() = default;
};

// What getInstance hands to the host. The host never deletes it.
class IAddinApplication {
 public:
  virtual IAddinLinker* createAddinLinker() = 0;

 protected:
  ~IAddinApplication() = default;
};

}  // namespace addin

class AddinLinker;

// Base class of every add-in application. It serves createAddinLinker for the
// host; an add-in overrides the command and query operations.
class MEDIT_SDK_API MeditAddinApplication : public virtual addin::IAddinApplication {
 public:
  MeditAddinApplication(const MeditAddinApplication&) = delete;
  MeditAddinApplication& operator=(const MeditAddinApplication&) = delete;
  virtual ~MeditAddinApplication();
  virtual bool executeCommand(const std::string& commandName);
  virtual bool hostQuery();

 protected:
  MeditAddinApplication();

 private:
  addin::IAddinLinker* createAddinLinker() override;
  AddinLinker* linker_ = nullptr;
};

namespace meditLinkAPI {

enum MessageType : int {
  MESSAGE_TYPE_INFORMATION = 1,
  MESSAGE_TYPE_WARNING = 2,
  MESSAGE_TYPE_ERROR = 3,
};

// Host file type codes; only MESH_SCAN (1) files are exported or downloaded.
enum FileType : int {
  // Not FILE_TYPE_UNKNOWN: windows.h defines that name as a macro.
  FILE_TYPE_NONE = 0,
  FILE_TYPE_MESH_SCAN = 1,
};

enum CADProgram : int {
  CAD_PROGRAM_NONE = 0,
};

enum MeshFormat : int {
  MESH_FORMAT_KEEP_ORIGINAL = 0,
  MESH_FORMAT_STL = 1,
  MESH_FORMAT_OBJ = 2,
  MESH_FORMAT_PLY = 3,
  MESH_FORMAT_MEDIT_MESH = 4,
};

MEDIT_SDK_API MeditErrorCode showMessage(MessageType type, const std::string& title,
                                         const std::string& text);

MEDIT_SDK_API MeditErrorCode getMeditLinkInformations(std::string& informations);
MEDIT_SDK_API MeditErrorCode getCurrentLanguage(std::string& language);

MEDIT_SDK_API MeditErrorCode getCaseItemID(int& caseItemID);
MEDIT_SDK_API MeditErrorCode getCaseItemIDs(std::vector<int>& caseItemIDs);
MEDIT_SDK_API MeditErrorCode getCaseItemInfo(int caseItemID, std::string& info);
MEDIT_SDK_API MeditErrorCode getFormInfo(int caseItemID, std::string& info);
MEDIT_SDK_API MeditErrorCode getPatientInfo(int patientID, std::string& info);
MEDIT_SDK_API MeditErrorCode getBridges(int caseItemID, std::vector<std::vector<int>>& bridges);

MEDIT_SDK_API MeditErrorCode getFileIDs(int caseItemID, std::vector<int>& fileIDs);
MEDIT_SDK_API MeditErrorCode getFileInfos(const std::vector<int>& fileIDs,
                                          std::vector<std::string>& infos);
MEDIT_SDK_API MeditErrorCode getFileType(int fileID, FileType& type);

MEDIT_SDK_API MeditErrorCode exportScanResultFilesWithOption(int caseItemID, const std::string& dir,
                                                             std::vector<std::string>& writtenPaths,
                                                             const std::string& text,
                                                             CADProgram cadProgram,
                                                             MeshFormat meshFormat, bool combine);
MEDIT_SDK_API MeditErrorCode exportFilesWithOption(const std::vector<int>& fileIDs,
                                                   const std::string& dir,
                                                   std::vector<std::string>& writtenPaths,
                                                   const std::string& text, CADProgram cadProgram,
                                                   MeshFormat meshFormat, bool combine);

MEDIT_SDK_API MeditErrorCode downloadFile(int fileID);

}  // namespace meditLinkAPI
}  // namespace medit
