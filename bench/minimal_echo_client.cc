// The floor for a "test" request: one Echo call over the same TLS setup as
// the client library, and nothing else.
//   minimal_echo_client TARGET CA_FILE
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "imageService.grpc.pb.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: minimal_echo_client TARGET CA_FILE\n";
    return 2;
  }
  std::ifstream file(argv[2]);
  std::stringstream pem;
  pem << file.rdbuf();
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = pem.str();
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride("localhost");
  auto stub = ImageGenerationService::NewStub(grpc::CreateCustomChannel(argv[1], grpc::SslCredentials(tls), args));
  EchoRequest request;
  request.set_name("ping");
  EchoReply reply;
  grpc::ClientContext context;
  return stub->Echo(&context, request, &reply).ok() ? 0 : 1;
}
