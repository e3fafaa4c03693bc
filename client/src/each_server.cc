/*
 * Runs one question against every server at once, each on its own thread and client, and collects
 * either an answer or a captured exception per server, in server order. route_by_files uses this
 * to learn which servers hold a set of files and picks one of the full holders at random.
 */
#include "tempera/each_server.h"

#include <random>
#include <thread>
#include <unordered_map>

#include "tempera/error.h"
#include "tempera/tempera_client.h"
#include "tempera_internal/quoted_text.h"

namespace tempera {

std::vector<ServerAnswer> ask_each_server(const std::vector<ServerAddress>& servers, const ConnectionOptions& options,
                                          const ServerQuestion& question) {
  std::vector<ServerAnswer> answers(servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i) answers[i].server = server_text(servers[i]);
  std::vector<std::jthread> askers;
  askers.reserve(servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i) {
    // i is copied; everything else is captured by reference and outlives the threads, and each
    // thread writes only its own answers[i] and held[i].
    askers.emplace_back([&, i] {
      try {
        TemperaClient client({servers[i]}, options);
        question(i, client);
        answers[i].address = client.last_server();
      } catch (...) {
        answers[i].failure = std::current_exception();
      }
    });
  }
  // Destroying each jthread joins it, so every answer is complete before answers is returned.
  askers.clear();  // joins
  return answers;
}

FileRoute route_by_files(const std::vector<ServerAddress>& servers, const ConnectionOptions& options,
                         const std::vector<std::string>& files, const CallOptions& call) {
  FileRoute route;
  std::vector<std::unordered_map<std::string, bool>> held(servers.size());
  route.answers = ask_each_server(servers, options, [&](std::size_t i, TemperaClient& client) {
    FileExistence reply = client.files_exist(files, call);
    held[i] = {reply.begin(), reply.end()};
    for (const std::string& name : files) {
      // A reply that skips a requested name throws, which marks that server as failed instead of
      // reading a missing entry below.
      if (!held[i].contains(name)) {
        throw RpcError(StatusCode::INTERNAL, "the server did not answer for \"" + quoted_text(name) + "\"");
      }
    }
  });
  route.lacking.resize(servers.size());
  std::vector<std::size_t> holders;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (!route.answers[i].answered()) continue;
    for (const std::string& name : files) {
      if (!held[i].at(name)) route.lacking[i].push_back(name);
    }
    if (route.lacking[i].empty()) holders.push_back(i);
  }
  if (!holders.empty()) {
    std::mt19937 random(std::random_device{}());
    // With no server holding every file, chosen keeps its default value.
    route.chosen = holders[std::uniform_int_distribution<std::size_t>(0, holders.size() - 1)(random)];
  }
  return route;
}

}  // namespace tempera
