// Hostile input against the running bridge, through the host program: bytes no
// well-behaved client sends, bodies and SDK texts built to exhaust a stack,
// and foreign Host names. Each row gets its answer or a clean close, and the
// bridge serves the next request. The host program runs with 1 MiB thread
// stacks, the size of the worker threads' stacks on Windows.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "HostSimProcess.h"
#include "reliability/RawHttp.h"
#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using medit_sim::HostSimProcess;
using nlohmann::json;
using testing::RawConnection;
using testing::TempDir;

constexpr char kToken[] = "hostile-input-token-31";
constexpr std::size_t kWindowsThreadStack = 1024 * 1024;

// nested(2, {"a": , 1, }) gives {"a":{"a":1}}. The length is reserved up front because the largest
// texts here run to 6,000,001 bytes.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// The innermost level is the empty array, so a depth of 3 gives [[[]]]. A depth of 0 gives an
// empty text, which is not JSON.
std::string deepArray(std::size_t depth) { return nested(depth, "[", "", "]"); }

// The workstation goes to the host program as a JSON file, and dump() throws on bytes that are not
// UTF-8. Encoding carries such bytes through. The single byte 0xff becomes 0xff0000, whose upper
// two groups are 63 and 48, hence "/w==".
std::string base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Plain char may be signed. Without the cast 0xff would widen to a negative number and set
    // bits outside its own eight.
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(value >> 18) & 63];
    out += kDigits[(value >> 12) & 63];
    // The last group may hold one or two bytes; each missing byte turns one digit into "=".
    out += i + 1 < bytes.size() ? kDigits[(value >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[value & 63] : '=';
  }
  return out;
}

// A request as it goes on the wire; `headers` are whole lines without CR LF.
std::string request(const std::string& method, const std::string& target,
                    const std::vector<std::string>& headers, const std::string& body = "") {
  // Nothing is added on the caller's behalf, neither Host nor Content-Length, so a row can leave a
  // header out, repeat it or give it a wrong value.
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  for (const std::string& header : headers) text += header + "\r\n";
  return text + "\r\n" + body;
}

const std::string kAuth = std::string("Authorization: Bearer ") + kToken;
const std::string kHost = "Host: 127.0.0.1";

// The well-formed counterpart: the announced length is the body's real size in bytes, so only the
// body's content is unusual.
std::string post(const std::string& target, const std::string& body) {
  return request("POST", target,
                 {kHost, kAuth, "Content-Type: application/json",
                  "Content-Length: " + std::to_string(body.size())},
                 body);
}

// `chunks` carries its own framing, with sizes in hexadecimal and the closing "0" chunk, so that
// rows can break it.
std::string chunked(const std::string& target, const std::string& chunks) {
  return request("POST", target,
                 {kHost, kAuth, "Content-Type: application/json", "Transfer-Encoding: chunked"},
                 chunks);
}

// What a row must get: its exact answer, or, for bytes that are no request
// the bridge can route, the library's refusal (a 4xx answer without a body)
// or a close without any answer.
struct Expected {
  std::optional<int> status;  // nothing: refusal or close
  std::string body;
};

// With no status set, expectAnswered accepts a 4xx answer with an empty body or a close without
// any bytes.
const Expected kRefusedOrClosed{};

// One exchange on a connection of its own. The bytes are sent exactly as given, embedded zeros
// included, since std::string keeps its length.
struct Row {
  std::string name;
  std::string bytes;
  Expected expected;
  // End the sending direction after the bytes, so that the bridge reads end
  // of input; otherwise the connection stays open, as most clients keep it.
  // (The library sends no answer to a client that has ended its sending.)
  bool halfClose = false;
};

