// The file inventory of a case: pairs the host's file IDs with its file-info
// texts by the identity each info carries, and refuses inconsistent answers.
//
// The host may return the infos in any order, so they are never paired with
// the IDs by position. Every info must name, by its "CaseItemFileID", exactly
// one of the requested IDs, and every requested ID must be named once. The
// records come back in the order of the requested IDs: record i belongs to
// fileIds[i]. A refused answer throws std::runtime_error with one of six fixed
// messages; nothing partial is ever returned.
//
// readCaseFiles is the one reading of a case's files from the host that the
// files listing, the download and the export selection share; what they do
// differently is the caller's choice in CaseFilesOptions.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvel {

// One file record per entry of `fileIds`, in that order: the host's info
// object with all its keys, plus "sdkFileID" and "fileID" (both the file ID,
// replacing any host values of those keys). Each info text is parsed with
// parseSdkJson, so a text that is not JSON fails as a missing identity.
// Throws std::runtime_error as checkFileIdentities does; makes no host call.
std::vector<nlohmann::json> buildFileRecords(const std::vector<int>& fileIds,
                                             const std::vector<std::string>& infoTexts);

// Called with each record, and the position of its ID in fileIds, as soon as
// the record is complete. A caller that adds keys of its own does so here,
// while the record is still in the processor's cache, instead of in a second
// pass over thousands of records. The records handed over are dropped when a
// later info fails the checks, and the map nodes of a record stay where they
// are when the record itself is moved, so a pointer to a member value stays
// valid in the returned records.
using RecordHook = std::function<void(nlohmann::json& record, std::size_t position)>;

// buildFileRecords with `onRecord` run on every record.
std::vector<nlohmann::json> buildFileRecords(const std::vector<int>& fileIds,
                                             const std::vector<std::string>& infoTexts,
                                             const RecordHook& onRecord);

// How a caller reads the files of a case; the callers differ only here.
struct CaseFilesOptions {
  // Ask the host for the infos also when the case lists no file (the files
  // listing does); otherwise the reading stops at the empty list of IDs.
  bool readInfosOfEmptyCase = false;
  // Where a failure is answered, with status 502: "getFileIDs failed" or
  // "getFileInfos failed" with the host's code, or "invalid SDK file
  // identity: " followed by the inventory's message. Null: a failure is not
  // answered and the caller only learns that there are no records.
  httplib::Response* answerFailuresTo = nullptr;
  // Run on every record as it is built; may be empty.
  RecordHook onRecord;
};

// The files of one case: records[i] belongs to fileIds[i], in the host's order.
struct CaseFiles {
  std::vector<int> fileIds;
  std::vector<nlohmann::json> records;
};

// Calls getFileIDs for the case, getFileInfos for exactly those IDs and
// builds the records from the two. Returns nothing when a host call fails or
// the identities do not match (answered as `options` says). Any
// std::exception thrown while building counts as such a mismatch; only the
// building is guarded.
std::optional<CaseFiles> readCaseFiles(int caseItemID, const CaseFilesOptions& options);

// The checks and ordering of buildFileRecords on infos that are already JSON
// values; the infos are moved into the records. The first failing check
// throws std::runtime_error, in this order:
//   "duplicate SDK file ID"                  an ID is listed twice
//   "invalid SDK file ID"                    an ID is 0 or less
// then, info by info in the order given:
//   "missing SDK file identity"              not an object, or no "CaseItemFileID"
//   "invalid SDK file identity"              not a JSON integer from 1 to 2147483647
//   "foreign or duplicate SDK file identity" an ID not requested, or named before
// and finally:
//   "incomplete SDK file identities"         a requested ID is named by no info
std::vector<nlohmann::json> checkFileIdentities(const std::vector<int>& fileIds,
                                                std::vector<nlohmann::json> infos);

// True when `list` holds `fileId`: an array's elements, an object's member
// values, or a single scalar value itself; null holds nothing. Numbers compare
// by value in any form (12.0 matches 12; an unsigned number above the signed
// range matches no negative ID); strings, booleans and containers never
// match. Never throws.
bool containsFileId(const nlohmann::json& list, int fileId);

// The file IDs that `list` holds, as containsFileId finds them, gathered once
// so that each test takes constant time: for checking every file of a large
// case against one caller's list. contains(id) == containsFileId(list, id)
// for every 32-bit ID. Never throws but for allocation failure.
class FileIdSet {
 public:
  explicit FileIdSet(const nlohmann::json& list);
  bool contains(int fileId) const { return ids_.count(fileId) != 0; }

 private:
  std::unordered_set<int> ids_;
};

// True when the host reports the file as a mesh scan (file type 1), the only
// kind that is exported or downloaded. One host call; a failing call counts
// as no scan.
bool isMeshScanFile(int fileId);

// True when the record names no "CaseItemID", or names `caseItemID` as a
// number of the same value (12.0 equals 12; the string "12" does not). A
// record that is not an object names nothing.
bool belongsToCase(const nlohmann::json& record, int caseItemID);

// True when `value` is a JSON number equal to `wanted`, judged in the
// number's own form: an unsigned number is never read as a signed one.
bool isNumberEqualTo(const nlohmann::json& value, long long wanted);

}  // namespace quorvel
