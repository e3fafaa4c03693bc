// TemperaClient against the stand-in server over real TLS on 127.0.0.1.
#include <gtest/gtest.h>

#include "support/certificates.h"
#include "support/standin_fixture.h"
#include "support/tcp_trap.h"
#include "support/temp_dir.h"
#include "tempera/error.h"
#include "tempera/grpc_stub.h"
#include "tempera/tempera_client.h"

namespace client_connection_test {

using testing_support::RunningStandin;
using testing_support::test_pki;

std::filesystem::path ca_file() { return test_pki().ca_file; }

// Parses a recorded call's raw request bytes as an EchoRequest, checks that the client left the
// sharedsecret field unset, and returns the name it sent, so a test sees exactly what crossed the
// wire.
std::string echoed_name(const standin::RecordedCall& call) {
  EchoRequest request;
  request.ParseFromString(call.request);
  EXPECT_FALSE(request.has_sharedsecret());
  return request.name();
}

// Runs `call` and expects an RpcError whose message begins with "StatusCode." and the code's name,
// such as "StatusCode.UNAVAILABLE", then returns its code. If the call returns normally it records
// a failure and returns OK, which no caller expects, so the caller's comparison fails as well.
tempera::StatusCode failure_code(const std::function<void()>& call) {
  try {
    call();
  } catch (const tempera::RpcError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("StatusCode." + std::string(tempera::status_code_name(e.code()))))
        << e.what();
    return e.code();
  }
  ADD_FAILURE() << "the call succeeded";
  return tempera::StatusCode::OK;
}

TEST(TemperaClient, EchoSendsTheMessageAndReturnsTheReply) {
  RunningStandin server;
  server.service.set_script({.echo_message = "hi there"});
  tempera::TemperaClient client("127.0.0.1", server.port(), ca_file());
  // Constructing the client opens no channel; the first call opens one.
  EXPECT_FALSE(client.is_open());
  EXPECT_EQ(client.echo("ping"), "hi there");
  // An empty name is sent as it is; the reply is scripted, so it does not change, and the recorded
  // second call shows that "" arrived.
  EXPECT_EQ(client.echo(""), "hi there");
  auto calls = server.service.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(echoed_name(calls[0]), "ping");
  EXPECT_EQ(echoed_name(calls[1]), "");
}

TEST(TemperaClient, FilesExistPairsByPositionUpToTheShorterList) {
  RunningStandin server;
  FileExistenceResponse reply;
  for (auto name : {"a", "b", "a", "c"}) reply.add_files(name);
  for (bool flag : {true, false, false}) reply.add_existences(flag);
  server.service.set_script({.files_exist_reply = reply});
  tempera::TemperaClient client("localhost", server.port(), ca_file());
  // The reply pairs by position as (a,true), (b,false), (a,false). "c" has no flag and is dropped,
  // and the later "a" replaces the earlier one, which leaves a=false and b=false. The names the
  // client asked for play no part in the result.
  EXPECT_EQ(client.files_exist({"a", "b", "c"}), (tempera::FileExistence{{"a", false}, {"b", false}}));

  // With a file list scripted, the server answers each name itself, so "y.ckpt" comes back false.
  server.service.set_script({.files = {"x.ckpt", "z.ckpt"}});
  EXPECT_EQ(client.files_exist({"x.ckpt", "y.ckpt", "z.ckpt"}),
            (tempera::FileExistence{{"x.ckpt", true}, {"y.ckpt", false}, {"z.ckpt", true}}));
  // The last request carried all three names as plain files, none with a hash, and no shared
  // secret.
  FileListRequest sent;
  sent.ParseFromString(server.service.calls().back().request);
  EXPECT_EQ(sent.files_size(), 3);
  EXPECT_EQ(sent.fileswithhash_size(), 0);
  EXPECT_FALSE(sent.has_sharedsecret());
}

