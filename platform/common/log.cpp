#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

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
  // Sized to the message: a driver's info log can run to many kilobytes.
  va_list arguments, again;
  va_start(arguments, format);
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  const char* message = text.c_str();
  auto* write = sinkWrite.load();
  if (write)
    write(sinkContext.load(), level, message);
  else
    writeToStandardError(nullptr, level, message);
}

}  // namespace platform