class HostileInput : public ::testing::Test {
 protected:
  // Each test gets its own port, folder and host program. Within a test all rows go to that one
  // process, so damage done by one row shows in the next. The cases are told apart by number: 12
  // is ordinary, 20, 21 and 30 return deeply nested texts, 40 and 41 return broken UTF-8.
  void SetUp() override {
    port_ = testing::freeLoopbackPort();
    exportDir_ = (storage_.path() / "export").string();
    // Built as text and stored as a JSON string, so the workstation file itself stays shallow and
    // the depth appears only when the bridge parses what the SDK returned.
    const std::string deepFileInfo =
        R"({"CaseItemFileID":301,"Deep":)" + deepArray(10000) + R"(,"FileName":"Maxilla.stl"})";
    const json workstation = {
        {"information", {{"product", "Medit Link"}}},
        {"language", "ko-KR"},
        {"currentCase", 12},
        {"cases",
         {{{"id", 12},
           {"info", {{"CaseName", "crown"}}},
           {"files",
            {{{"id", 101},
              {"type", 1},
              {"present", true},
              {"info",
               {{"CaseItemFileID", 101},
                {"FileName", "Maxilla.stl"},
                {"FileFullPath", "${STORAGE}/12/Maxilla.stl"}}}}}}},
          // SDK texts nested 10,000 deep, given as the texts themselves.
          {{"id", 20}, {"info", deepArray(10000)}},
          {{"id", 21}, {"info", nested(10000, R"({"a":)", "1", "}")}},
          {{"id", 30}, {"files", {{{"id", 301}, {"type", 1}, {"info", deepFileInfo}}}}},
          // SDK texts that are not UTF-8.
          {{"id", 40}, {"infoBase64", base64("{\"CaseName\":\"\xff\xfe\"}")}},
          {{"id", 41},
           {"files",
            {{{"id", 411},
              {"type", 1},
              {"infoBase64", base64("{\"CaseItemFileID\":411,\"FileName\":\"\xc3.stl\"}")}}}}}}}};
    // This dump() succeeds only because the texts that are not UTF-8 were encoded as base64 above.
    const std::filesystem::path file = storage_.write("workstation.json", workstation.dump());
    host_ = startHost(
        {"--workstation", file.string(), "--storage", (storage_.path() / "storage").string()});
  }

  // Starts the host program with the stack size of Windows threads: new
  // threads take the size of the stack limit the program starts with.
  std::unique_ptr<HostSimProcess> startHost(const std::vector<std::string>& args) {
    std::unique_ptr<HostSimProcess> host;
    // The process has to be created inside the callback, while the lowered limit is in force.
    // Waiting for "ready" can happen outside, since the program already has its limit by then.
    testing::withThreadStackLimit(kWindowsThreadStack, [&] {
      host = std::make_unique<HostSimProcess>(
          args, std::map<std::string, std::optional<std::string>>{
                    {"MEDIT_LOCAL_PORT", std::to_string(port_)}, {"MEDIT_LOCAL_TOKEN", kToken}});
    });
    host->waitForEvent("ready");
    return host;
  }

  // Sends the row's bytes, reads the reply in the way that suits how the row ends, compares it
  // with what the row expects and then checks the bridge with an ordinary request. A failed ASSERT
  // leaves only this function, so the test's loop goes on with the next row.
  void expectAnswered(const Row& row) {
    SCOPED_TRACE(row.name);
    RawConnection connection(port_);
    std::optional<std::string> received;
    // The bridge may refuse and close before it has read everything, for example in the middle of
    // a 64 KiB header. A failed send is therefore no failure of the row; what was received up to
    // the close decides.
    if (!connection.send(row.bytes)) {
      received = connection.receiveUntilClosed();  // refused while sending
    } else if (row.halfClose) {
      connection.finishSending();
      received = connection.receiveUntilClosed();
    } else {
      // The connection stays open in both directions, so a bridge that went on waiting for the
      // rest of a body would not reach an answer or a close, and the check below would fail.
      received = connection.receiveOneAnswer();
    }
    ASSERT_TRUE(received.has_value()) << "neither answered nor closed";
    const std::optional<testing::RawAnswer> answer = testing::parseAnswer(*received);
    if (row.expected.status) {
      // Only the first 200 characters are shown, as answers to the nested rows can be very long.
      ASSERT_TRUE(answer.has_value()) << "no answer: \"" << received->substr(0, 200) << "\"";
      EXPECT_EQ(answer->status, *row.expected.status);
      EXPECT_EQ(answer->body, row.expected.body);
      EXPECT_NE(answer->head.find("Content-Type: application/json\r\n"), std::string::npos);
    } else if (answer) {
      // The refusal must be a 4xx. A 500 fails the row, because it would mean that the bytes had
      // got as far as a route.
      EXPECT_GE(answer->status, 400);
      EXPECT_LT(answer->status, 500);
      EXPECT_EQ(answer->body, "");
    } else {
      // What does not parse as an answer must be no bytes at all; half an answer followed by a
      // close fails here.
      EXPECT_EQ(*received, "") << "bytes that are no answer";
    }
    expectStillServing();
  }

