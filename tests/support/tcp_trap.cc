/*
 * Listens on a kernel-chosen loopback port and counts connections by accepting and closing them,
 * while unused_port binds the same way but releases its port at once.
 */
#include "support/tcp_trap.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {
namespace {

int bind_loopback(int& port) {
  // Non-blocking, so accept in connections() returns -1 once nothing is pending instead of waiting
  // for the next client.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  // Port 0 in the zeroed address lets the kernel pick one, which getsockname then reads back.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

TcpTrap::TcpTrap() {
  fd_ = bind_loopback(port_);
  listen(fd_, 64);
}

TcpTrap::~TcpTrap() { close(fd_); }

int TcpTrap::connections() {
  for (int client; (client = accept(fd_, nullptr, nullptr)) >= 0;) {
    ++count_;
    close(client);
  }
  return count_;
}

int unused_port() {
  int port = 0;
  close(bind_loopback(port));
  return port;
}

}  // namespace testing_support
