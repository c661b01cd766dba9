/*
 * Turns a JSON document into a Workstation, checking types as it goes and stopping at the first
 * mismatch with the path of the value concerned. parseWorkstation parses the text and hands the
 * root to Reader, which walks it from the top and fills one Workstation, while small helpers look
 * up members, check types and build the paths. Some steps depend on their order: the cases are
 * read before the explicit case list that replaces theirs, and the general latency before the
 * per-call ones. Cases hold pointers into the file map, so its entries must not be erased while
 * the workstation is in use.
 */
#include "WorkstationParser.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base64.h"

namespace medit_sim {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kStoragePlaceholder = "${STORAGE}";

// Being [[noreturn]], this lets value-returning functions such as readOrder end in a refusal
// without a return statement.
[[noreturn]] void refuse(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

// The root has an empty path, so its members carry no leading dot: "" and "cases" give "cases",
// while "cases[0]" and "info" give "cases[0].info".
std::string member(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}

std::string element(const std::string& where, std::size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

// The pointer leads into `object` and lives no longer than it. A key whose value is null counts as
// present, so `"type": null` is refused as a non-integer instead of being taken as absent.
const Json* find(const Json& object, const std::string& key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string replaceAll(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Stepping over the inserted text keeps a `to` that itself contains `from` from being replaced
    // again without end.
    at += to.size();
  }
  return text;
}

// The text as it stands between the quotes of a JSON string; bytes that JSON
// need not escape are kept as they are.
std::string escapedForJson(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else if (byte < 0x20) {
      escaped += "\\u00";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xF];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

bool isInt32(const Json& value) {
  // Unsigned values are tested first and in their own type, because a number above the int64 range
  // would change its value when read as std::int64_t. 2147483647 passes and 2147483648 does not; a
  // float such as 1.0 fails both type tests.
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX);
  }
  if (!value.is_number_integer()) return false;
  const auto number = value.get<std::int64_t>();
  return number >= INT32_MIN && number <= INT32_MAX;
}

int int32At(const Json& value, const std::string& where) {
  if (!isInt32(value)) refuse(where, "expected a 32-bit integer");
  return value.get<int>();
}

std::vector<int> int32List(const Json& value, const std::string& where) {
  if (!value.is_array()) refuse(where, "expected an array of 32-bit integers");
  std::vector<int> numbers;
  numbers.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The element's own path goes into the message, so a bad third entry of "caseIds" is reported
    // as caseIds[2].
    numbers.push_back(int32At(value[i], element(where, i)));
  }
  return numbers;
}

const Json& arrayAt(const Json& value, const std::string& where) {
  if (!value.is_array()) refuse(where, "expected an array");
  return value;
}

const Json& objectAt(const Json& value, const std::string& where) {
  if (!value.is_object()) refuse(where, "expected an object");
  return value;
}

// The result refers to the string inside the JSON value, so it must be copied if it is to outlive
// the document.
const std::string& stringAt(const Json& value, const std::string& where) {
  if (!value.is_string()) refuse(where, "expected a string");
  return value.get_ref<const std::string&>();
}

// Zero and negative ids are accepted; only the 32-bit range is checked here, and callers check for
// duplicates.
int requiredId(const Json& entry, const std::string& where) {
  const Json* id = find(entry, "id");
  if (!id) refuse(where, "missing \"id\"");
  return int32At(*id, member(where, "id"));
}

// A string member's value, or nothing when the key is absent. With
// `withBase64Sibling`, the key with the suffix "Base64" holds the same text in
// base64 and wins.
std::optional<std::string> textMember(const Json& object, const std::string& key,
                                      const std::string& where, bool withBase64Sibling) {
  // When the encoded key exists the plain one is not looked at, not even to check its type.
  if (withBase64Sibling) {
    const std::string encodedKey = key + "Base64";
    if (const Json* encoded = find(object, encodedKey)) {
      auto bytes = decodeBase64(stringAt(*encoded, member(where, encodedKey)));
      if (!bytes) refuse(member(where, encodedKey), "not valid base64");
      return bytes;
    }
  }
  const Json* plain = find(object, key);
  if (!plain) return std::nullopt;
  return stringAt(*plain, member(where, key));
}

// Holds only the storage path, in two spellings: as given for plain texts, and JSON-escaped for
// insertion into serialised JSON. The read methods put their results into the Workstation passed
// to them.
class Reader {
 public:
  explicit Reader(const std::string& storageDir)
      : storage_(storageDir), storageInJson_(escapedForJson(storageDir)) {}