  // Uses a new connection, so it tests the listener and a worker rather than the connection the
  // row may have ruined.
  void expectStillServing() {
    RawConnection next(port_);
    ASSERT_TRUE(next.send(testing::getRequest("/health", std::string("Bearer ") + kToken)));
    const std::optional<std::string> received = next.receiveUntilClosed();
    ASSERT_TRUE(received.has_value()) << "the next request was not answered";
    const std::optional<testing::RawAnswer> answer = testing::parseAnswer(*received);
    ASSERT_TRUE(answer.has_value()) << "the bridge stopped serving";
    EXPECT_EQ(answer->status, 200);
  }

  int port_ = 0;
  TempDir storage_;
  // The plain path. Rows pass it through json(...).dump() before placing it in a body, which adds
  // the quotes and escapes backslashes.
  std::string exportDir_;
  // Declared last and so destroyed first: the process handle goes before the folder the host
  // program works in.
  std::unique_ptr<HostSimProcess> host_;
};

// The chunked row that succeeds joins its two chunks to "{}" and gets an empty result list, as the
// one file of case 12 is already present. In the last two rows the 401 comes from the headers
// alone: one of them announces 104,857,600 bytes and sends none, so a bridge that read the body
// before checking the token would leave it unanswered.
TEST_F(HostileInput, BytesThatAreNoProperRequest) {
  const std::string hugeHeader = "X-Filler: " + std::string(64 * 1024, 'a');
  const Row rows[] = {
      {"request line of garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n",
       kRefusedOrClosed, true},
      {"request line without a version", "GET /health\r\n\r\n", kRefusedOrClosed},
      {"binary zeros", std::string(4096, '\0'), kRefusedOrClosed, true},
      {"header of 64 KiB", request("GET", "/health", {kHost, kAuth, hugeHeader}), kRefusedOrClosed},
      {"path of 64 KiB", request("GET", "/case/" + std::string(64 * 1024, '1'), {kHost, kAuth}),
       kRefusedOrClosed},
      {"body announced larger than sent, then end of input",
       request("POST", "/case/12/download", {kHost, kAuth, "Content-Length: 1000"}, "{}"),
       kRefusedOrClosed, true},
      {"body announced larger than sent, connection left open",
       request("POST", "/case/12/download", {kHost, kAuth, "Content-Length: 1000"}, "{}"),
       kRefusedOrClosed},
      // A length of no digits leaves the body's end unknown: refused, closed.
      {"Content-Length that is no number",
       request("POST", "/case/12/download", {kHost, kAuth, "Content-Length: abc"}, "{}"),
       kRefusedOrClosed},
      {"Content-Length beyond 64 bits",
       request("POST", "/case/12/download",
               {kHost, kAuth, "Content-Length: 99999999999999999999999"}, "{}"),
       kRefusedOrClosed, true},
      {"chunked body",
       chunked("/case/12/download", "1\r\n{\r\n1\r\n}\r\n0\r\n\r\n"),
       {200, R"({"caseItemID":12,"remaining":0,"results":[]})"}},
      {"chunked body with a bad chunk size", chunked("/case/12/download", "zz\r\n{}\r\n0\r\n\r\n"),
       kRefusedOrClosed},
      {"chunked body announcing a 16 EiB chunk",
       chunked("/case/12/download", "ffffffffffffffff\r\n{}\r\n0\r\n\r\n"), kRefusedOrClosed},
      {"chunked body that never ends", chunked("/case/12/download", "2\r\n{}\r\n"),
       kRefusedOrClosed, true},
      {"unauthenticated POST announcing 100 MiB, body never sent",
       request("POST", "/case/12/export-scans",
               {kHost, "Content-Type: application/json", "Content-Length: 104857600"}),
       {401, R"({"error":"unauthorized"})"}},
      {"unauthenticated chunked POST",
       request("POST", "/case/12/download", {kHost, "Transfer-Encoding: chunked"},
               "2\r\n{}\r\n0\r\n\r\n"),
       {401, R"({"error":"unauthorized"})"}},
  };
  for (const Row& row : rows) expectAnswered(row);
}

