// A gRPC server over TLS on a loopback address that serves one StandinService.
#pragma once

#include <grpcpp/server.h>

#include <memory>
#include <string>

#include "standin_service.h"

namespace standin {

class StandinServer {
 public:
  // Listens on address:port (0 picks a free port; an IPv6 address in
  // brackets) with the given PEM certificate chain and private key. Throws
  // std::runtime_error when the port cannot be bound. The destructor shuts
  // down and waits.
  StandinServer(StandinService& service, const std::string& cert_pem, const std::string& key_pem, int port = 0,
                const std::string& address = "127.0.0.1");
  ~StandinServer();

  int port() const { return port_; }
  // Stops taking calls; calls still running a second later are cancelled.
  void shutdown();
  // Returns once the server has shut down.
  void wait();

 private:
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace standin
