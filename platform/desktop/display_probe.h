#pragma once

#include <string>

namespace platform::desktop {

// Xlib waits with no time limit for an X server that takes the connection
// but never answers (a stopped server, an address that drops every packet).
// This asks the server named by display (in DISPLAY's form) for its greeting
// on a connection of its own: true when it answers, or refuses, within
// seconds; false when it stays silent that long. Names it cannot probe count
// as answering, and are left to Xlib. The wait ends early, as answering,
// once giveUp() holds (a quit request); it is asked every 50 ms.
//
// The probe's connection is handed back open in connection: closing it before
// the toolkit has connected would leave a server with no other client free to
// reset itself, and a server resetting drops the connection that arrives
// meanwhile. Keep it until the toolkit is connected.
class ProbeConnection {
 public:
  ProbeConnection() = default;
  ~ProbeConnection();
  ProbeConnection(const ProbeConnection&) = delete;
  ProbeConnection& operator=(const ProbeConnection&) = delete;
  // Closes the connection held, if any, and holds fd (-1: none).
  void reset(int fd);

 private:
  int fd_ = -1;
};

bool displayAnswers(const std::string& display, double seconds, bool (*giveUp)(),
                    ProbeConnection& connection);

}  // namespace platform::desktop