// The bodies are valid JSON, so each row shows how a route treats a value of the wrong kind at any
// depth. Both depths must give the same answers. The text of the 500 comes from the JSON library
// and can change with it.
TEST_F(HostileInput, BodiesNestedAMillionDeep) {
  const std::string dir = json(exportDir_).dump();
  // The answer to an export of the whole case. An array as "selection" counts as no selection,
  // hence "selectionApplied":false and no selected ids, and an unknown key "x" is ignored.
  // Maxilla.stl comes out as Maxilla.ply.
  const std::string wholeCase =
      R"({"caseItemID":12,"combineIndividualMesh":true,"files":[)" +
      json(exportDir_ + "/Maxilla.ply").dump() +
      R"(],"format":"PLY","selectedFileIDs":[],"selectionApplied":false})";
  for (const std::size_t depth : {std::size_t{10000}, std::size_t{1000000}}) {
    const std::string deep = deepArray(depth);
    const std::string d = std::to_string(depth);
    const Row rows[] = {
        {"export body of arrays " + d + " deep",
         post("/case/12/export-scans", deep),
         {500, R"({"error":"[json.exception.type_error.306] cannot use value() with array"})"}},
        {"download body of arrays " + d + " deep",
         post("/case/12/download", deep),
         {400, R"({"error":"invalid json body"})"}},
        {"download fileIds " + d + " deep",
         post("/case/12/download", R"({"fileIds":)" + deep + "}"),
         {400, R"({"error":"fileIds must be integers"})"}},
        {"export fileIds " + d + " deep",
         post("/case/12/export-scans", R"({"dir":)" + dir + R"(,"fileIds":)" + deep +
                                           R"(,"selection":{"maxillaBase":true}})"),
         {422, R"({"error":"requested scan files are not ready for export"})"}},
        {"export selection " + d + " deep",
         post("/case/12/export-scans", R"({"dir":)" + dir + R"(,"selection":)" + deep + "}"),
         {200, wholeCase}},
        {"export body with an object " + d + " deep",
         post("/case/12/export-scans",
              R"({"dir":)" + dir + R"(,"x":)" + nested(depth, R"({"a":)", "1", "}") + "}"),
         {200, wholeCase}},
    };
    for (const Row& row : rows) expectAnswered(row);
  }
}