TEST(TemperaClient, OneChannelUntilCloseAndTheTrustFileReadOncePerChannel) {
  RunningStandin server;
  testing_support::TempDir dir;
  auto trust = dir / "ca_chain.pem";
  // The trust path names a file that does not exist yet.
  tempera::TemperaClient client("127.0.0.1", server.port(), trust);
  client._connect();  // no trust file yet: default roots
  testing_support::write_text_file(trust, test_pki().ca_pem);
  client._connect();                                 // still the first channel
  EXPECT_THROW(client.echo(), tempera::TrustError);  // the system's roots do not hold the test CA
  // A second close on a closed client does nothing, and the client then reports that it is not
  // open.
  client.close();
  client.close();
  EXPECT_FALSE(client.is_open());
  EXPECT_EQ(client.echo(), "Tempera stand-in");  // a new channel reads the file
}

TEST(TemperaClient, CloseWithoutConnectingAndReconnectAfterClose) {
  RunningStandin server;
  tempera::TemperaClient client("127.0.0.1", server.port(), ca_file());
  // Closing before any channel exists does not throw.
  client.close();
  EXPECT_THROW(client._stub(), tempera::Error);
  // echo() opens a channel on demand; after the close below, the next echo() opens a fresh one.
  client.echo();
  client.close();
  EXPECT_EQ(client.echo(), "Tempera stand-in");
  EXPECT_TRUE(client.is_open());
}

// _stub() (tempera/grpc_stub.h) is the generated stub over the client's own
// channel; a channel that cannot be dialled has none, and says why.
TEST(TemperaClient, TheGeneratedStubServesADirectCall) {
  RunningStandin server;
  server.service.set_script({.echo_message = "direct"});
  tempera::TemperaClient client("127.0.0.1", server.port(), ca_file());
  // _stub() needs a channel, so _connect() comes first; without one it throws, as the previous
  // test shows.
  client._connect();
  grpc::ClientContext context;
  EchoRequest request;
  request.set_name("by hand");
  EchoReply reply;
  // Calls Echo through the raw stub with its own context, bypassing echo(), and the server still
  // records the call.
  ASSERT_TRUE(client._stub().Echo(&context, request, &reply).ok());
  EXPECT_EQ(reply.message(), "direct");
  EXPECT_EQ(echoed_name(server.service.calls().at(0)), "by hand");

  tempera::TemperaClient unreachable("127.0.0.1", 0, ca_file());
  // _connect() does not throw for port 0. The failure is kept with the client and raised by
  // _stub() as UNAVAILABLE with its reason.
  unreachable._connect();
  try {
    unreachable._stub();
    ADD_FAILURE() << "a stub without a channel";
  } catch (const tempera::RpcError& e) {
    EXPECT_EQ(e.code(), tempera::StatusCode::UNAVAILABLE);
    EXPECT_EQ(e.details(), "port 0 is outside 1-65535");
  }
}

// A list of servers whose names all fail to resolve, or an empty one, has no
// address to dial.
TEST(TemperaClient, AServerListWithoutAnAddressFailsEveryCall) {
  struct Case {
    std::vector<tempera::ServerAddress> servers;
    std::string details;
  } cases[] = {
      {{}, "no server address"},
      {{{"no-such-host.invalid", 1}}, "no server address: no-such-host.invalid:1: cannot resolve the name: "},
  };
  for (const auto& c : cases) {
    // Built from a server list and an options struct, with only trust_file set.
    tempera::TemperaClient client(c.servers, {.trust_file = ca_file()});
    try {
      client.echo();
      ADD_FAILURE() << c.details;
    } catch (const tempera::RpcError& e) {
      EXPECT_EQ(e.code(), tempera::StatusCode::UNAVAILABLE);
      // Only a prefix is compared, because the resolver's own message follows the trailing ": " of
      // the unresolvable case.
      EXPECT_TRUE(e.details().starts_with(c.details)) << e.details();
    }
  }
}

