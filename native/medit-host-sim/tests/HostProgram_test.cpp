// The host program, black-box: run through HostSimProcess with the fake
// add-in, as tests of other suites run it with the real one.
#include <gtest/gtest.h>
#include <csignal>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostSimProcess.h"
#include "SimControl.h"
#include "TempFolder.h"

namespace medit_sim::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The fake add-in's messages share type 1 and this title, so only the text varies. Comparing as
// json ignores the key order of the printed line; the first test below checks that order as raw
// text.
json message(const std::string& text) {
  return {{"event", "message"}, {"type", 1}, {"title", "fake-addin"}, {"text", text}};
}

json command(const std::string& name, bool result) {
  return {{"event", "command"}, {"name", name}, {"result", result}};
}

// Runs the command and returns the events before its "command" event.
std::vector<json> shownBy(HostSimProcess& host, const std::string& name) {
  // The events skipped while waiting for "command" land in `shown` in the order they were printed.
  // A different name in that event fails the test but still returns the list.
  host.send("command " + name);
  std::vector<json> shown;
  EXPECT_EQ(host.waitForEvent("command", HostSimProcess::kDefaultTimeout, &shown)["name"], name);
  return shown;
}

// `folder_` must stay declared before `workstation_`, whose initializer builds on it. The
// constructor body runs after both, so the workstation file exists before a test starts a host,
// and a test may still overwrite it first.
class HostProgram : public ::testing::Test {
 protected:
  HostProgram() { writeFile(workstation_, R"({"currentCase":12,"cases":[{"id":12}]})"); }

