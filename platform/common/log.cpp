#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace platform {
namespace {

void writeToStandardError(void*, LogLevel, const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
}

std::atomic<void (*)(void*, LogLevel, const char*)> sinkWrite{nullptr};
std::atomic<void*> sinkContext{nullptr};

}  // namespace

LogSink setLogSink(LogSink sink) {
  LogSink previous{sinkWrite.load(), sinkContext.load()};
  sinkContext.store(sink.context);
  sinkWrite.store(sink.write);
  return previous;
}

void log(LogLevel level, const char* format, ...) {
  char message[4096];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  auto* write = sinkWrite.load();
  if (write)
    write(sinkContext.load(), level, message);
  else
    writeToStandardError(nullptr, level, message);
}

}  // namespace platform
