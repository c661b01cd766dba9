// The built-in demo workstation: a small dental lab with five cases, so that
// every route of the bridge answers something real on the first run.
//
//   1201 김민준        single crown; scans present, one pre-operation scan and
//                      the prescription waiting to be downloaded
//   1202 Sofía Martínez implant bridge, the open case; some scans are not yet
//                      ready (still uploading, or empty), so a selection export
//                      takes some scans and not others
//   1203 이서연        aligner monitoring: 26 progress scans, none downloaded
//                      yet, so downloading them takes two requests
//   1204 Lucas Oliveira lower denture held only in the cloud: empty local
//                      paths, downloads go to their "downloadTo" targets
//   1205 박지훈        three-unit bridge with in-situ and dynamic scans
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MeshTexts.h"
#include "SimControl.h"

namespace medit_sim {
namespace {

using Json = nlohmann::json;

// Values of "type" in a file entry. fileEntry chooses the content by them: photos get the PNG,
// documents the PDF, and scans and volumes a mesh text.
constexpr int kScan = 1;
constexpr int kPhoto = 2;
constexpr int kDocument = 3;
constexpr int kVolume = 4;
// Values of "UploadStatus". They are independent of "present": a file can be ready and still not
// be present.
constexpr int kReady = 2;
constexpr int kUploading = 1;

// A 1x1 PNG image, for the intra-oral photos.
constexpr const char* kPhotoBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Plain ASCII, so it can go into a JSON string as it is, unlike the PNG bytes.
constexpr const char* kPdf =
    "%PDF-1.4\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >> endobj\n"
    "trailer << /Root 1 0 R >>\n"
    "%%EOF\n";

// The tables below fill this by position, so a change in the order of the fields must be made in
// each table row too.
struct DemoFile {
  std::string name;
  int type = kScan;
  bool present = false;
  int uploadStatus = kReady;
  // Goes out as FileSizeInByte only. It is not derived from the content, which is the same PNG for
  // each photo whatever size is stated here.
  long long size = 0;
};

// A case in plain fields, from which caseEntry builds the JSON. Clinic, dentist and due date are
// held once here and written to both "info" and "form".
struct DemoCase {
  int id = 0;
  int patientId = 0;
  std::string patientName;
  std::string caseName;
  std::string status;
  std::string created;
  std::string due;
  std::string clinic;
  std::string dentist;
  // An array of toothItem objects. Left unset it would be JSON null, not an empty array, so each
  // case assigns it.
  Json formItems;
  // Groups of tooth numbers, written as they stand; a case without any gets an empty array.
  std::vector<std::vector<int>> bridges;
  std::vector<DemoFile> files;
  bool cloudOnly = false;  // not on this workstation yet: empty local paths
};

// The case's document fields; files, form items and bridges are added after.
DemoCase describeCase(int id, int patientId, std::string patientName, std::string caseName,
                      std::string status, std::string created, std::string due, std::string clinic,
                      std::string dentist) {
  DemoCase demoCase;
  demoCase.id = id;
  demoCase.patientId = patientId;
  demoCase.patientName = std::move(patientName);
  demoCase.caseName = std::move(caseName);
  demoCase.status = std::move(status);
  demoCase.created = std::move(created);
  demoCase.due = std::move(due);
  demoCase.clinic = std::move(clinic);
  demoCase.dentist = std::move(dentist);
  return demoCase;
}

// Cuts at the last dot, so "Maxilla.stl" gives "Maxilla". Without a dot, rfind returns npos and
// the whole name stays.
std::string stemOf(const std::string& name) { return name.substr(0, name.rfind('.')); }

Json fileEntry(const DemoCase& demoCase, std::size_t index, const DemoFile& file) {
  // The id comes from the position in the case: the first file of case 1201 is 120101. Inserting a
  // file renumbers those after it, and a 101st file would take the first id of the next case,
  // 120201.
  const int id = demoCase.id * 100 + static_cast<int>(index) + 1;
  // The placeholder is written out literally, as in "${STORAGE}/1201/Maxilla.stl"; nothing in this
  // function replaces it.
  const std::string path = "${STORAGE}/" + std::to_string(demoCase.id) + "/" + file.name;
  Json info = {
      {"CaseItemFileID", id},
      {"CaseItemID", demoCase.id},
      {"FileName", file.name},
      {"DisplayName", stemOf(file.name)},
      {"FileFullPath", demoCase.cloudOnly ? "" : path},
      {"UploadStatus", file.uploadStatus},
      {"FileSizeInByte", file.size},
      {"CreatedDate", demoCase.created},
  };
  Json entry = {{"id", id}, {"type", file.type}, {"info", info}, {"present", file.present}};
  // FileFullPath is empty for such a case, so this key is what still carries the path.
  if (demoCase.cloudOnly) entry["downloadTo"] = path;
  if (file.type == kPhoto) {
    // The image is binary and cannot be a JSON string, hence a key of its own for base64.
    entry["contentBase64"] = kPhotoBase64;
  } else if (file.type == kDocument) {
    entry["content"] = kPdf;
  } else {
    // The file name is passed on, extension included; the first argument is the same for each
    // file.
    entry["content"] = std::string(*meshTextFor(0, file.name));
  }
  return entry;
}

// Builds one element of "cases". The position in demoCase.files is handed to fileEntry for the id,
// and FileCount is taken from the same vector, so the two cannot drift apart.
Json caseEntry(const DemoCase& demoCase) {
  Json files = Json::array();
  for (std::size_t i = 0; i < demoCase.files.size(); ++i) {
    files.push_back(fileEntry(demoCase, i, demoCase.files[i]));
  }
  Json info = {
      {"CaseItemID", demoCase.id},        {"CaseName", demoCase.caseName},
      {"PatientID", demoCase.patientId},  {"PatientName", demoCase.patientName},
      {"Status", demoCase.status},        {"CreatedDate", demoCase.created},
      {"ModifiedDate", demoCase.created}, {"DueDate", demoCase.due},
      {"ClinicName", demoCase.clinic},    {"DentistName", demoCase.dentist},
      {"LabName", "서울치과기공소"},      {"FileCount", demoCase.files.size()},
  };
  Json form = {
      {"CaseItemID", demoCase.id},       {"ClinicName", demoCase.clinic},
      {"DentistName", demoCase.dentist}, {"DueDate", demoCase.due},
      {"Items", demoCase.formItems},
  };
  return {{"id", demoCase.id},
          {"info", info},
          {"form", form},
          {"bridges", demoCase.bridges},
          {"files", files}};
}

// One row of the order form. The tables use "-" as the shade of abutments and aligners, and tooth
// 0 for the denture, which has no single tooth.
Json toothItem(int tooth, const char* restoration, const char* material, const char* shade) {
  return {{"Tooth", tooth}, {"Restoration", restoration}, {"Material", material}, {"Shade", shade}};
}

// Builds the cases in the order in which they appear in the JSON. Each patientId must match a
// patient listed in demoWorkstationJson, and nothing here checks that.
std::vector<DemoCase> demoCases() {
  std::vector<DemoCase> cases;

  DemoCase crown = describeCase(1201, 7001, "김민준", "김민준 #16 지르코니아 크라운", "Scanned",
                                "2024-11-04T09:12:33", "2024-11-11", "연세미소치과", "최유진");
  crown.formItems = {toothItem(16, "Crown", "Zirconia", "A2")};
  crown.files = {
      {"Maxilla.stl", kScan, true, kReady, 18734112},
      {"Mandible.stl", kScan, true, kReady, 17120884},
      {"Occlusion.stl", kScan, true, kReady, 6251930},
      {"PreOperationMaxilla.ply", kScan, false, kReady, 9412230},
      {"IntraoralPhoto_Front.png", kPhoto, true, kReady, 2241786},
      {"Prescription.pdf", kDocument, false, kReady, 183204},
  };
  // push_back copies the case, so all its fields must be set before this line.
  cases.push_back(crown);

  DemoCase implant =
      describeCase(1202, 7002, "Sofía Martínez", "Martínez 24-26 implant bridge", "Designing",
                   "2024-11-12T14:40:05", "2024-11-26", "Clínica Dental Sonrisa", "Dr. Elena Ruiz");
  // The JSON library turns a braced list into an object only if each element is a pair that starts
  // with a string. These elements are objects, so the list becomes an array.
  implant.formItems = {toothItem(24, "Abutment", "Titanium", "-"),
                       toothItem(25, "Pontic", "Zirconia", "A3"),
                       toothItem(26, "Abutment", "Titanium", "-")};
  // Names the same three teeth as the form items above; the two lists are not derived from each
  // other.
  implant.bridges = {{24, 25, 26}};
  // Three of these files are not present, each in a different state: occlusion_second.stl is
  // uploading, lower_jaw_dynamic.stl is ready with size 0, and CBCT_Volume.dcm is ready with a
  // real size.
  implant.files = {
      {"UpperJaw.ply", kScan, true, kReady, 21004312},
      {"LowerJaw.ply", kScan, true, kReady, 19877045},
      {"Maxilla-Situ.stl", kScan, true, kReady, 8410266},
      {"Occlusion.stl", kScan, true, kReady, 5920118},
      {"occlusion_second.stl", kScan, false, kUploading, 5811340},
      {"Maxilla_Dynamic.stl", kScan, true, kReady, 7302551},
      {"lower_jaw_dynamic.stl", kScan, false, kReady, 0},
      {"CBCT_Volume.dcm", kVolume, false, kReady, 96468992},
      {"ImplantPlan.pdf", kDocument, true, kReady, 402117},
  };
  cases.push_back(implant);

  DemoCase aligners = describeCase(1203, 7003, "이서연", "이서연 투명교정 모니터링", "InProgress",
                                   "2024-06-03T10:05:47", "2024-12-16", "강남바른치과", "정하늘");
  aligners.formItems = {toothItem(11, "Aligner", "PETG", "-"),
                        toothItem(41, "Aligner", "PETG", "-")};
  // Weeks 0, 2 and so on up to 24 make 13 rounds with two scans each, which gives the 26 scans.
  for (int week = 0; week <= 24; week += 2) {
    // The leading zero keeps the names in time order when sorted as text: "Week08" comes before
    // "Week10".
    const std::string prefix = std::string("Week") + (week < 10 ? "0" : "") + std::to_string(week);
    // The stated size grows with the week, from 15200000 at week 0 to 15224000 at week 24.
    aligners.files.push_back(
        {prefix + "_Maxilla.stl", kScan, false, kReady, 15200000 + week * 1000});
    aligners.files.push_back(
        {prefix + "_Mandible.stl", kScan, false, kReady, 14100000 + week * 1000});
  }
  // The 27th file of the case, so its id is 120327.
  aligners.files.push_back({"Smile_Front.png", kPhoto, false, kReady, 3120554});
  cases.push_back(aligners);

  DemoCase denture = describeCase(1204, 7004, "Lucas Oliveira", "Oliveira lower complete denture",
                                  "Received", "2024-11-18T08:21:10", "2024-12-02",
                                  "Clínica Oliveira & Filhos", "Dr. Mariana Costa");
  // Read by fileEntry when the JSON is built. The files below must stay not present to agree with
  // it.
  denture.cloudOnly = true;
  denture.formItems = {toothItem(0, "Complete denture (mandible)", "PMMA", "A2")};
  denture.files = {
      {"PreOperationMandible.stl", kScan, false, kReady, 12455082},
      {"Mandible.stl", kScan, false, kReady, 13002117},
      {"Upper_Jaw.obj", kScan, false, kReady, 20566430},
      {"Bite.ply", kScan, false, kReady, 4418290},
      {"Face_Smile.png", kPhoto, false, kReady, 2876001},
  };
  cases.push_back(denture);

  DemoCase bridge = describeCase(1205, 7005, "박지훈", "박지훈 44-46 브릿지, 36 크라운", "Scanned",
                                 "2024-11-20T16:55:29", "2024-11-29", "부산온누리치과", "김도현");
  bridge.formItems = {toothItem(36, "Crown", "Lithium disilicate", "A3"),
                      toothItem(44, "Crown", "Zirconia", "A3.5"),
                      toothItem(45, "Pontic", "Zirconia", "A3.5"),
                      toothItem(46, "Crown", "Zirconia", "A3.5")};
  // A group may hold a single tooth: the crown on 36 is listed beside the bridge 44 to 46.
  bridge.bridges = {{44, 45, 46}, {36}};
  bridge.files = {
      {"Maxilla.stl", kScan, true, kReady, 17654330},
      {"Mandible.stl", kScan, true, kReady, 16980112},
      {"Mandible-Situ.stl", kScan, false, kReady, 7755124},
      {"Occlusion.stl", kScan, true, kReady, 6011874},
      {"Occlusion_2nd.stl", kScan, false, kReady, 5990023},
      {"Mandible_Dynamic.stl", kScan, true, kReady, 7120448},
      {"Prescription.pdf", kDocument, true, kReady, 176330},
  };
  cases.push_back(bridge);
  return cases;
}

// The full name is passed separately because it cannot be joined from its parts by one rule: the
// Korean names put the family name first without a space, the others put it last.
Json patient(int id, const char* name, const char* familyName, const char* givenName,
             const char* gender, const char* birthDate, const char* chartNumber) {
  return {{"id", id},
          {"info",
           {{"PatientID", id},
            {"PatientName", name},
            {"LastName", familyName},
            {"FirstName", givenName},
            {"Gender", gender},
            {"BirthDate", birthDate},
            {"ChartNumber", chartNumber}}}};
}

}  // namespace

// Puts the cases, the patients and the workstation's own data into one JSON text. "currentCase"
// has to be the id of one of the cases, and the patients' ids those used in demoCases.
std::string demoWorkstationJson() {
  Json cases = Json::array();
  for (const DemoCase& demoCase : demoCases()) cases.push_back(caseEntry(demoCase));
  const Json workstation = {
      {"information",
       {{"ProductName", "Medit Link"},
        {"Version", "3.4.2"},
        {"Build", "3.4.2.182"},
        {"AddinSdkVersion", "1.14.0.20"},
        {"HostName", "LAB-WS-01"},
        {"UserName", "seoul.lab"},
        {"LabName", "서울치과기공소"},
        {"StoragePath", "${STORAGE}"}}},
      {"language", "ko-KR"},
      {"currentCase", 1202},
      {"cases", cases},
      {"patients",
       {patient(7001, "김민준", "김", "민준", "Male", "1985-03-14", "SDL-2411-0016"),
        patient(7002, "Sofía Martínez", "Martínez", "Sofía", "Female", "1979-11-02",
                "SDL-2411-0024"),
        patient(7003, "이서연", "이", "서연", "Female", "1992-07-21", "SDL-2406-0003"),
        patient(7004, "Lucas Oliveira", "Oliveira", "Lucas", "Male", "1951-01-30", "SDL-2411-0031"),
        patient(7005, "박지훈", "박", "지훈", "Male", "1963-09-09", "SDL-2411-0042")}},
  };
  // Indents by two spaces and leaves Korean and accented letters as UTF-8, not as escapes.
  return workstation.dump(2);
}

}  // namespace medit_sim