  std::unique_ptr<Workstation> read(const Json& root) {
    if (!root.is_object()) throw std::runtime_error("the document is not a JSON object");
    auto workstation = std::make_unique<Workstation>();
    Workstation& ws = *workstation;
    ws.information = infoText(root, "information", "");
    if (const Json* language = find(root, "language")) {
      ws.language = stringAt(*language, "language");
    }
    if (const Json* current = find(root, "currentCase")) {
      ws.currentCase = int32At(*current, "currentCase");
    }
    if (const Json* cases = find(root, "cases")) readCases(*cases, ws);
    // Replaces the ids that readCases collected, so it has to come after it. An explicit empty
    // list leaves no case ids, although the cases themselves can still be found.
    if (const Json* caseIds = find(root, "caseIds")) ws.caseIds = int32List(*caseIds, "caseIds");
    if (const Json* patients = find(root, "patients")) readPatients(*patients, ws);
    if (const Json* extra = find(root, "extraFileInfos")) {
      for (const Json& info : arrayAt(*extra, "extraFileInfos")) {
        ws.extraFileInfos.push_back(infoFromValue(info));
      }
    }
    if (const Json* order = find(root, "fileInfoOrder")) ws.reversedFileInfos = readOrder(*order);
    if (const Json* latency = find(root, "callLatencyMs")) {
      // Fills the slot of every call; readLatencyByCall then overwrites the named ones, so
      // swapping the two steps would lose its values.
      ws.latencyMs.fill(readLatency(*latency, "callLatencyMs"));
    }
    if (const Json* byCall = find(root, "callLatencyMsByCall")) readLatencyByCall(*byCall, ws);
    if (const Json* failures = find(root, "failures")) {
      ws.failures = FailureRules(readFailures(*failures));
    }
    return workstation;
  }

 private:
  std::string withStorage(const std::string& text) const {
    return replaceAll(text, kStoragePlaceholder, storage_);
  }

  std::string infoFromValue(const Json& value) const {
    if (value.is_string()) return withStorage(value.get_ref<const std::string&>());
    // The placeholder has no character that dump() escapes, so it is still intact in the
    // serialised text. With the storage C:\sim, the value {"p":"${STORAGE}/a"} becomes
    // {"p":"C:\\sim/a"}.
    return replaceAll(value.dump(), kStoragePlaceholder, storageInJson_);
  }

  std::optional<std::string> infoText(const Json& object, const std::string& key,
                                      const std::string& where) const {
    const std::string encodedKey = key + "Base64";
    if (const Json* encoded = find(object, encodedKey)) {
      auto bytes = decodeBase64(stringAt(*encoded, member(where, encodedKey)));
      if (!bytes) refuse(member(where, encodedKey), "not valid base64");
      // Decoded bytes are the text itself, like a plain JSON string, so the path goes in
      // unescaped. They need not be JSON or even valid UTF-8.
      return withStorage(*bytes);
    }
    const Json* plain = find(object, key);
    if (!plain) return std::nullopt;
    return infoFromValue(*plain);
  }

