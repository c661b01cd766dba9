// bench-routes: the JSON-heavy route handlers timed in-process, each beside
// its floor, the JSON library's own work on the same texts.
//
// The handlers run as the bridge's workers run them, over a generated lab
// loaded into the SDK stand-in with no call latency. A floor is the least the
// route must do with the same JSON library: parse every info text the host
// hands over, add the keys the route adds, and serialise the answer. Before
// anything is timed, every handler's answer is checked against the floor's
// (byte for byte where the floor builds the whole answer), so a floor can
// never drift away from the work it stands for.
//
// Benchmarks, named ROUTE/handler and ROUTE/floor:
//   cases200     GET /cases?limit=200 over 200 cases
//   files1000    GET /case/N/files, a case of 1,000 files
//   files10000   GET /case/N/files, a case of 10,000 files
//   export10000  POST /case/N/export-scans, a selection with "fileIds" over a
//                case of 10,000 files
//
// Besides Google Benchmark's own flags it takes --scratch DIR, the folder for
// the stand-in's storage and the export's target (default: a fresh folder
// under the system's temporary folder, removed at exit).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "SimControl.h"
#include "addin/MeditSdk.h"
#include "routes/CatalogRoutes.h"
#include "routes/ExportRoute.h"
#include "routes/FilesRoute.h"
#include "scans/ScanSelection.h"
#include "workstation/GeneratedLab.h"

namespace {

namespace api = medit::meditLinkAPI;
using nlohmann::json;

constexpr int kListedCases = 200;
constexpr int kFilesPerCase = 8;
constexpr int kMidCaseFiles = 1000;
constexpr int kLargeCaseFiles = 10000;
constexpr std::uint64_t kSeed = 20240611;
constexpr std::size_t kExportedFiles = 3;

// What the host holds for one case's files, read through the SDK once.
struct CaseFiles {
  int caseItemID = 0;
  std::vector<int> fileIds;
  std::vector<std::string> infoTexts;
  std::vector<int> typeCodes;  // -1: getFileType failed
};

struct ExportRequest {
  int caseItemID = 0;
  std::string body;
  std::vector<int> expectedIds;  // what the selection must take
};

// The generated lab, loaded into the stand-in once for every benchmark.
struct Lab {
  std::filesystem::path scratch;
  std::vector<int> listedIds;  // the listing's case IDs, newest first
  std::vector<std::string> listedInfos;
  std::size_t totalCases = 0;
  CaseFiles mid;
  CaseFiles large;
  ExportRequest exportRequest;
};

void require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

CaseFiles readCaseFiles(int caseItemID) {
  CaseFiles files;
  files.caseItemID = caseItemID;
  require(api::getFileIDs(caseItemID, files.fileIds) == medit::MEDIT_SUCCESS, "getFileIDs");
  require(api::getFileInfos(files.fileIds, files.infoTexts) == medit::MEDIT_SUCCESS,
          "getFileInfos");
  for (const int id : files.fileIds) {
    api::FileType type = api::FILE_TYPE_NONE;
    files.typeCodes.push_back(
        api::getFileType(id, type) == medit::MEDIT_SUCCESS ? static_cast<int>(type) : -1);
  }
  return files;
}

bool isReady(const json& info) {
  const auto status = info.find("UploadStatus");
  const auto size = info.find("FileSizeInByte");
  return status != info.end() && status->is_number_integer() && *status == 2 &&
         size != info.end() && size->is_number_integer() && *size > 0;
}

// A selection of upper and lower jaw and bite, with "fileIds" naming the
// first few ready scans it takes, as the desktop application sends it after
// listing the case.
ExportRequest exportRequestFor(const CaseFiles& files, const std::filesystem::path& dir) {
  const json selection = {{"maxillaBase", true}, {"mandibleBase", true}, {"firstOcclusion", true}};
  ExportRequest request;
  request.caseItemID = files.caseItemID;
  for (std::size_t i = 0; i < files.fileIds.size() && request.expectedIds.size() < kExportedFiles;
       ++i) {
    const json info = json::parse(files.infoTexts[i]);
    if (files.typeCodes[i] == 1 && isReady(info) && quorvel::isSelectedScan(info, selection)) {
      request.expectedIds.push_back(files.fileIds[i]);
    }
  }
  require(request.expectedIds.size() == kExportedFiles, "too few ready scans in the large case");
  request.body = json{{"dir", dir.string()},
                      {"format", "STL"},
                      {"selection", selection},
                      {"fileIds", request.expectedIds}}
                     .dump();
  return request;
}

std::filesystem::path makeScratch() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
  require(::mkdtemp(pattern.data()) != nullptr, "cannot create a scratch folder");
  return pattern;
}

