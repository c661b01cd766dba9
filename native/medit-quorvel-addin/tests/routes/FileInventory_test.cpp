/*
 * Checks how the host's list of file IDs is matched with the info texts it gives for them, and how
 * an ID is looked up in a list sent by a caller. The matching either returns one record per
 * requested ID, in the order requested, or throws with a message naming the first rule that was
 * broken. The look-up exists as a direct comparison over JSON values and as a set, and the last
 * test holds the set to the answers of the comparison.
 */
#include "routes/FileInventory.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using nlohmann::json;

// `id` is inserted as raw JSON, so a caller can pass a quoted string, true, null or a number too
// large for an int.
std::string infoNaming(const std::string& id) { return R"({"CaseItemFileID":)" + id + "}"; }

// The records expected from plain infos: the host's identity plus both IDs.
std::string plainRecords(const std::vector<int>& ids) {
  json records = json::array();
  for (const int id : ids) {
    records.push_back({{"CaseItemFileID", id}, {"sdkFileID", id}, {"fileID", id}});
  }
  return records.dump();
}

// Built through accepted() and refused() below; a null `error` is what the loop uses to tell the
// two kinds apart.
struct InventoryCase {
  const char* name;
  std::vector<int> fileIds;
  std::vector<std::string> infoTexts;
  const char* error;    // expected message, or nullptr when records are expected
  std::string records;  // expected records as a JSON array, when no error
};

InventoryCase accepted(const char* name, std::vector<int> fileIds,
                       std::vector<std::string> infoTexts, std::string records) {
  return {name, std::move(fileIds), std::move(infoTexts), nullptr, std::move(records)};
}

InventoryCase refused(const char* name, std::vector<int> fileIds,
                      std::vector<std::string> infoTexts, const char* error) {
  // The empty `records` is never parsed, because the loop reads it only when `error` is null.
  return {name, std::move(fileIds), std::move(infoTexts), error, ""};
}