TEST_F(HostileInput, SdkTextsNested10000DeepOrNotUtf8) {
  // The file's info with "fileID", "fileTypeCode" and "sdkFileID" merged in. Capitals sort before
  // small letters, so the added keys follow the SDK's own.
  const std::string deepFileRecord = R"([{"CaseItemFileID":301,"Deep":)" + deepArray(10000) +
                                     R"(,"FileName":"Maxilla.stl","fileID":301,"fileTypeCode":1,)"
                                     R"("sdkFileID":301}])";
  // The listing of /cases fails because of case 20, whose info is an array and cannot take a key.
  // Case 40 shows that info which does not parse is passed on as one string: index 13 counts from
  // the start of the whole text, {"CaseName":" being 13 characters long. For case 41 the same
  // leaves no file id to read, hence the 502.
  const Row rows[] = {
      {"case info of arrays 10,000 deep",
       request("GET", "/case/20", {kHost, kAuth}),
       {200, deepArray(10000)}},
      {"case info of objects 10,000 deep",
       request("GET", "/case/21", {kHost, kAuth}),
       {200, nested(10000, R"({"a":)", "1", "}")}},
      {"a listing that meets an array",
       request("GET", "/cases", {kHost, kAuth}),
       {500,
        R"({"error":"[json.exception.type_error.305] cannot use operator[] with a string argument with array"})"}},
      {"file info holding arrays 10,000 deep",
       request("GET", "/case/30/files", {kHost, kAuth}),
       {200, deepFileRecord}},
      {"export of a file whose info is 10,000 deep",
       post("/case/30/export-scans",
            R"({"dir":)" + json(exportDir_).dump() + R"(,"selection":{"maxillaBase":true}})"),
       {200, R"({"caseItemID":30,"combineIndividualMesh":true,"files":[)" +
                 json(exportDir_ + "/Maxilla.ply").dump() +
                 R"(],"format":"PLY","selectedFileIDs":[301],"selectionApplied":true})"}},
      {"download of a file whose info is 10,000 deep",
       post("/case/30/download", "{}"),
       {200, R"({"caseItemID":30,"remaining":0,"results":[{"errorCode":0,"existedBefore":false,)"
             R"("existsAfter":false,"fileId":301,"name":"Maxilla.stl","ok":true}]})"}},
      {"case info that is not UTF-8",
       request("GET", "/case/40", {kHost, kAuth}),
       {500,
        R"({"error":"[json.exception.type_error.316] invalid UTF-8 byte at index 13: 0xFF"})"}},
      {"file info that is not UTF-8",
       request("GET", "/case/41/files", {kHost, kAuth}),
       {502, R"({"error":"invalid SDK file identity: missing SDK file identity"})"}},
      {"download over a file info that is not UTF-8",
       post("/case/41/download", "{}"),
       {502, R"({"error":"invalid SDK file identity: missing SDK file identity"})"}},
  };
  for (const Row& row : rows) expectAnswered(row);
}

// The rows fix the order of the checks. A foreign name gets 403 with or without the token, on an
// unknown path, and before a body of 100 MiB has arrived; only then does a missing token give 401.
// One foreign name among several Host headers is enough for the 403, the comparison ignores case,
// and a request without any Host goes on to the token check.
TEST_F(HostileInput, OnlyLoopbackHostNamesReachTheBearerCheck) {
  const std::string port = std::to_string(port_);
  const Expected health{200, R"({"ok":true,"service":"medit-quorvel-addin"})"};
  const Expected forbidden{403, R"({"error":"forbidden host"})"};
  const Expected unauthorized{401, R"({"error":"unauthorized"})"};
  const Row rows[] = {
      {"rebound name with the token",
       request("GET", "/health", {"Host: rebind.example:" + port, kAuth}), forbidden},
      {"rebound name without the token", request("GET", "/health", {"Host: rebind.example"}),
       forbidden},
      {"rebound name on an unknown path",
       request("GET", "/nothing", {"Host: rebind.example", kAuth}), forbidden},
      {"rebound name posting 100 MiB, body never sent",
       request("POST", "/case/12/download",
               {"Host: rebind.example", kAuth, "Content-Length: 104857600"}),
       forbidden},
      {"loopback, then a rebound name",
       request("GET", "/health", {"Host: localhost", "Host: rebind.example", kAuth}), forbidden},
      {"localhost with the port", request("GET", "/health", {"Host: localhost:" + port, kAuth}),
       health},
      {"LOCALHOST", request("GET", "/health", {"Host: LOCALHOST", kAuth}), health},
      {"[::1] with the port", request("GET", "/health", {"Host: [::1]:" + port, kAuth}), health},
      {"127.0.0.1 with the port", request("GET", "/health", {"Host: 127.0.0.1:" + port, kAuth}),
       health},
      {"no Host, with the token", request("GET", "/health", {kAuth}), health},
      {"no Host, without the token", request("GET", "/health", {}), unauthorized},
      {"loopback without the token", request("GET", "/health", {"Host: localhost"}), unauthorized},
  };
  for (const Row& row : rows) expectAnswered(row);
}

}  // namespace
}  // namespace quorvel
