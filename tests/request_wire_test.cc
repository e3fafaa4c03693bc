// The GenerateImage request on the wire: what a server receives is, byte for
// byte, protobuf's own serialization of the request, with and without a
// reference image; a request past the send limit never leaves.
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "imageService.pb.h"
#include "support/certificates.h"
#include "support/pictures.h"
#include "support/temp_dir.h"
#include "tempera/config_encoder.h"
#include "tempera/error.h"
#include "tempera/nnc_tensor.h"
#include "tempera/tempera_client.h"
#include "tempera_internal/request_bytes.h"
#include "tempera_internal/sha256.h"

namespace request_wire_test {

std::string flatten(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  EXPECT_TRUE(buffer.Dump(&slices).ok());
  std::string bytes;
  for (const grpc::Slice& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

// A server over TLS that keeps every call's method and request bytes as they
// arrive and ends each call at once with OK and no reply.
class RecordingServer {
 public:
  RecordingServer() {
    grpc::SslServerCredentialsOptions tls;
    const auto& pki = testing_support::test_pki();
    tls.pem_key_cert_pairs.push_back({pki.localhost.key_pem, pki.localhost.cert_pem});
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &port_);
    builder.RegisterCallbackGenericService(&service_);
    server_ = builder.BuildAndStart();
  }
  ~RecordingServer() { server_->Shutdown(); }

  int port() const { return port_; }
  std::vector<std::pair<std::string, std::string>> calls() const {
    std::lock_guard lock(service_.mutex);
    return service_.calls;
  }

 private:
  struct Service : grpc::CallbackGenericService {
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
      return new Reactor(*this, context->method());
    }
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> calls;
  };

  class Reactor : public grpc::ServerGenericBidiReactor {
   public:
    Reactor(Service& service, std::string method) : service_(service), method_(std::move(method)) {
      StartRead(&request_);
    }
    void OnReadDone(bool ok) override {
      if (ok) {
        std::lock_guard lock(service_.mutex);
        service_.calls.emplace_back(method_, flatten(request_));
      }
      Finish(grpc::Status::OK);
    }
    void OnDone() override { delete this; }

   private:
    Service& service_;
    std::string method_;
    grpc::ByteBuffer request_;
  };

  Service service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

tempera::GenerationConfig config() {
  tempera::GenerationConfig config;
  config.model = "wire.ckpt";
  config.steps = 3;
  config.start_width = 2;
  config.start_height = 1;
  return config;
}

TEST(RequestWireTest, TheServerReceivesProtobufsOwnSerialization) {
  testing_support::TempDir dir;
  testing_support::write_picture(dir / "ref.png", 40, 30);

  RecordingServer server;
  tempera::TemperaClient client("127.0.0.1", server.port(), testing_support::test_pki().ca_file);
  tempera::GenerateOptions with_reference;
  with_reference.negative_prompt = "fog";
  with_reference.scale_factor = 2;
  with_reference.image_path = (dir / "ref.png").string();
  client.generate(config(), "a quay", tempera::GenerateOptions{});
  client.generate(config(), "a quay at dusk", with_reference);

  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& [method, bytes] : calls) {
    SCOPED_TRACE(method);
    EXPECT_EQ(method, "/ImageGenerationService/GenerateImage");
  }
  ImageGenerationRequest expected;
  expected.set_configuration(tempera::build_config_flatbuffer(config()));
  expected.set_prompt("a quay");
  expected.set_scalefactor(1);
  expected.set_user("heron-client");
  EXPECT_EQ(calls[0].second, expected.SerializeAsString());

  const std::string blob = tempera::image_to_nnc_tensor(dir / "ref.png", 128, 64);
  expected.set_prompt("a quay at dusk");
  expected.set_negativeprompt("fog");
  expected.set_scalefactor(2);
  expected.set_image(tempera::sha256(blob));
  expected.add_contents(blob);
  EXPECT_EQ(calls[1].second, expected.SerializeAsString());
}

// Fields on both sides of the blob's, and entries before it: the pieces
// joined are protobuf's bytes for the whole message.
TEST(RequestWireTest, FieldsAroundTheBlobKeepProtobufsOrder) {
  ImageGenerationRequest request;
  request.set_image(std::string(32, 'd'));
  request.set_prompt("p");
  request.add_hints()->set_hinttype("shuffle");
  request.add_keywords("k");
  request.set_device(static_cast<DeviceType>(1));
  request.add_contents("earlier");
  request.set_sharedsecret("s");
  request.set_chunked(true);
  const std::string blob(300, '\x7f');  // a length that takes two bytes

  ImageGenerationRequest whole = request;
  whole.add_contents(blob);
  EXPECT_EQ(tempera::serialized_size(request, blob.size()), whole.ByteSizeLong());
  EXPECT_EQ(flatten(tempera::serialize_request(request, tempera::TensorBlob::copy_of(blob))),
            whole.SerializeAsString());
  EXPECT_EQ(flatten(tempera::serialize_request(request, std::nullopt)), request.SerializeAsString());
}

// A start size whose blob would pass the send limit fails as gRPC's own check
// does, before the picture is read (this one is no picture at all) and
// without a call.
TEST(RequestWireTest, ARequestPastTheSendLimitIsRefusedUnread) {
  testing_support::TempDir dir;
  testing_support::write_text_file(dir / "ref.png", "not a picture");
  RecordingServer server;
  tempera::TemperaClient client("127.0.0.1", server.port(), testing_support::test_pki().ca_file);
  tempera::GenerationConfig big = config();
  big.start_width = 66;
  big.start_height = 65;
  tempera::GenerateOptions options;
  options.image_path = (dir / "ref.png").string();
  try {
    client.generate(big, "", options);
    ADD_FAILURE() << "the call succeeded";
  } catch (const tempera::RpcError& e) {
    EXPECT_EQ(e.code(), tempera::StatusCode::RESOURCE_EXHAUSTED);
    std::smatch size;
    const std::string details = e.details();
    ASSERT_TRUE(std::regex_match(details, size, std::regex(R"(Sent message larger than max \((\d+) vs\. 104857600\))")))
        << details;
    ImageGenerationRequest request;
    request.set_configuration(tempera::build_config_flatbuffer(big));
    request.set_scalefactor(1);
    request.set_user("heron-client");
    request.set_image(std::string(32, '\0'));
    // The blob's entry: a one-byte key, a four-byte length, then its bytes.
    const std::size_t blob = 68 + std::size_t{6} * 4224 * 4160;
    EXPECT_EQ(size[1].str(), std::to_string(request.ByteSizeLong() + 1 + 4 + blob));
  }
  EXPECT_TRUE(server.calls().empty());
}

}  // namespace request_wire_test