  void readCases(const Json& list, Workstation& ws) const {
    arrayAt(list, "cases");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = element("cases", i);
      const Json& entry = objectAt(list[i], where);
      const int id = requiredId(entry, where);
      // try_emplace leaves an existing entry alone and reports it through `inserted`, which is how
      // a repeated id is noticed.
      auto [slot, inserted] = ws.cases.try_emplace(id);
      if (!inserted) refuse(member(where, "id"), "case " + std::to_string(id) + " is listed twice");
      SimCase& simCase = slot->second;
      simCase.id = id;
      simCase.info = infoText(entry, "info", where);
      simCase.form = infoText(entry, "form", where);
      if (const Json* bridges = find(entry, "bridges")) {
        const std::string bridgesWhere = member(where, "bridges");
        // The loop condition runs at least once, so a value that is not an array is refused before
        // it is indexed.
        for (std::size_t b = 0; b < arrayAt(*bridges, bridgesWhere).size(); ++b) {
          simCase.bridges.push_back(int32List((*bridges)[b], element(bridgesWhere, b)));
        }
      }
      if (const Json* files = find(entry, "files")) {
        readFiles(*files, member(where, "files"), ws, simCase);
      }
      // An explicit list is taken as it stands: it may leave out files of the case or name ids
      // that no file has. Without it, the ids of the files just read are used, which is why
      // "files" is read first.
      if (const Json* fileIds = find(entry, "fileIds")) {
        simCase.fileIds = int32List(*fileIds, member(where, "fileIds"));
      } else {
        for (const SimFile* file : simCase.files) simCase.fileIds.push_back(file->id);
      }
      ws.caseIds.push_back(id);
    }
  }