  // `more` goes after the common options, so a test can add to them without repeating the add-in,
  // storage and workstation paths.
  std::vector<std::string> args(std::vector<std::string> more = {}) const {
    std::vector<std::string> all = {"--addin",       FAKE_ADDIN_PATH,
                                    "--storage",     (folder_ / "storage").string(),
                                    "--workstation", workstation_.string()};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  // Starts the program and reads the events up to "ready"; returns the
  // instance address.
  std::string startReady(HostSimProcess& host) {
    // nextEvent() skips nothing, so these three reads fix the order: the add-in's constructor
    // speaks first, then its address is printed, then "ready". Tests that call this start reading
    // at the first event after "ready".
    EXPECT_EQ(host.nextEvent(), message("constructed"));
    const json instance = host.nextEvent();
    EXPECT_EQ(instance["event"], "instance");
    EXPECT_EQ(host.nextEvent(), json({{"event", "ready"}}));
    // value() gives an empty string when the event has no address, where a plain conversion would
    // throw.
    return instance.value("address", "");
  }

  TempFolder folder_;
  fs::path workstation_ = folder_ / "workstation.json";
};

TEST_F(HostProgram, PrintsOneCompactEventPerLineInTheOrderOfTheInput) {
  HostSimProcess host(args({"--call-log", (folder_ / "calls.jsonl").string()}));
  // Lines are compared as text here, not parsed, because the test is about key order and the lack
  // of spaces, which json comparison would hide.
  EXPECT_EQ(host.nextLine(),
            R"({"event":"message","type":1,"title":"fake-addin","text":"constructed"})");
  const std::string instanceLine = host.nextLine();
  // The address changes from run to run, so only the text before its digits is compared. The whole
  // line is kept because "getInstance" must print the same one again below.
  EXPECT_EQ(instanceLine.rfind(R"({"event":"instance","address":"0x)", 0), 0u) << instanceLine;
  EXPECT_EQ(host.nextLine(), R"({"event":"ready"})");
  host.send("command hello");
  EXPECT_EQ(host.nextLine(),
            R"({"event":"message","type":1,"title":"fake-addin","text":"command hello"})");
  EXPECT_EQ(host.nextLine(), R"({"event":"command","name":"hello","result":true})");
  host.send("hostQuery");
  EXPECT_EQ(host.nextLine(), R"({"event":"hostQuery","result":true})");
  host.send("getInstance");
  EXPECT_EQ(host.nextLine(), instanceLine);
  // The byte FF is not valid UTF-8, which JSON output needs, so it comes back as the replacement
  // character U+FFFD, the bytes EF BF BD. The space after each escape also ends it; a hex digit
  // there would be read as part of it.
  host.send("bogus \xff line");
  EXPECT_EQ(host.nextLine(), "{\"event\":\"error\",\"line\":\"bogus \xef\xbf\xbd line\"}");
  host.send("quit");
  EXPECT_EQ(host.nextLine(),
            R"({"event":"message","type":1,"title":"fake-addin","text":"destroyed"})");
  EXPECT_EQ(host.nextLine(), R"({"event":"unloaded"})");
  // The call log is read only after the program has exited, when it can no longer be written to.
  EXPECT_EQ(host.wait(), 0);
  // Position 0 means that the constructor's message is the first call in the log, so logging is on
  // before the add-in is created.
  EXPECT_EQ(readFile(folder_ / "calls.jsonl")
                .find(R"({"call":"showMessage","args":[1,"fake-addin","constructed"],"code":0})"),
            0u);
}

TEST_F(HostProgram, RunsCommandsOnTheInstanceWithTheirMessagesFirst) {
  HostSimProcess host(args());
  startReady(host);
  struct Row {
    std::string line;
    std::vector<json> events;
  };
  // Only the first space separates the word from the name: "command  two  spaces " runs " two
  // spaces " with its outer spaces kept, and "command " runs the empty name. Without that space,
  // or with other letter case, the line is an error. "command fail" shows that a false result is
  // still a "command" event and not an error.
  const Row rows[] = {
      {"command fail", {message("command fail"), command("fail", false)}},
      {"command case", {message("command case"), message("case 12 code 0"), command("case", true)}},
      {"command ", {message("command "), command("", true)}},
      {"command  two  spaces ", {message("command  two  spaces "), command(" two  spaces ", true)}},
      {"command", {{{"event", "error"}, {"line", "command"}}}},
      {"Quit", {{{"event", "error"}, {"line", "Quit"}}}},
      {"", {{{"event", "error"}, {"line", ""}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    host.send(row.line);
    // One host serves all rows and each event is read without skipping, so a surplus event in one
    // row fails the row after it.
    for (const json& expected : row.events) EXPECT_EQ(host.nextEvent(), expected);
  }
}

TEST_F(HostProgram, EveryWayOfEndingUnloadsTheAddinBeforeSayingSoAndExitsZero) {
  std::vector<std::pair<const char*, std::function<void(HostSimProcess&)>>> endings = {
      {"quit", [](HostSimProcess& host) { host.send("quit"); }},
      {"end of input", [](HostSimProcess& host) { host.closeStdin(); }},
  };
  // The signal rows are added only where a child process can receive them; elsewhere the two
  // endings above are what is tested.
  if (ChildProcess::deliversSignals()) {
    endings.push_back({"SIGTERM", [](HostSimProcess& host) { host.signal(SIGTERM); }});
    endings.push_back({"SIGINT", [](HostSimProcess& host) { host.signal(SIGINT); }});
  }
  for (const auto& [name, end] : endings) {
    SCOPED_TRACE(name);
    HostSimProcess host(args());
    startReady(host);
    end(host);
    // "destroyed" comes from the add-in itself, so reading it before "unloaded" shows that the
    // program reports the unloading only once it has happened.
    EXPECT_EQ(host.nextEvent(), message("destroyed"));
    EXPECT_EQ(host.nextEvent(), json({{"event", "unloaded"}}));
    EXPECT_EQ(host.wait(), 0);
    // With the program gone, reading past the last line throws, which proves that "unloaded" was
    // the last output.
    EXPECT_THROW(host.nextLine(), std::runtime_error);
  }
}

TEST_F(HostProgram, UnloadingEndsAHeldCallWithoutWaitingForItsTime) {
  // This replaces the fixture's file before the host starts. The hang is 600000 ms, ten minutes,
  // far longer than the test may take, so passing means that the call was cut short.
  writeFile(workstation_, R"({"currentCase":12,"cases":[{"id":12}],
                              "failures":[{"call":"getCaseItemID","hangMs":600000}]})");
  HostSimProcess host(args());
  startReady(host);
  // The command returns while its background call is still held: the last message before the
  // "command" event is the command's own, not the background result.
  EXPECT_EQ(shownBy(host, "background case").back(), message("command background case"));
  host.send("quit");
  // The held call ends with its normal answer, case 12 and code 0, and its message comes before
  // "destroyed", so the background work finishes while the add-in still exists.
  EXPECT_EQ(host.nextEvent(), message("background case 12 code 0"));
  EXPECT_EQ(host.nextEvent(), message("destroyed"));
  EXPECT_EQ(host.nextEvent(), json({{"event", "unloaded"}}));
  EXPECT_EQ(host.wait(), 0);
}

TEST_F(HostProgram, ALastLineWithoutLineFeedStillCounts) {
  HostSimProcess host(args());
  startReady(host);
  // write() is used because the text must go out exactly as it stands, with no line feed after
  // "hostQuery". Closing the input is then what ends that line.
  host.write("command a\nhostQuery");
  host.closeStdin();
  std::vector<json> skipped;
  host.waitForEvent("unloaded", HostSimProcess::kDefaultTimeout, &skipped);
  // Comparing the whole list also rules out an extra error event for the unfinished line.
  EXPECT_EQ(skipped, std::vector<json>({message("command a"),
                                        command("a", true),
                                        {{"event", "hostQuery"}, {"result", true}},
                                        message("destroyed")}));
}

TEST_F(HostProgram, PassesTheEnvironmentThrough) {
  // The variable is set in this process first, so that "unset" below can only come from the
  // nullopt entry removing it and not from its never having been there.
  setEnvironmentVariable("HOST_SIM_TEST_REMOVED", "present");
  HostSimProcess host(args(),
                      {{"HOST_SIM_TEST_SET", "a b=c"}, {"HOST_SIM_TEST_REMOVED", std::nullopt}});
  startReady(host);
  // The value holds a space and a second equals sign, so splitting at the wrong place would show.
  EXPECT_EQ(shownBy(host, "env HOST_SIM_TEST_SET").back(), message("value a b=c"));
  EXPECT_EQ(shownBy(host, "env HOST_SIM_TEST_REMOVED").back(), message("unset"));
  // The variable belongs to the test process, so it is removed again for the tests that run after
  // this one.
  setEnvironmentVariable("HOST_SIM_TEST_REMOVED", std::nullopt);
}

// One refused start: the arguments added after --storage, the exit status, and how the line on
// standard error begins. Only the start is compared, since some messages end in a reason that
// comes from the system.
struct Failure {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string messageStart;
};

TEST_F(HostProgram, RefusesBadSetupsWithOneLineAndNeverLoadsTheAddin) {
  const std::string bad = (folder_ / "bad.json").string();
  const std::string text = (folder_ / "text.so").string();
  // The ID is a string where a number is expected, so the file is valid JSON but not a valid
  // workstation.
  writeFile(bad, R"({"cases":[{"id":"12"}]})");
  writeFile(text, "not a library");
  const std::string missing = (folder_ / "missing.json").string();
  const std::string noLog = (folder_ / "no" / "calls.jsonl").string();
  // Status 2 stands for bad options and for files that cannot be read or opened, status 3 for a
  // library that cannot be used as an add-in. The SDK library serves the last row because it does
  // load but exports no getInstance.
  const Failure rows[] = {
      {"unknown option", {"--bogus"}, 2, "medit-host-sim: unknown option '--bogus'"},
      {"missing value", {"--addin"}, 2, "medit-host-sim: option --addin needs a value"},
      {"stray argument", {"stray"}, 2, "medit-host-sim: unexpected argument 'stray'"},
      {"unreadable workstation",
       {"--addin", FAKE_ADDIN_PATH, "--workstation", missing},
       2,
       "medit-host-sim: " + missing + ": cannot read the workstation file: "},
      {"bad workstation",
       {"--addin", FAKE_ADDIN_PATH, "--workstation", bad},
       2,
       "medit-host-sim: " + bad + ": cases[0].id: expected a 32-bit integer"},
      {"call log",
       {"--addin", FAKE_ADDIN_PATH, "--call-log", noLog},
       2,
       "medit-host-sim: " + noLog + ": cannot open "},
      {"no library",
       {"--addin", missing},
       3,
       "medit-host-sim: " + missing + ": cannot load the add-in: "},
      {"not a library",
       {"--addin", text},
       3,
       "medit-host-sim: " + text + ": cannot load the add-in: "},
      {"no getInstance",
       {"--addin", SDK_LIBRARY_PATH},
       3,
       std::string("medit-host-sim: ") + SDK_LIBRARY_PATH + ": the library has no getInstance"},
  };
  for (const Failure& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"--storage", (folder_ / "storage").string()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    HostSimProcess host(args);
    EXPECT_EQ(host.wait(), row.status);
    EXPECT_THROW(host.nextLine(), std::runtime_error);  // nothing on standard output
    const std::string errors = host.stderrText();
    EXPECT_EQ(errors.rfind(row.messageStart, 0), 0u) << errors;
    // The first line feed must also be the last character: for "abc\n" both sides are 3. Empty
    // text would pass too, as npos equals size() - 1 there, but the check above already fails on
    // it.
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
  }
}

// The usage names what ends the program on this system: signals where they
// exist, the console's events on Windows.
TEST_F(HostProgram, HelpPrintsTheUsageAndExitsZero) {
  // --help needs no add-in and still works after another option.
  HostSimProcess host(std::vector<std::string>{"--storage", "x", "--help"});
  EXPECT_EQ(host.nextLine().rfind("Usage: medit-host-sim [--workstation FILE]", 0), 0u);
  EXPECT_EQ(host.wait(), 0);
  std::string usage;
  try {
    while (true) usage += host.nextLine() + "\n";
  } catch (const std::runtime_error&) {
    // the end of the output
  }
  // Windows' text output ends its lines with CR LF.
  usage.erase(std::remove(usage.begin(), usage.end(), '\r'), usage.end());
  // The signals or console events continue this sentence on the next line, so the searches below
  // join both lines to check the wrapping as well.
  const std::string quit =
      "  quit                unload the add-in and exit; so do end of input,\n";
  if (ChildProcess::deliversSignals()) {
    EXPECT_NE(usage.find(quit + "                      SIGINT and SIGTERM\n"), std::string::npos)
        << usage;
  } else {
    EXPECT_NE(usage.find(quit + "                      Ctrl+C, Ctrl+Break and closing the console "
                                "window\n"),
              std::string::npos)
        << usage;
    EXPECT_EQ(usage.find("SIG"), std::string::npos) << usage;
  }
}

TEST_F(HostProgram, PrintsTheDemoWorkstationAsAWorkstationFile) {
  HostSimProcess host(std::vector<std::string>{"--print-demo-workstation"});
  // The program has exited before its output is read, so the reads below need no waiting time and
  // end with the exception at the end of the output.
  EXPECT_EQ(host.wait(), 0);
  std::string text;
  try {
    while (true) text += host.nextLine(std::chrono::milliseconds(0)) + "\n";
  } catch (const std::runtime_error&) {
    // End of output.
  }
  // Both texts are parsed first, so layout and key order may differ; only the content must match.
  EXPECT_EQ(json::parse(text), json::parse(demoWorkstationJson()));
}

TEST_F(HostProgram, LoadsTheAddinBesideItAndKeepsStorageInTheCurrentFolder) {
  // The program runs from a copy in "bin" while the current folder is its parent. Being different,
  // the two folders show which one the add-in is looked up in and which one receives the storage.
  const fs::path bin = folder_ / "bin";
  fs::create_directories(bin);
  const fs::path program = bin / fs::path(MEDIT_HOST_SIM_PATH).filename();
  fs::copy_file(MEDIT_HOST_SIM_PATH, program);
  // The add-in is copied under ADDIN_FILE_NAME because no --addin is passed and the program must
  // find it by its default name.
  fs::copy_file(FAKE_ADDIN_PATH, bin / ADDIN_FILE_NAME);
  // Windows finds the add-in's own imports beside it.
  fs::copy_file(SDK_LIBRARY_PATH, bin / fs::path(SDK_LIBRARY_PATH).filename());
  HostSimOptions options;
  options.program = program.string();
  options.workingDirectory = folder_.str();
  HostSimProcess host(options);
  startReady(host);
  // The demo workstation's open case.
  EXPECT_EQ(shownBy(host, "case").back(), message("case 1202 code 0"));
  // No --storage was given either, so this file shows both the default folder name and that the
  // demo workstation's present files are written by the time of "ready".
  EXPECT_TRUE(fs::is_regular_file(folder_ / "medit-host-storage" / "1201" / "Maxilla.stl"));
}

}  // namespace
}  // namespace medit_sim::testing