// (Certificates that fail the handshake: library_failures_test.cc.)
TEST(TemperaClient, ReachFailuresAreUnavailable) {
  RunningStandin good;
  struct Case {
    std::string what, host;
    int port;
    std::filesystem::path trust;
  } cases[] = {
      {"server down", "127.0.0.1", testing_support::unused_port(), ca_file()},
      {"host that does not exist", "no-such-host.invalid", good.port(), ca_file()},
      {"port out of range", "127.0.0.1", 70000, ca_file()},
  };
  for (const auto& c : cases) {
    tempera::TemperaClient client(c.host, c.port, c.trust);
    // Each case fails echo() with UNAVAILABLE, and the client still counts as open afterwards,
    // because it made a channel even though the call could not get through.
    EXPECT_EQ(failure_code([&] { client.echo(); }), tempera::StatusCode::UNAVAILABLE) << c.what;
    EXPECT_TRUE(client.is_open()) << c.what;
  }
}

TEST(TemperaClient, TrustFileThatCannotBeReadFailsTheConnectStep) {
  testing_support::TempDir dir;
  // A directory at the trust path makes reading it as a file fail.
  std::filesystem::create_directory(dir / "ca_chain.pem");
  tempera::TemperaClient client("127.0.0.1", 1, dir / "ca_chain.pem");
  try {
    client._connect();
    FAIL() << "connected";
  } catch (const tempera::RpcError&) {
    FAIL() << "a file-system failure is no RPC failure";
  } catch (const tempera::Error& e) {
    EXPECT_NE(std::string(e.what()).find("ca_chain.pem"), std::string::npos) << e.what();
  }
  // A failed connect leaves the client without a channel.
  EXPECT_FALSE(client.is_open());
}

TEST(TemperaClient, ServerStatusesPassThroughWithDetails) {
  RunningStandin server;
  server.service.set_script({.echo_failure = grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "Method not implemented!")});
  tempera::TemperaClient client("127.0.0.1", server.port(), ca_file());
  try {
    client.echo();
    FAIL();
  } catch (const tempera::RpcError& e) {
    EXPECT_EQ(e.code(), tempera::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(e.details(), "Method not implemented!");
    // what() joins "StatusCode.", the code's name, ": " and the server's details.
    EXPECT_STREQ(e.what(), "StatusCode.UNIMPLEMENTED: Method not implemented!");
  }
}

TEST(TemperaClient, LeavingAScopeByAFailureClosesAndPassesItOn) {
  RunningStandin server;
  tempera::TemperaClient* seen = nullptr;
  struct Marker {};
  // The client is destroyed while Marker propagates, and EXPECT_THROW still sees a Marker, so the
  // destructor neither throws nor replaces the exception in flight.
  EXPECT_THROW(
      {
        tempera::TemperaClient client("127.0.0.1", server.port(), ca_file());
        client.echo();
        seen = &client;
        throw Marker{};
      },
      Marker);
  // A non-null `seen` proves that echo() succeeded before the throw, so the client really had an
  // open channel when the scope was left.
  EXPECT_NE(seen, nullptr);
}

TEST(TemperaClient, TargetJoinsHostAndPortAndBracketsIpv6Addresses) {
  struct Case {
    std::string host;
    std::int64_t port;
    std::string target;
  } cases[] = {
      {"::1", 7859, "[::1]:7859"},
      {"fe80::1%eth0", 1, "[fe80::1%eth0]:1"},
      {"::ffff:127.0.0.1", 2, "[::ffff:127.0.0.1]:2"},
      {"[::1]", -1, "[::1]:-1"},
      {"127.0.0.1", 3, "127.0.0.1:3"},
      {"a:b:c", 4, "a:b:c:4"},  // no address: as given
      {"localhost", 7859, "localhost:7859"},
  };
  // A host containing a colon that parses as an IPv6 address is bracketed. "[::1]" is already
  // bracketed and is left as it is, a port of -1 is joined unchecked, and "a:b:c" is not an
  // address, so it is joined as given.
  for (const auto& c : cases) EXPECT_EQ(tempera::TemperaClient(c.host, c.port).target(), c.target);
  // The default constructor targets localhost on port 7859.
  EXPECT_EQ(tempera::TemperaClient().target(), "localhost:7859");
  EXPECT_EQ(tempera::default_trust_file().filename(), "ca_chain.pem");
}

}  // namespace client_connection_test
