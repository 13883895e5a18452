#include "display_probe.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::desktop {
namespace {

struct Target {
  bool probe = false;
  bool local = false;  // a Unix socket on this machine
  std::string host;
  int number = 0;
};

// [protocol/][host]:number[.screen]
Target parse(const std::string& display) {
  Target target;
  std::string name = display;
  std::string protocol;
  const size_t slash = name.find('/');
  if (slash != std::string::npos) {
    if (slash == 0) return target;  // a socket path, as on macOS
    protocol = name.substr(0, slash);
    name = name.substr(slash + 1);
  }
  const size_t colon = name.rfind(':');
  if (colon == std::string::npos) return target;
  if (colon > 0 && name[colon - 1] == ':') return target;  // DECnet
  std::string host = name.substr(0, colon);
  const std::string rest = name.substr(colon + 1);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || digits > 5 || (digits < rest.size() && rest[digits] != '.')) return target;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  target.number = std::stoi(rest.substr(0, digits));
  target.local = host.empty() || host == "unix" || protocol == "unix" || protocol == "local";
  target.host = host;
  target.probe = true;
  return target;
}

int connectLocal(int number) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  // The abstract name first, as the X libraries do on Linux.
  for (const bool abstract : {true, false}) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
    close(fd);
  }
  return -1;
}

int connectRemote(const std::string& host, int number) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0)
    return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

// Connects and waits for the first byte of the server's reply to a
// connection request (success, failure or "authenticate": any answer).
// Blocking throughout; the caller bounds the wait.
// Returns the connection, still open, or -1.
int greet(const Target& target) {
  const int fd = target.local ? connectLocal(target.number) : connectRemote(target.host, target.number);
  if (fd < 0) return -1;  // refused or unknown: Xlib fails as quickly
  // Byte order 'l' (least significant first), protocol 11.0, no
  // authorisation, padding.
  const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (send(fd, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request)) {
    unsigned char answer = 0;
    while (recv(fd, &answer, 1, 0) < 0 && errno == EINTR) {
    }
  }
  return fd;
}

}  // namespace

bool displayAnswers(const std::string& display, double seconds, bool (*giveUp)(),
                    ProbeConnection& connection) {
  const Target target = parse(display);
  if (!target.probe) return true;
  struct State {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;  // nobody takes the connection: the thread closes it
    int fd = -1;
  };
  auto state = std::make_shared<State>();
  // Left running when the server stays silent: it owns all it touches.
  std::thread([state, target] {
    const int fd = greet(target);
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->abandoned) {
      if (fd >= 0) close(fd);
    } else {
      state->fd = fd;
    }
    state->done = true;
    state->finished.notify_all();
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::unique_lock<std::mutex> guard(state->lock);
  bool answered = false;
  while (!state->done && std::chrono::steady_clock::now() < deadline) {
    if (giveUp && giveUp()) {
      answered = true;
      break;
    }
    state->finished.wait_for(guard, std::chrono::milliseconds(50));
  }
  if (state->done) {
    connection.reset(state->fd);
    return true;
  }
  state->abandoned = true;
  return answered;
}

ProbeConnection::~ProbeConnection() { reset(-1); }

void ProbeConnection::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

}  // namespace platform::desktop
