// Asking every server of a list at once, each on a client of its own, and
// sending a job to a server that holds the files it names.
//
//   std::vector<tempera::ServerAddress> servers = {{"gpu-1", 7859}, {"gpu-2", 7859}};
//   std::vector<std::vector<std::string>> lists(servers.size());
//   auto answers = tempera::ask_each_server(servers, options, [&](std::size_t i, tempera::TemperaClient& client) {
//     lists[i] = client.list_models();
//   });
//   // answers[i].server "gpu-1:7859", answers[i].address "10.0.0.7:7859",
//   // answers[i].failure null when gpu-1 answered.
//
//   tempera::FileRoute route = tempera::route_by_files(servers, options, {"sd_xl_base_1.0_f16.ckpt"});
//   if (route.chosen) tempera::TemperaClient client({servers[*route.chosen]}, options);
//
// Threads: each entry is asked on a thread of its own, all joined before the
// function returns; a question must touch only what belongs to its index.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tempera/call_options.h"
#include "tempera/connection_options.h"

namespace tempera {

class TemperaClient;

// How the question to one entry of a list ended.
struct ServerAnswer {
  // The entry as server_text() writes it ("gpu-1:7859").
  std::string server;
  // The address the entry's last successful call went to ("10.0.0.7:7859",
  // "[::1]:7859"); empty when it failed before one.
  std::string address;
  // What the question threw; null when the server answered.
  std::exception_ptr failure;

  bool answered() const { return !failure; }
};

// What is asked of the entry at `index`, on a client made for that entry
// alone with the options given.
using ServerQuestion = std::function<void(std::size_t index, TemperaClient& client)>;

// Asks `question` of every entry of `servers`, all at the same time, and
// returns how each ended, in list order. Whatever the question throws is
// that entry's failure; nothing is thrown to the caller. Throws only when a
// thread cannot be started (std::system_error).
std::vector<ServerAnswer> ask_each_server(const std::vector<ServerAddress>& servers, const ConnectionOptions& options,
                                          const ServerQuestion& question);

// Where a job that needs some files may go.
struct FileRoute {
  // Each entry's FilesExist call, in list order. A reply that leaves one of
  // the files unanswered is a failure (RpcError INTERNAL, "the server did
  // not answer for \"x.ckpt\"").
  std::vector<ServerAnswer> answers;
  // For each entry that answered, the files it lacks, in the order asked;
  // empty for one that holds them all or failed.
  std::vector<std::vector<std::string>> lacking;
  // An entry that answered and holds every file, drawn at random among
  // those that do; unset when none does.
  std::optional<std::size_t> chosen;
};

// Asks every entry at once (one FilesExist call each, bounded by `call`)
// which of `files` it holds, and chooses one that holds them all.
FileRoute route_by_files(const std::vector<ServerAddress>& servers, const ConnectionOptions& options,
                         const std::vector<std::string>& files, const CallOptions& call = {});

}  // namespace tempera
