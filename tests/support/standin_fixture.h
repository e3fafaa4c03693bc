// An in-process stand-in server over TLS on 127.0.0.1 (or another loopback
// address) whose answers a test scripts and whose received requests it
// inspects.
#pragma once

#include <memory>

#include "standin_server.h"
#include "support/certificates.h"

namespace testing_support {

struct RunningStandin {
  explicit RunningStandin(const KeyPair& identity = test_pki().localhost, standin::Script script = {},
                          const std::string& address = "127.0.0.1")
      : service(std::move(script)), server(service, identity.cert_pem, identity.key_pem, 0, address) {}

  int port() const { return server.port(); }

  standin::StandinService service;
  standin::StandinServer server;
};

}  // namespace testing_support
