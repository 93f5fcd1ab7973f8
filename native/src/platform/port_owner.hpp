// Who listens on a loopback TCP port, from Linux's /proc: whether the listening sockets belong to
// a process group that the program started.
//
// A port chosen by binding a socket and closing it again is free only for that moment: another
// local process may take it before the child that was meant to. Whoever answers on the port then
// receives what is sent there, so a child is trusted only when the sockets listening on its port
// are held by its own processes.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace moravel {

enum class PortHolder {
  Nobody,  // nothing listens on the port
  Group,   // every listening socket on it belongs to a process of the group
  Other,   // some listening socket belongs to another process (or to one we may not look into)
};

// The holder of the TCP port (IPv4 and IPv6, any local address) with respect to process group
// `pgid`.
PortHolder tcp_port_holder(std::uint16_t port, pid_t pgid);

}  // namespace moravel
