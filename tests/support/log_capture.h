#pragma once

// Collects what the program reports through platform::log while it lives, in
// place of standard error, and puts the previous sink back at the end.
#include <string>
#include <utility>
#include <vector>

#include "log.h"

namespace testlog {

class LogCapture {
 public:
  LogCapture() : previous_(platform::setLogSink({&LogCapture::write, this})) {}
  ~LogCapture() { platform::setLogSink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::pair<platform::LogLevel, std::string>>& messages() const {
    return messages_;
  }

  // Every message, one a line.
  std::string text() const {
    std::string all;
    for (const auto& m : messages_) all += m.second + "\n";
    return all;
  }

 private:
  static void write(void* context, platform::LogLevel level, const char* message) {
    static_cast<LogCapture*>(context)->messages_.emplace_back(level, message);
  }

  platform::LogSink previous_;
  std::vector<std::pair<platform::LogLevel, std::string>> messages_;
};

}  // namespace testlog