  void readFiles(const Json& list, const std::string& listWhere, Workstation& ws,
                 SimCase& simCase) const {
    arrayAt(list, listWhere);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = element(listWhere, i);
      const Json& entry = objectAt(list[i], where);
      const int id = requiredId(entry, where);
      // File ids are unique across all cases, since they share one map. The entry is built in
      // place because SimFile holds an atomic and cannot be copied.
      auto [slot, inserted] = ws.files.try_emplace(id);
      if (!inserted) refuse(member(where, "id"), "file " + std::to_string(id) + " is listed twice");
      SimFile& file = slot->second;
      file.id = id;
      readFile(entry, where, file);
      // Pointers to elements of an unordered_map survive rehashing, so this address stays good as
      // later files are added.
      simCase.files.push_back(&file);
      if (file.presentPath) ws.presentFiles.push_back(&file);
    }
  }

  void readFile(const Json& entry, const std::string& where, SimFile& file) const {
    if (const Json* type = find(entry, "type")) file.type = int32At(*type, member(where, "type"));
    file.info = infoText(entry, "info", where);
    file.content = textMember(entry, "content", where, true);
    bool present = false;
    if (const Json* flag = find(entry, "present")) {
      if (!flag->is_boolean()) refuse(member(where, "present"), "expected true or false");
      present = flag->get<bool>();
    }
    std::optional<std::string> downloadTo = textMember(entry, "downloadTo", where, false);
    if (downloadTo) downloadTo = withStorage(*downloadTo);

    // Parsing with exceptions turned off gives a discarded value for text that is not JSON, and a
    // file without info gives null. Neither is an object, so such a file simply gets no name or
    // path from its info. The storage path is already in the text, so the path read here is final.
    Json infoObject = file.info ? Json::parse(*file.info, nullptr, false) : Json();
    std::optional<std::string> fullPath;
    if (infoObject.is_object()) {
      if (const Json* name = find(infoObject, "FileName"); name && name->is_string()) {
        file.fileName = name->get<std::string>();
      }
      if (const Json* path = find(infoObject, "FileFullPath"); path && path->is_string()) {
        fullPath = path->get<std::string>();
      }
    }
    // An empty path counts as none: the file is then not written at start, even with "present"
    // set, and has no target unless "downloadTo" gives one.
    if (fullPath && fullPath->empty()) fullPath.reset();
    if (present) file.presentPath = fullPath;
    // An empty "downloadTo" is treated like an absent one, so the info's own path is the target
    // and the info text never changes.
    if (downloadTo && !downloadTo->empty()) {
      file.downloadTarget = downloadTo;
      if (infoObject.is_object()) {
        infoObject["FileFullPath"] = *downloadTo;
        // Invalid UTF-8, which the storage path could bring in, would make a strict dump throw;
        // the replace handler writes U+FFFD instead. The output is compact, with keys in sorted
        // order, so it can differ from the first text in more than the path.
        file.infoAfterDownload = infoObject.dump(-1, ' ', false, Json::error_handler_t::replace);
        file.downloadUpdatesInfo = true;
      }
    } else {
      file.downloadTarget = fullPath;
    }
  }

  void readPatients(const Json& list, Workstation& ws) const {
    arrayAt(list, "patients");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = element("patients", i);
      const Json& entry = objectAt(list[i], where);
      const int id = requiredId(entry, where);
      // A patient without "info" is stored with an empty optional, which keeps a known patient
      // without a text distinct from an unknown id.
      auto [slot, inserted] = ws.patientInfos.try_emplace(id, infoText(entry, "info", where));
      if (!inserted) {
        refuse(member(where, "id"), "patient " + std::to_string(id) + " is listed twice");
      }
    }
  }

  static bool readOrder(const Json& order) {
    // Comparing a JSON value of another type with a string is simply false, so a number or null
    // also ends in the refusal.
    if (order == "asked") return false;
    if (order == "reversed") return true;
    refuse("fileInfoOrder", "expected \"asked\" or \"reversed\"");
  }

  // Serves both latencies and "hangMs". Zero is allowed and means no wait.
  static int readLatency(const Json& latency, const std::string& where) {
    if (!isInt32(latency) || latency.get<int>() < 0) {
      refuse(where, "expected a non-negative 32-bit integer");
    }
    return latency.get<int>();
  }

  static void readLatencyByCall(const Json& byCall, Workstation& ws) {
    objectAt(byCall, "callLatencyMsByCall");
    for (const auto& [name, latency] : byCall.items()) {
      const std::string where = member("callLatencyMsByCall", name);
      ws.latencyMs[static_cast<int>(sdkCallAt(name, where))] = readLatency(latency, where);
    }
  }

  static SdkCall sdkCallAt(const std::string& name, const std::string& where) {
    auto function = sdkCallNamed(name);
    if (!function) {
      refuse(where, "\"" + name + "\" is not an SDK function; accepted: " + sdkCallNameList());
    }
    return *function;
  }

  // The rules keep the order of the file, which matters because the first one that matches decides
  // a call.
  static std::vector<FailureRule> readFailures(const Json& list) {
    arrayAt(list, "failures");
    std::vector<FailureRule> rules;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = element("failures", i);
      const Json& entry = objectAt(list[i], where);
      FailureRule rule;
      const Json* call = find(entry, "call");
      if (!call) refuse(where, "missing \"call\"");
      rule.call = sdkCallAt(stringAt(*call, member(where, "call")), member(where, "call"));
      if (const Json* id = find(entry, "id")) rule.id = int32At(*id, member(where, "id"));
      if (const Json* nth = find(entry, "nth")) {
        // Signed and unsigned values are compared in their own types; 0, -1 and 1.5 are all
        // refused.
        const bool positive = nth->is_number_unsigned()
                                  ? nth->get<std::uint64_t>() >= 1
                                  : nth->is_number_integer() && nth->get<std::int64_t>() >= 1;
        if (!positive) refuse(member(where, "nth"), "expected an integer of at least 1");
        rule.nth = nth->get<std::uint64_t>();
      }
      if (const Json* hang = find(entry, "hangMs")) {
        rule.hangMs = readLatency(*hang, member(where, "hangMs"));
      }
      if (const Json* code = find(entry, "code")) {
        // A rule needs a code or a hold time. With "hangMs" alone the code stays unset, and the
        // call gives its normal answer after the hold.
        rule.code = int32At(*code, member(where, "code"));
      } else if (!rule.hangMs) {
        refuse(where, "missing \"code\" (or \"hangMs\")");
      }
      rules.push_back(rule);
    }
    return rules;
  }

  std::string storage_;
  std::string storageInJson_;
};

// nlohmann's messages start with an identifier such as
// "[json.exception.parse_error.101] "; the rest is the readable part.
std::string readableParseError(const std::string& message) {
  const std::size_t end = message.find("] ");
  return message.rfind("[json.exception.", 0) == 0 && end != std::string::npos
             ? message.substr(end + 2)
             : message;
}

}  // namespace

std::unique_ptr<Workstation> parseWorkstation(const std::string& text,
                                              const std::string& storageDir) {
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::parse_error& error) {
    throw std::runtime_error("not valid JSON: " + readableParseError(error.what()));
  }
  // The workstation holds copies of all the texts it needs, so the document and the reader may go
  // once this returns.
  return Reader(storageDir).read(root);
}

}  // namespace medit_sim
