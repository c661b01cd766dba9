// A seeded, generated dental lab: the workstation files that the benchmarks
// run the bridge over.
//
// The same shape and seed always give the same document, byte for byte, on
// every platform: the random numbers come from a generator of our own, not
// from the standard library's distributions, whose results differ between
// implementations. Case documents are about 1.5 KB (patient names in Hangul
// and Latin script, dates, status, notes, nested clinic, scanner and order
// objects); file infos carry the host's keys ("CaseItemFileID", "FileName",
// "DisplayName", "FileFullPath", "UploadStatus", "FileSizeInByte",
// "CaseItemID", ...) and scan names of every kind the bridge tells apart, plus
// photos, documents and volumes. Info texts are given as JSON strings in the
// host's own key order, so the bridge parses and re-sorts them as it would the
// host's.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace quorvel::bench {

struct LabShape {
  std::uint64_t seed = 1;
  int cases = 200;
  int filesPerCase = 8;
  // File counts of the first cases, in case order, instead of filesPerCase:
  // {1000, 10000} gives the first case 1,000 files and the second 10,000.
  std::vector<int> largeCaseFiles;
  // Fraction (0 to 1) of the files that are already in storage at start.
  double presentShare = 0.6;
  int callLatencyMs = 0;
  // The IDs count up from these: case i has the ID firstCaseId + i and its
  // patient firstPatientId + i.
  int firstCaseId = 240001;
  int firstPatientId = 710001;
};

// The case item ID of the case at `index` (0 = first) of a lab with the
// default first case ID.
int generatedCaseId(int index);

// The workstation file of a lab of that shape.
nlohmann::json generateWorkstation(const LabShape& shape);

}  // namespace quorvel::bench
