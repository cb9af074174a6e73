// A stranger for tests of the broker: as another user (given one and run as root), it holds many
// connections to the port open by sending the start of a request one byte at a time, and opens
// a new one at once for every connection the broker closes. It writes READY_FILE once every
// connection has been tried, and on SIGTERM prints what it saw as one line of JSON.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t stopping = 0;

void onTerm(int) { stopping = 1; }

int open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s PORT COUNT INTERVAL_MS READY_FILE [UID]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const size_t count = static_cast<size_t>(std::atol(argv[2]));
  const auto interval = std::chrono::milliseconds(std::atol(argv[3]));
  const std::string ready = argv[4];
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
  if (argc == 6) {
    const uid_t uid = static_cast<uid_t>(std::atol(argv[5]));
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 ||
        ::getuid() != uid) {
      std::perror("slow client: becoming the other user");
      return 1;
    }
  }
  ::signal(SIGTERM, onTerm);
  ::signal(SIGPIPE, SIG_IGN);

  const std::string request =
      "POST /native HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Authorization: Bearer " +
      std::string(64, '0') + "\r\n";
  struct Slot {
    int fd = -1;
    size_t sent = 0;
  };
  std::vector<Slot> slots(count);
  long opened = 0, refused = 0, closedByPeer = 0;
  auto reopen = [&](Slot& s) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = open(port);
    s.sent = 0;
    if (s.fd < 0) {
      ++refused;
      return;
    }
    ++opened;
    // The first byte at once, so the connection counts as a request under way.
    if (::send(s.fd, request.data(), 1, MSG_NOSIGNAL) == 1) s.sent = 1;
  };
  for (Slot& s : slots) reopen(s);
  { std::ofstream(ready) << "ready\n"; }

  auto nextByte = std::chrono::steady_clock::now() + interval;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  std::vector<pollfd> fds(count);
  while (!stopping && std::chrono::steady_clock::now() < end) {
    for (size_t i = 0; i < count; ++i) fds[i] = {slots[i].fd, POLLRDHUP, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        nextByte - std::chrono::steady_clock::now());
    int timeout = static_cast<int>(std::max<long>(0, std::min<long>(left.count(), 100)));
    if (::poll(fds.data(), fds.size(), timeout) > 0) {
      for (size_t i = 0; i < count; ++i) {
        if (slots[i].fd < 0 || (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
        ++closedByPeer;
        reopen(slots[i]);
      }
    }
    for (Slot& s : slots) {
      if (s.fd < 0) reopen(s);
    }
    if (std::chrono::steady_clock::now() >= nextByte) {
      for (Slot& s : slots) {
        if (s.fd < 0 || s.sent >= request.size()) continue;
        if (::send(s.fd, request.data() + s.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++s.sent;
      }
      nextByte += interval;
    }
  }
  std::printf("{\"uid\":%u,\"opened\":%ld,\"refused\":%ld,\"closed_by_broker\":%ld}\n",
              static_cast<unsigned>(::getuid()), opened, refused, closedByPeer);
  return 0;
}
