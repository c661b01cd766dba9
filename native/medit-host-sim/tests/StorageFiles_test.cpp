// What the stand-in writes to disk: present files at start, downloads, and
// exported meshes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "SimFixture.h"
#include "addin/MeditSdk.h"

namespace medit_sim::testing {
namespace {

namespace api = medit::meditLinkAPI;
namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

// The full path is where a present or downloaded file is written; an empty one means that the info
// names no place yet.
json fileInfo(int id, const std::string& name, const std::string& fullPath) {
  return {{"CaseItemFileID", id}, {"FileName", name}, {"FileFullPath", fullPath}};
}

// Searching backwards from position 0 can match only at the start, so the rest of a long text is
// not scanned.
bool startsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

class StorageFiles : public SimTest {
 protected:
  // The same absolute, normalized form that replaces ${STORAGE}, for comparing with the paths in
  // answered infos.
  std::string storage() const { return fs::absolute(storage_.path()).lexically_normal().string(); }
  // An unknown file, or one without info, gives an empty list with success, which becomes an empty
  // string here.
  std::string info(int id) {
    std::vector<std::string> infos;
    EXPECT_EQ(api::getFileInfos({id}, infos), 0);
    return infos.empty() ? "" : infos.front();
  }
};

TEST_F(StorageFiles, PresentFilesAreWrittenAtStartButNeverOverAnExistingPath) {
  // The folder and this file exist before writePresentFiles() runs, so file 4 meets a path that is
  // already taken.
  fs::create_directories(storage_ / "12");
  writeFile(storage_ / "12" / "Kept.stl", "mine");
  // File 1 has no content, so a mesh is made to suit its .ply name, and its folder "deep" must be
  // created too. Files 2 and 3 bring their content as text and as base64. File 5 is not present,
  // and file 6 has no path to take from its info, which must not stop the others.
  load({{"cases",
         {{{"id", 12},
           {"files",
            {{{"id", 1},
              {"present", true},
              {"info", fileInfo(1, "a.ply", "${STORAGE}/12/deep/a.ply")}},
             {{"id", 2},
              {"present", true},
              {"content", "solid x"},
              {"info", fileInfo(2, "b.stl", "${STORAGE}/12/b.stl")}},
             {{"id", 3},
              {"present", true},
              {"contentBase64", "/w=="},
              {"info", fileInfo(3, "c.bin", "${STORAGE}/12/c.bin")}},
             {{"id", 4},
              {"present", true},
              {"info", fileInfo(4, "Kept.stl", "${STORAGE}/12/Kept.stl")}},
             {{"id", 5}, {"present", false}, {"info", fileInfo(5, "d.stl", "${STORAGE}/12/d.stl")}},
             {{"id", 6}, {"present", true}, {"info", "not json"}}}}}}}});
  writePresentFiles();
  EXPECT_TRUE(startsWith(readFile(storage_ / "12" / "deep" / "a.ply"), "ply\nformat ascii 1.0\n"));
  EXPECT_EQ(readFile(storage_ / "12" / "b.stl"), "solid x");
  EXPECT_EQ(readFile(storage_ / "12" / "c.bin"), "\xff");
  EXPECT_EQ(readFile(storage_ / "12" / "Kept.stl"), "mine");
  EXPECT_FALSE(fs::exists(storage_ / "12" / "d.stl"));
}

TEST_F(StorageFiles, DownloadsWriteToTheFullPathOrTheDownloadTarget) {
  // File 1 goes to its full path and file 2 to its download target. File 3 has a target but an
  // info that is not JSON, so there is no path field to update. File 4 has neither path nor
  // target.
  load({{"cases",
         {{{"id", 12},
           {"files",
            {{{"id", 1}, {"info", fileInfo(1, "a.ply", "${STORAGE}/12/a.ply")}},
             {{"id", 2},
              {"content", "solid b"},
              {"downloadTo", "${STORAGE}/new/12/b.stl"},
              {"info", fileInfo(2, "b.stl", "")}},
             {{"id", 3}, {"downloadTo", "${STORAGE}/13/c.stl"}, {"info", "text info"}},
             {{"id", 4}, {"info", fileInfo(4, "d.stl", "")}}}}}}}});
  // Kept to show that downloading file 1 leaves the info of file 2 alone.
  const std::string before = info(2);
  EXPECT_EQ(api::downloadFile(1), 0);
  EXPECT_TRUE(startsWith(readFile(storage_ / "12" / "a.ply"), "ply\n"));
  EXPECT_EQ(info(2), before);
  EXPECT_EQ(api::downloadFile(2), 0);
  EXPECT_EQ(readFile(storage_ / "new" / "12" / "b.stl"), "solid b");
  // After the download the info names the place where the file now lies; before it, the full path
  // was empty.
  EXPECT_EQ(json::parse(info(2)), json(fileInfo(2, "b.stl", storage() + "/new/12/b.stl")));
  EXPECT_EQ(api::downloadFile(3), 0);
  EXPECT_TRUE(fs::exists(storage_ / "13" / "c.stl"));
  // The file is written, but a text info has no field for the path and stays as it was.
  EXPECT_EQ(info(3), "text info");
  EXPECT_EQ(api::downloadFile(4), 0);  // no target: nothing to write
  EXPECT_EQ(api::downloadFile(404), 1);
  writeFile(storage_ / "12" / "a.ply", "old");
  EXPECT_EQ(api::downloadFile(1), 0);  // a download replaces what is there
  EXPECT_TRUE(startsWith(readFile(storage_ / "12" / "a.ply"), "ply\n"));
}

TEST_F(StorageFiles, ReadersSeeTheInfoBeforeOrAfterADownloadWhole) {
  // The full paths start empty, so each of the fifty downloads changes an info while the readers
  // below are fetching it.
  std::vector<json> files;
  for (int id = 1; id <= 50; ++id) {
    files.push_back({{"id", id},
                     {"downloadTo", "${STORAGE}/12/" + std::to_string(id) + ".stl"},
                     {"info", fileInfo(id, std::to_string(id) + ".stl", "")}});
  }
  load({{"cases", {{{"id", 12}, {"files", files}}}}});
  std::vector<int> ids;
  for (int id = 1; id <= 50; ++id) ids.push_back(id);
  // Both are shared between threads without a lock, so they must be atomic: `done` stops the
  // readers, `broken` counts infos that were not whole.
  std::atomic<bool> done{false};
  std::atomic<int> broken{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      std::vector<std::string> infos;
      while (!done) {
        api::getFileInfos(ids, infos);
        for (const std::string& text : infos) {
          // Parsing without exceptions matters here, because one leaving a thread would end the
          // whole test program. A torn text gives a discarded value, which is not an object and is
          // counted.
          if (!json::parse(text, nullptr, false).is_object()) ++broken;
        }
      }
    });
  }
  for (int id = 1; id <= 50; ++id) EXPECT_EQ(api::downloadFile(id), 0);
  // This must come before the joins, as the readers loop until they see it. The checks above are
  // non-fatal, so a failed download still reaches this line.
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(json::parse(info(50))["FileFullPath"], storage() + "/12/50.stl");
}

