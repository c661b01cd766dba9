// The bridge's worker pool: the HTTP library's own thread pool, of the
// library's default size, with a ledger of the connections it has been handed
// and not yet finished with.
//
// Why: the library's stop() closes every connection still waiting in the
// pool's queue without answering it, although the client has already sent
// its request. HttpServer::stop therefore first waits, with the ledger, until
// every connection accepted before the stop began has been served, and only
// then lets the library stop. Connections accepted later may still be closed
// unanswered, as if they had come after the bridge had gone.
//
// Threads: the library's listener thread hands connections over, the pool's
// workers serve them and the host thread waits in waitForEarlierConnections.
// The ledger is shared: the library creates and destroys the pool inside its
// accept loop, while the ledger lives as long as its HttpServer.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace quorvel {

class ConnectionLedger {
 public:
  // Records a connection handed to the pool; the ticket identifies it.
  std::uint64_t open();

  // Records that the connection of `ticket` has been served and closed.
  void close(std::uint64_t ticket);

  // Returns once every connection opened before this call has been closed.
  // Each of them ends by the library's own limits: its keep-alive count and
  // its read and keep-alive time-outs.
  void waitForEarlierConnections();

 private:
  std::mutex mutex_;
  std::condition_variable closed_;
  std::uint64_t nextTicket_ = 0;
  std::set<std::uint64_t> open_;
};

// A new pool for the library's accept loop (for httplib::Server::new_task_queue):
// the library's ThreadPool with its default number of threads, each connection
// recorded in `ledger` from hand-over until its job has ended.
httplib::TaskQueue* newLedgeredWorkerPool(std::shared_ptr<ConnectionLedger> ledger);

}  // namespace quorvel
