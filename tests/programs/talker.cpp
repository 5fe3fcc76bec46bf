// A small TCP and UDP client and echo server for the attribution tests. The
// tests run copies of it under names of their own, so the process that
// talks is recognisable in the programs list.
//   talker serve PORT                 TCP and UDP echo on PORT until killed
//   talker tcp HOST PORT BYTES [HOLD_MS]
//                                     one connection: send, wait HOLD_MS, read
//                                     the echo, close
//   talker udp HOST PORT BYTES [HOLD_MS]
//                                     one datagram, HOLD_MS, its echo; unconnected
//   talker burst HOST PORT RATE SECONDS BYTES HOLD_MS
//                                     RATE connections a second, as tcp does
// A client prints "pid N" first, tcp and udp then "elapsed_us N" (from the
// socket's opening to its closing), and ends with status 0 once all went well.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

sockaddr_in addressOf(const char *host, const char *port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(std::atoi(port)));
  if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
    std::fprintf(stderr, "bad address %s\n", host);
    std::exit(2);
  }
  return address;
}

bool sendAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0)
      return false;
    data += sent;
    size -= size_t(sent);
  }
  return true;
}

bool tcpExchange(const sockaddr_in &server, size_t bytes, int holdMs) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) != 0)
    return false;
  const std::vector<char> data(bytes, 'x');
  bool ok = sendAll(fd, data.data(), data.size());
  // Held while established: once both sides closed, the socket leaves the
  // kernel's tables even though its descriptor is still open.
  std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  shutdown(fd, SHUT_WR);
  size_t echoed = 0;
  char buffer[4096];
  for (ssize_t got; ok && (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
    echoed += size_t(got);
  close(fd);
  return ok && echoed == bytes;
}

bool udpExchange(const sockaddr_in &server, size_t bytes, int holdMs) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const std::vector<char> data(bytes, 'u');
  if (fd < 0 || sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr *>(&server),
                       sizeof server) != ssize_t(bytes))
    return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  pollfd wait{fd, POLLIN, 0};
  char buffer[65536];
  const bool ok = poll(&wait, 1, 5000) == 1 && recv(fd, buffer, sizeof buffer, 0) == ssize_t(bytes);
  close(fd);
  return ok;
}

void serveTcpConnection(int fd) {
  char buffer[4096];
  for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
    if (!sendAll(fd, buffer, size_t(got)))
      break;
  close(fd);
}

int serve(const char *port) {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(uint16_t(std::atoi(port)));
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int datagrams = socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0 ||
      listen(listener, 128) != 0 ||
      bind(datagrams, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
    std::perror("serve");
    return 1;
  }
  std::puts("serving");
  std::fflush(stdout);
  std::thread([datagrams] {
    char buffer[65536];
    for (;;) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got = recvfrom(datagrams, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr *>(&from), &length);
      if (got > 0)
        sendto(datagrams, buffer, size_t(got), 0, reinterpret_cast<sockaddr *>(&from), length);
    }
  }).detach();
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd >= 0)
      std::thread(serveTcpConnection, fd).detach();
  }
}

} // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 3)
    return serve(argv[2]);
  std::printf("pid %d\n", int(getpid()));
  std::fflush(stdout);
  if ((mode == "tcp" || mode == "udp") && (argc == 5 || argc == 6)) {
    const sockaddr_in server = addressOf(argv[2], argv[3]);
    const size_t bytes = size_t(std::atol(argv[4]));
    const int holdMs = argc == 6 ? std::atoi(argv[5]) : 0;
    const auto start = std::chrono::steady_clock::now();
    const bool ok =
        mode == "tcp" ? tcpExchange(server, bytes, holdMs) : udpExchange(server, bytes, holdMs);
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("elapsed_us %lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    return ok ? 0 : 1;
  }
  if (mode == "burst" && argc == 8) {
    const sockaddr_in server = addressOf(argv[2], argv[3]);
    const int rate = std::atoi(argv[4]);
    const int seconds = std::atoi(argv[5]);
    const size_t bytes = size_t(std::atol(argv[6]));
    const int holdMs = std::atoi(argv[7]);
    const auto start = std::chrono::steady_clock::now();
    int failures = 0;
    for (int i = 0; i < rate * seconds; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1000000 / rate));
      failures += !tcpExchange(server, bytes, holdMs);
    }
    std::printf("failures %d\n", failures);
    return failures == 0 ? 0 : 1;
  }
  std::fputs("usage: talker serve PORT | tcp|udp HOST PORT BYTES [HOLD_MS] | "
             "burst HOST PORT RATE SECONDS BYTES HOLD_MS\n",
             stderr);
  return 2;
}
