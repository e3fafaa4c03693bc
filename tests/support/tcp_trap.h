// A TCP listener on 127.0.0.1 that only counts the connections made to it.
#pragma once

namespace testing_support {

class TcpTrap {
 public:
  TcpTrap();
  ~TcpTrap();
  TcpTrap(const TcpTrap&) = delete;
  TcpTrap& operator=(const TcpTrap&) = delete;

  int port() const { return port_; }
  // Accepts what is pending and returns the total so far.
  int connections();

 private:
  int fd_ = -1;
  int port_ = 0;
  int count_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int unused_port();

}  // namespace testing_support
