// bench-mixed-requests: a fixed number of requests over every route of the
// bridge, for measuring the host process's memory between two counts.
//
//   bench-mixed-requests --port N --token T --requests N --clients N
//                        --first-case ID --cases N --first-patient ID --export-dir DIR
//
// Each client keeps one connection (reconnecting when the bridge closes it)
// and sends its share of the requests one after the other, cycling through
// the routes and the cases of a generated lab. Every answer's status is
// checked against the one its request must get. Prints
// "requests=N unexpected=U failed=F" and the first few surprises on standard
// error; exits 1 when there was any.
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Settings {
  int port = 0;
  std::string token;
  long requests = 0;
  int clients = 4;
  int firstCase = 0;
  int cases = 1;
  int firstPatient = 0;
  std::string exportDir;
};

struct Request {
  const char* method;
  std::string path;
  std::string body;
  int status;  // what the bridge must answer
};

// The n-th request of a client: the routes in turn, each time for another case.
Request requestFor(const Settings& settings, long n, int client) {
  const int index = static_cast<int>((n / 13 + client * 7) % settings.cases);
  const std::string id = std::to_string(settings.firstCase + index);
  const std::string patient = std::to_string(settings.firstPatient + index);
  switch (n % 13) {
    case 0:
      return {"GET", "/health", "", 200};
    case 1:
      return {"GET", "/medit/info", "", 200};
    case 2:
      return {"GET", "/case/current", "", 200};
    case 3:
      return {"GET", "/cases?limit=50", "", 200};
    case 4:
      return {"GET", "/case/" + id, "", 200};
    case 5:
      return {"GET", "/case/" + id + "/files", "", 200};
    case 6:
      return {"GET", "/case/" + id + "/form", "", 200};
    case 7:
      return {"GET", "/case/" + id + "/bridges", "", 200};
    case 8:
      return {"GET", "/patient/" + patient, "", 200};
    case 9:
      return {"POST", "/case/" + id + "/export-scans",
              R"({"dir":")" + settings.exportDir + "/" + id +
                  R"(","format":"STL","selection":{"maxillaBase":true,"firstOcclusion":true}})",
              200};
    case 10:
      return {"POST", "/case/" + id + "/download", "{}", 200};
    case 11:
      return {"GET", "/case/999999", "", 404};
    default:
      return {"GET", "/cases?limit=x", "", 400};
  }
}

std::string valueOf(int argc, char** argv, int& i) {
  if (i + 1 >= argc) throw std::invalid_argument(std::string(argv[i]) + ": missing value");
  return argv[++i];
}

Settings readSettings(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const std::string value = valueOf(argc, argv, i);
    if (option == "--port") {
      settings.port = std::stoi(value);
    } else if (option == "--token") {
      settings.token = value;
    } else if (option == "--requests") {
      settings.requests = std::stol(value);
    } else if (option == "--clients") {
      settings.clients = std::stoi(value);
    } else if (option == "--first-case") {
      settings.firstCase = std::stoi(value);
    } else if (option == "--cases") {
      settings.cases = std::stoi(value);
    } else if (option == "--first-patient") {
      settings.firstPatient = std::stoi(value);
    } else if (option == "--export-dir") {
      settings.exportDir = value;
    } else {
      throw std::invalid_argument(option + ": unknown option");
    }
  }
  if (settings.port <= 0 || settings.clients <= 0 || settings.cases <= 0) {
    throw std::invalid_argument("--port, --clients and --cases must be positive");
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  try {
    settings = readSettings(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench-mixed-requests: %s\n", error.what());
    return 2;
  }

  std::atomic<long> unexpected{0};
  std::atomic<long> failed{0};
  std::mutex reportMutex;
  int reported = 0;
  const auto report = [&](const Request& request, const std::string& outcome) {
    const std::lock_guard<std::mutex> lock(reportMutex);
    if (reported++ < 5) {
      std::fprintf(stderr, "bench-mixed-requests: %s %s: %s\n", request.method,
                   request.path.c_str(), outcome.c_str());
    }
  };

  std::vector<std::thread> clients;
  for (int c = 0; c < settings.clients; ++c) {
    const long share =
        settings.requests / settings.clients + (c < settings.requests % settings.clients ? 1 : 0);
    clients.emplace_back([&, c, share] {
      httplib::Client client("127.0.0.1", settings.port);
      client.set_keep_alive(true);
      // A POST goes out as headers and body: without this the body would wait
      // for the bridge's delayed ACK.
      client.set_tcp_nodelay(true);
      client.set_read_timeout(30, 0);
      const httplib::Headers headers = {{"Authorization", "Bearer " + settings.token}};
      for (long n = 0; n < share; ++n) {
        const Request request = requestFor(settings, n, c);
        const httplib::Result result =
            request.method[0] == 'G'
                ? client.Get(request.path.c_str(), headers)
                : client.Post(request.path.c_str(), headers, request.body, "application/json");
        if (!result) {
          ++failed;
          report(request, "no answer (" + httplib::to_string(result.error()) + ")");
        } else if (result->status != request.status) {
          ++unexpected;
          report(request, std::to_string(result->status) + " " + result->body.substr(0, 120));
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  std::printf("requests=%ld unexpected=%ld failed=%ld\n", settings.requests, unexpected.load(),
              failed.load());
  return unexpected == 0 && failed == 0 ? 0 : 1;
}