void setUpLab(Lab& lab) {
  quorvel::bench::LabShape shape;
  shape.seed = kSeed;
  shape.cases = kListedCases;
  shape.filesPerCase = kFilesPerCase;
  shape.largeCaseFiles = {kMidCaseFiles, kLargeCaseFiles};
  std::filesystem::create_directories(lab.scratch / "storage");
  medit_sim::loadWorkstation(quorvel::bench::generateWorkstation(shape).dump(),
                             (lab.scratch / "storage").string());

  std::vector<int> ids;
  require(api::getCaseItemIDs(ids) == medit::MEDIT_SUCCESS, "getCaseItemIDs");
  lab.totalCases = ids.size();
  for (std::size_t i = 0; i < ids.size() && i < static_cast<std::size_t>(kListedCases); ++i) {
    const int id = ids[ids.size() - 1 - i];
    std::string info;
    require(api::getCaseItemInfo(id, info) == medit::MEDIT_SUCCESS, "getCaseItemInfo");
    lab.listedIds.push_back(id);
    lab.listedInfos.push_back(std::move(info));
  }
  lab.mid = readCaseFiles(quorvel::bench::generatedCaseId(0));
  lab.large = readCaseFiles(quorvel::bench::generatedCaseId(1));
  require(lab.mid.fileIds.size() == kMidCaseFiles, "the 1,000-file case");
  require(lab.large.fileIds.size() == kLargeCaseFiles, "the 10,000-file case");
  lab.exportRequest = exportRequestFor(lab.large, lab.scratch / "export");
}

// ---- floors: the JSON library's own work on the same texts ----

std::string casesFloor(const Lab& lab) {
  json::array_t cases;
  cases.reserve(lab.listedInfos.size());
  for (std::size_t i = 0; i < lab.listedInfos.size(); ++i) {
    json entry = json::parse(lab.listedInfos[i]);
    entry["caseItemID"] = lab.listedIds[i];
    cases.push_back(std::move(entry));
  }
  json body = json::object();
  body["cases"] = std::move(cases);
  body["limit"] = kListedCases;
  body["total"] = lab.totalCases;
  body["truncated"] = lab.totalCases > lab.listedInfos.size();
  return body.dump();
}

std::string filesFloor(const CaseFiles& files) {
  json::array_t records;
  records.reserve(files.infoTexts.size());
  for (std::size_t i = 0; i < files.infoTexts.size(); ++i) {
    json record = json::parse(files.infoTexts[i]);
    record["sdkFileID"] = files.fileIds[i];
    record["fileID"] = files.fileIds[i];
    if (files.typeCodes[i] >= 0) record["fileTypeCode"] = files.typeCodes[i];
    records.push_back(std::move(record));
  }
  return json(std::move(records)).dump();
}

// Every info parsed into a record with the inventory's keys, then the answer
// serialised; the written paths are the host's, taken from the handler's
// first answer.
std::string exportFloor(const CaseFiles& files, const ExportRequest& request,
                        const std::vector<std::string>& writtenPaths) {
  std::vector<json> records;
  records.reserve(files.infoTexts.size());
  for (std::size_t i = 0; i < files.infoTexts.size(); ++i) {
    json record = json::parse(files.infoTexts[i]);
    record["sdkFileID"] = files.fileIds[i];
    record["fileID"] = files.fileIds[i];
    records.push_back(std::move(record));
  }
  benchmark::DoNotOptimize(records.data());
  json answer = json::object();
  answer["caseItemID"] = request.caseItemID;
  answer["combineIndividualMesh"] = true;
  answer["files"] = writtenPaths;
  answer["format"] = "STL";
  answer["selectedFileIDs"] = request.expectedIds;
  answer["selectionApplied"] = true;
  return answer.dump();
}

