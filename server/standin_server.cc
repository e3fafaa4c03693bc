/*
 * Runs a gRPC server for one StandinService over TLS on the given address and port. The
 * constructor builds, registers and starts it, throwing when nothing is listening. shutdown and
 * wait end it, and the destructor calls both in that order.
 */
#include "standin_server.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <chrono>
#include <stdexcept>

namespace standin {

StandinServer::StandinServer(StandinService& service, const std::string& cert_pem, const std::string& key_pem, int port,
                             const std::string& address) {
  grpc::SslServerCredentialsOptions tls;
  // gRPC takes the pair as private key first, then certificate chain.
  tls.pem_key_cert_pairs.push_back({key_pem, cert_pem});
  grpc::ServerBuilder builder;
  // gRPC writes the bound port into port_, which is how a requested port of 0 becomes a real one.
  // It leaves 0 when binding fails.
  builder.AddListeningPort(address + ":" + std::to_string(port), grpc::SslServerCredentials(tls), &port_);
  // Messages of up to 100 MiB are received and up to 500 MiB sent.
  builder.SetMaxReceiveMessageSize(104857600);
  builder.SetMaxSendMessageSize(524288000);
  builder.RegisterService(&service);
  server_ = builder.BuildAndStart();
  // A failed build and a failed bind are both reported as one error.
  if (!server_ || port_ == 0) throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
}

StandinServer::~StandinServer() {
  shutdown();
  wait();
}

void StandinServer::shutdown() {
  // Calls still running after the grace period are cancelled.
  if (server_) server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
}

// Blocks until a shutdown has finished.
void StandinServer::wait() {
  if (server_) server_->Wait();
}

}  // namespace standin