TEST(FileInventory, PairsInfosByIdentityOrRefusesTheAnswer) {
  // The rows fix the order of the checks. The requested IDs come first: duplicates, then values
  // below 1, so {0, 0} is a duplicate. The infos follow one at a time, each for a missing, an
  // invalid and then a foreign or repeated identity, so whichever info is bad first decides the
  // message. IDs left without an info are reported last. An identity must be an integer from 1 to
  // 2147483647; 4294967297 would turn into 1 if it were cut to 32 bits, and must not match a
  // request for 1.
  const InventoryCase cases[] = {
      accepted("no files", {}, {}, "[]"),
      accepted("infos in another order", {3, 1}, {infoNaming("1"), infoNaming("3")},
               plainRecords({3, 1})),
      accepted("largest ID", {2147483647}, {infoNaming("2147483647")}, plainRecords({2147483647})),

      refused("repeated ID", {7, 7}, {infoNaming("7"), infoNaming("7")}, "duplicate SDK file ID"),
      refused("repeated ID before non-positive", {0, 0}, {}, "duplicate SDK file ID"),
      refused("repeated ID before bad infos", {5, -1, 5}, {"not json"}, "duplicate SDK file ID"),
      refused("negative ID", {5, -1}, {infoNaming("5"), infoNaming("-1")}, "invalid SDK file ID"),
      refused("zero ID", {0}, {infoNaming("0")}, "invalid SDK file ID"),
      refused("ID checked before any info", {-4}, {"[]"}, "invalid SDK file ID"),

      refused("info not JSON", {1}, {"not json"}, "missing SDK file identity"),
      refused("info empty text", {1}, {""}, "missing SDK file identity"),
      refused("info an array", {1}, {"[1]"}, "missing SDK file identity"),
      refused("info a number", {1}, {"1"}, "missing SDK file identity"),
      refused("info without identity", {1}, {R"({"FileName":"a.stl"})"},
              "missing SDK file identity"),
      refused("bad info before foreign one", {1}, {"oops", infoNaming("9")},
              "missing SDK file identity"),

      refused("identity a digit string", {12}, {infoNaming(R"("12")")},
              "invalid SDK file identity"),
      refused("identity a float", {12}, {infoNaming("12.0")}, "invalid SDK file identity"),
      refused("identity a boolean", {1}, {infoNaming("true")}, "invalid SDK file identity"),
      refused("identity null", {1}, {infoNaming("null")}, "invalid SDK file identity"),
      refused("identity zero", {1}, {infoNaming("0")}, "invalid SDK file identity"),
      refused("identity negative", {1}, {infoNaming("-1")}, "invalid SDK file identity"),
      refused("identity above 32 bits", {1}, {infoNaming("2147483648")},
              "invalid SDK file identity"),
      refused("identity wrapping to a request", {1}, {infoNaming("4294967297")},
              "invalid SDK file identity"),
      refused("identity beyond 64 bits", {1}, {infoNaming("18446744073709551617")},
              "invalid SDK file identity"),

      refused("info without request", {}, {infoNaming("5")},
              "foreign or duplicate SDK file identity"),
      refused("identity named twice", {1, 2}, {infoNaming("1"), infoNaming("1")},
              "foreign or duplicate SDK file identity"),
      refused("identity not requested", {1}, {infoNaming("9")},
              "foreign or duplicate SDK file identity"),
      refused("foreign before incomplete", {1, 2}, {infoNaming("9")},
              "foreign or duplicate SDK file identity"),
      refused("foreign before a later bad info", {1}, {infoNaming("9"), "oops"},
              "foreign or duplicate SDK file identity"),

      refused("identity left out", {1, 2}, {infoNaming("1")}, "incomplete SDK file identities"),
      refused("no infos at all", {4}, {}, "incomplete SDK file identities"),
  };
  for (const InventoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error == nullptr) {
      const std::vector<json> records = buildFileRecords(c.fileIds, c.infoTexts);
      EXPECT_EQ(json(records), json::parse(c.records));
      // JSON equality treats 3 and 3.0 as equal, so the comparison above would accept floats. The
      // type of both added IDs is therefore checked separately.
      for (const json& record : records) {
        EXPECT_TRUE(record["sdkFileID"].is_number_integer());
        EXPECT_TRUE(record["fileID"].is_number_integer());
      }
      continue;
    }
    // Only std::runtime_error is caught. The JSON library's own exceptions do not derive from it,
    // so a parse error that escaped would fail the test instead of passing as a refusal.
    try {
      buildFileRecords(c.fileIds, c.infoTexts);
      ADD_FAILURE() << "no exception, expected: " << c.error;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(FileInventory, KeepsHostKeysAndReplacesItsOwn) {
  // The host's info already uses the keys "fileID" and "sdkFileID", with 99 and the text "x". Both
  // must be replaced by the identity 4, while the other keys, nested values included, stay as they
  // were.
  const std::string info =
      R"({"fileID":99,"sdkFileID":"x","CaseItemFileID":4,"FileName":"Maxilla.stl",)"
      R"("UploadStatus":2,"Nested":{"list":[1,2.5,null]}})";
  const std::vector<json> records = buildFileRecords({4}, {info});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], json::parse(R"({"fileID":4,"sdkFileID":4,"CaseItemFileID":4,)"
                                    R"("FileName":"Maxilla.stl","UploadStatus":2,)"
                                    R"("Nested":{"list":[1,2.5,null]}})"));
  EXPECT_TRUE(records[0]["sdkFileID"].is_number_integer());
}

// Parsed texts hold positive numbers as unsigned; built values may be signed.
TEST(FileInventory, AcceptsSignedAndUnsignedIdentities) {
  // The infos come in the order 2, 1 and the request is {1, 2}, so the "k" values show that each
  // record was matched by identity and not by position, across both number types.
  std::vector<json> infos = {json{{"CaseItemFileID", 2u}, {"k", "b"}},
                             json{{"CaseItemFileID", 1}, {"k", "a"}}};
  const std::vector<json> records = checkFileIdentities({1, 2}, std::move(infos));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["k"], "a");
  EXPECT_EQ(records[1]["k"], "b");
}

