/*
 * Turns the host program's arguments into a CommandLine and composes the help text. Parsing goes
 * over the arguments twice: first for the help flag alone, then for everything else, storing each
 * value through a pointer to the field its option names. The first bad argument throws, so a
 * caller gets a complete result or none. Values are only checked for being non-empty; whether a
 * file or folder can be used shows later, when the host session opens it.
 */
#include "CommandLine.h"

#include "LineInput.h"

namespace medit_host {
namespace {

// Gives the field that the option fills, or nullptr for a name that takes no value. The pointer
// leads into the caller's line and is good only as long as that object lives.
std::optional<std::string>* valueSlot(CommandLine& line, const std::string& option) {
  if (option == "--workstation") return &line.workstation;
  if (option == "--addin") return &line.addin;
  if (option == "--storage") return &line.storage;
  if (option == "--call-log") return &line.callLog;
  return nullptr;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  // Help is looked for first so that it wins over errors: "--bogus --help" gives the usage instead
  // of an unknown option.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") line.help = true;
  }
  if (line.help) return line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The flags are compared with the whole argument, so "--report-listening=1" does not match and
    // ends as an unknown option.
    if (arg == "--print-demo-workstation") {
      line.printDemoWorkstation = true;
      continue;
    }
    if (arg == "--report-listening") {
      line.reportListening = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    // Without '=' the position is npos and substr() takes the whole argument. Only the first '='
    // splits: "--storage=a=b" gives the value "a=b".
    const std::string option = arg.substr(0, equals);
    std::optional<std::string>* slot = valueSlot(line, option);
    if (!slot) {
      if (arg.rfind("-", 0) == 0) throw std::runtime_error("unknown option '" + arg + "'");
      throw std::runtime_error("unexpected argument '" + arg + "'");
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // Advancing i here keeps the loop from reading the value as an argument of its own.
      value = args[++i];
    }
    // The value is empty after "--storage=", after an option that comes last, and when the next
    // argument is an empty string.
    if (value.empty()) throw std::runtime_error("option " + option + " needs a value");
    *slot = value;
  }
  return line;
}

// The wording for the stop events comes from stopEventsText(); the defaults and exit statuses are
// plain text here and must be kept in step with the code by hand.
std::string usageText() {
  return "Usage: medit-host-sim [--workstation FILE] [--addin LIBRARY] [--storage DIR]\n"
         "                      [--call-log FILE] [--report-listening]\n"
         "\n"
         "Plays the Medit Link host for an add-in: loads a simulated workstation into the\n"
         "SDK stand-in, loads the add-in library, calls getInstance, then runs the lines\n"
         "read from standard input, and unloads the add-in at the end.\n"
         "\n"
         "Options:\n"
         "  --workstation FILE  the workstation file (default: the built-in demo workstation)\n"
         "  --addin LIBRARY     the add-in library to load (default: the add-in library built\n"
         "                      beside this program)\n"
         "  --storage DIR       the host's storage folder; downloads land there and every\n"
         "                      ${STORAGE} of the workstation becomes its absolute path\n"
         "                      (default: medit-host-storage in the current folder, created\n"
         "                      when missing)\n"
         "  --call-log FILE     append one JSON line per SDK call to FILE\n"
         "  --report-listening  after getInstance and each command, until the bridge is\n"
         "                      found listening, print whether it listens on 127.0.0.1\n"
         "                      and MEDIT_LOCAL_PORT (default 38420): the event listening\n"
         "                      or not-listening (reason taken, no-answer or not-a-port)\n"
         "  --print-demo-workstation\n"
         "                      print the built-in demo workstation file and exit\n"
         "  --help              print this text and exit\n"
         "\n"
         "Input lines:\n"
         "  getInstance         call getInstance again\n"
         "  command NAME        run the add-in command NAME\n"
         "  hostQuery           run the add-in's host query\n"
         "  quit                unload the add-in and exit; so do end of input,\n"
         "                      " +
         stopEventsText() +
         "\n"
         "  unload              unload the add-in and go on reading lines; the add-in's\n"
         "                      lines are errors from then on\n"
         "  exit                end the process at once, the add-in still loaded\n"
         "\n"
         "Standard output carries one JSON event per line: instance, ready, message,\n"
         "command, hostQuery, error, unloaded; with --report-listening also listening and\n"
         "not-listening. \"ready\" does not say whether the bridge listens.\n"
         "\n"
         "Exit status: 0 after unloading or at exit, 2 for a bad command line or workstation "
         "file,\n"
         "3 for an add-in library that cannot be loaded or has no getInstance.\n";
}

}  // namespace medit_host