TEST_F(StorageFiles, ExportsWriteOneMeshPerFileNamedByTheFormat) {
  // File 2 has type 2 and is left out of the scan results. File 3 has a number as its name, so its
  // ID is used instead. File 4 has a folder and two dots in its name: the folder is dropped and
  // only the last ending is replaced.
  load({{"cases",
         {{{"id", 12},
           {"files",
            {{{"id", 1}, {"type", 1}, {"info", fileInfo(1, "Maxilla.stl", "")}},
             {{"id", 2}, {"type", 2}, {"info", fileInfo(2, "Photo.png", "")}},
             {{"id", 3}, {"type", 1}, {"info", {{"FileName", 5}}}},
             {{"id", 4}, {"type", 1}, {"info", fileInfo(4, "scans/UpperJaw.v2.ply", "")}}}}}}}});
  struct Row {
    int format;
    Strings names;
    std::string contentStart;  // of the first file
  };
  // Format 0 keeps the names as they are, so file 3 is just "3" with no ending. The others set the
  // ending: with format 1, "UpperJaw.v2.ply" becomes "UpperJaw.v2.stl".
  const Row rows[] = {
      {0, {"Maxilla.stl", "3", "UpperJaw.v2.ply"}, "solid "},
      {1, {"Maxilla.stl", "3.stl", "UpperJaw.v2.stl"}, "solid "},
      {2, {"Maxilla.obj", "3.obj", "UpperJaw.v2.obj"}, "# medit-host-sim scan\nv "},
      {3, {"Maxilla.ply", "3.ply", "UpperJaw.v2.ply"}, "ply\n"},
      {4, {"Maxilla.meditMesh", "3.meditMesh", "UpperJaw.v2.meditMesh"}, "MEDITMESH"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    // A new folder for each format keeps files of an earlier row from satisfying the checks of a
    // later one.
    TempFolder dir;
    Strings paths = {"stale"};
    EXPECT_EQ(api::exportScanResultFilesWithOption(12, dir.str(), paths, "", api::CAD_PROGRAM_NONE,
                                                   static_cast<api::MeshFormat>(row.format), true),
              0);
    Strings expected;
    for (const std::string& name : row.names) expected.push_back(dir.str() + "/" + name);
    EXPECT_EQ(paths, expected);
    EXPECT_TRUE(startsWith(readFile(expected[0]), row.contentStart));
    for (const std::string& path : expected) EXPECT_TRUE(fs::is_regular_file(path)) << path;
  }
}

TEST_F(StorageFiles, ExportOfListedFilesKeepsTheListOrderAndRefusesUnknownFilesAndFolders) {
  load({{"cases",
         {{{"id", 12},
           {"files",
            {{{"id", 1}, {"type", 1}, {"info", fileInfo(1, "Maxilla.stl", "")}},
             {{"id", 2}, {"type", 2}, {"info", fileInfo(2, "Occlusion.stl", "")}}}}}}}});
  TempFolder dir;
  Strings paths;
  // File 2 is exported here although its type keeps it out of the scan results, because it is
  // asked for by ID.
  EXPECT_EQ(api::exportFilesWithOption({2, 1}, dir.str() + "/", paths, "", api::CAD_PROGRAM_NONE,
                                       api::MESH_FORMAT_OBJ, false),
            0);
  // The paths are the given folder, a slash and the name, joined as plain text. The folder already
  // ends in a slash, so two appear.
  EXPECT_EQ(paths, Strings({dir.str() + "//Occlusion.obj", dir.str() + "//Maxilla.obj"}));
  struct Refusal {
    const char* name;
    std::vector<int> ids;
    std::string dir;
    int format;
  };
  TempFolder empty;
  // In the first row file 1 is valid, yet nothing may be written for it, so the request is refused
  // as a whole. The third row uses the mesh exported above as its "folder".
  const Refusal refusals[] = {
      {"unknown file", {1, 404}, empty.str(), 1},
      {"missing folder", {1}, empty.str() + "/missing", 1},
      {"a file, not a folder", {1}, (dir / "Maxilla.obj").string(), 1},
      {"unknown format", {1}, empty.str(), 9},
  };
  for (const Refusal& row : refusals) {
    SCOPED_TRACE(row.name);
    paths = {"stale"};
    EXPECT_EQ(api::exportFilesWithOption(row.ids, row.dir, paths, "", api::CAD_PROGRAM_NONE,
                                         static_cast<api::MeshFormat>(row.format), true),
              1);
    EXPECT_TRUE(paths.empty());
    // Each row leaves this folder empty, which also keeps the check meaningful for the rows after
    // it.
    EXPECT_TRUE(fs::is_empty(empty.path()));
  }
  // An unknown case is refused in the same way by the export that takes a case instead of a list
  // of files.
  EXPECT_EQ(api::exportScanResultFilesWithOption(404, empty.str(), paths, "", api::CAD_PROGRAM_NONE,
                                                 api::MESH_FORMAT_STL, true),
            1);
}

}  // namespace
}  // namespace medit_sim::testing