TEST(FileInventory, BuildsTenThousandFilesInRequestedOrder) {
  constexpr int kFiles = 10000;
  std::vector<int> fileIds;
  std::vector<std::string> infoTexts;
  for (int i = 0; i < kFiles; ++i) {
    // 7919 shares no factor with 10000, so every ID from 1 to 10000 appears once: the sequence
    // starts 1, 7920, 5839. A repeated ID would be refused as a duplicate. The largest product,
    // 9999 * 7919, still fits an int.
    fileIds.push_back(1 + (i * 7919) % kFiles);  // a shuffled permutation of 1..kFiles
    // The infos run from 10000 down to 1, so their order has nothing in common with the request.
    infoTexts.push_back(infoNaming(std::to_string(kFiles - i)));
  }
  const std::vector<json> records = buildFileRecords(fileIds, infoTexts);
  ASSERT_EQ(records.size(), fileIds.size());
  for (int i = 0; i < kFiles; ++i) {
    // ASSERT stops at the first wrong record; EXPECT could print thousands of failures for one
    // fault in the order.
    ASSERT_EQ(records[i]["CaseItemFileID"], fileIds[i]) << "record " << i;
    ASSERT_EQ(records[i]["fileID"], fileIds[i]) << "record " << i;
  }
}

TEST(ContainsFileId, ComparesAsJsonValues) {
  // Numbers are compared by value, so 2.0 matches 2, but 2.5, the string "3" and true match
  // nothing. Only the top level is searched: [[1]] does not contain 1. In an object the values
  // count and the keys do not, so {"a": 4} contains 4 and {"4": 5} does not. A bare number acts as
  // a list of one, while null and empty containers hold nothing.
  const struct {
    const char* list;
    int fileId;
    bool expected;
  } cases[] = {
      {R"([1, 2.0, "3"])", 1, true},
      {R"([1, 2.0, "3"])", 2, true},
      {R"([1, 2.0, "3"])", 3, false},
      {"[2.5]", 2, false},
      {"[-5]", -5, true},
      {"[2147483647]", 2147483647, true},
      {"[4294967297]", 1, false},
      {"[true]", 1, false},
      {"[[1]]", 1, false},
      {"null", 1, false},
      {"[]", 1, false},
      {"{}", 1, false},
      {R"({"a": 4})", 4, true},
      {R"({"4": 5})", 4, false},
      {R"({"a": [4]})", 4, false},
      {"7", 7, true},
      {"7.0", 7, true},
      {R"("7")", 7, false},
      {"true", 1, false},
      // An unsigned number is compared by its own value, never read as signed.
      {"[18446744073709551615]", -1, false},
      {"[18446744073709551611]", -5, false},
      {"18446744073709551615", -1, false},
      {"[18446744073709551615, -1]", -1, true},
      {"[2147483647]", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " for " + std::to_string(c.fileId));
    EXPECT_EQ(containsFileId(json::parse(c.list), c.fileId), c.expected);
  }
}

// The hashed set must find exactly what the linear JSON comparison finds,
// across every numeric form and edge of the 32-bit range.
TEST(FileIdSet, FindsWhatContainsFileIdFinds) {
  // Besides the ordinary forms, the lists hold values just outside the 32-bit range, fractions and
  // floats such as 1e20. Converting that one to int is undefined behaviour in C++, so a set of
  // ints has to leave it out by range. 2147483647.0 and -0.0 are whole numbers in range and must
  // be found as 2147483647 and 0.
  const char* lists[] = {
      R"([1, 2.0, "3", 2.5, true, null, [4], {"a": 5}])",
      "[-5, 0, 2147483647, -2147483648]",
      "[2147483648, -2147483649, 4294967297, 1e20, -1e20]",
      "[18446744073709551611, 18446744073709551615]",  // unsigned: no negative ID
      "[2147483647.0, -2147483648.0, -0.0, 7.000001]",
      R"({"a": 4, "b": 6.0, "c": "8"})",
      "7",
      "7.0",
      "null",
      "[]",
      "{}",
      R"("7")",
      "true",
  };
  // The lowest int is written as a subtraction because 2147483648 does not fit an int, so the
  // literal would have a wider type. The other IDs include those a careless conversion would hit:
  // 1 for 4294967297, -1 and -5 for the two large unsigned values, and 7 for 7.000001.
  const int ids[] = {-2147483647 - 1, -5, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 2147483647};
  for (const char* text : lists) {
    const json list = json::parse(text);
    // Built once for each list and asked for every ID, so a look-up must not change what later
    // ones find.
    const FileIdSet set(list);
    for (const int id : ids) {
      SCOPED_TRACE(std::string(text) + " for " + std::to_string(id));
      // The expected value comes from containsFileId, whose own answers are fixed by the table in
      // the test above. A change to its comparison rules has to be made in the set as well.
      EXPECT_EQ(set.contains(id), containsFileId(list, id));
    }
  }
}

}  // namespace
}  // namespace quorvel