// ---- handlers, called as the library's workers call them ----

using Handler = void (*)(const httplib::Request&, httplib::Response&);

// Held by pointer and never copied: the captures point into its own path.
using SharedRequest = std::shared_ptr<httplib::Request>;

SharedRequest requestFor(const std::string& method, const std::string& path, const char* pattern) {
  auto req = std::make_shared<httplib::Request>();
  req->method = method;
  req->path = path;
  if (pattern != nullptr) {
    require(std::regex_match(req->path, req->matches, std::regex(pattern)), path);
  }
  return req;
}

httplib::Response answer(Handler handler, const httplib::Request& req) {
  httplib::Response res;
  handler(req, res);
  return res;
}

struct RouteCase {
  std::string name;
  Handler handler;
  SharedRequest request;
  std::function<std::string()> floor;
};

void checkAnswer(const RouteCase& route, const std::string& floorText) {
  const httplib::Response res = answer(route.handler, *route.request);
  require(res.status == 200,
          route.name + ": status " + std::to_string(res.status) + " " + res.body.substr(0, 200));
  require(res.body == floorText, route.name + ": the answer differs from its floor's");
}

std::vector<RouteCase> routeCases(const Lab& lab) {
  std::vector<RouteCase> cases;

  SharedRequest listing = requestFor("GET", "/cases", nullptr);
  listing->params.emplace("limit", std::to_string(kListedCases));
  cases.push_back({"cases200", quorvel::answerCases, listing, [&lab] { return casesFloor(lab); }});

  const char* filesPattern = R"(/case/(\d+)/files)";
  for (const CaseFiles* files : {&lab.mid, &lab.large}) {
    cases.push_back(
        {"files" + std::to_string(files->fileIds.size()), quorvel::answerCaseFiles,
         requestFor("GET", "/case/" + std::to_string(files->caseItemID) + "/files", filesPattern),
         [files] { return filesFloor(*files); }});
  }

  SharedRequest exportScans =
      requestFor("POST", "/case/" + std::to_string(lab.exportRequest.caseItemID) + "/export-scans",
                 R"(/case/(\d+)/export-scans)");
  exportScans->body = lab.exportRequest.body;
  // The host's paths come from a first export; the floor serialises them.
  const httplib::Response first = answer(quorvel::answerExportScans, *exportScans);
  require(first.status == 200,
          "export10000: status " + std::to_string(first.status) + " " + first.body.substr(0, 200));
  const std::vector<std::string> paths =
      json::parse(first.body).at("files").get<std::vector<std::string>>();
  cases.push_back({"export10000", quorvel::answerExportScans, exportScans,
                   [&lab, paths] { return exportFloor(lab.large, lab.exportRequest, paths); }});
  return cases;
}

void registerRouteCases(const std::vector<RouteCase>& cases) {
  for (const RouteCase& route : cases) {
    checkAnswer(route, route.floor());
    benchmark::RegisterBenchmark((route.name + "/handler").c_str(),
                                 [route](benchmark::State& state) {
                                   for (auto _ : state) {
                                     httplib::Response res = answer(route.handler, *route.request);
                                     benchmark::DoNotOptimize(res.body.data());
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((route.name + "/floor").c_str(),
                                 [route](benchmark::State& state) {
                                   for (auto _ : state) {
                                     std::string text = route.floor();
                                     benchmark::DoNotOptimize(text.data());
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Lab lab;
  bool ownScratch = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scratch") == 0 && i + 1 < argc) {
      lab.scratch = argv[++i];
      ownScratch = false;
    } else {
      std::fprintf(stderr, "bench-routes: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  int status = 0;
  try {
    if (ownScratch) lab.scratch = makeScratch();
    setUpLab(lab);
    const std::vector<RouteCase> cases = routeCases(lab);
    registerRouteCases(cases);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench-routes: %s\n", error.what());
    status = 1;
  }
  if (ownScratch && !lab.scratch.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(lab.scratch, ignored);
  }
  return status;
}
