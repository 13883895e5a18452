#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace platform {
namespace {

void writeToStandardError(void*, LogLevel, const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
}

// Function and context are one value: a report never pairs one sink's
// function with another's context.
std::mutex sinkLock;
LogSink sink;

LogSink currentSink() {
  const std::lock_guard<std::mutex> hold(sinkLock);
  return sink;
}

}  // namespace

LogSink setLogSink(LogSink replacement) {
  const std::lock_guard<std::mutex> hold(sinkLock);
  const LogSink previous = sink;
  sink = replacement;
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
  const LogSink current = currentSink();
  if (current.write)
    current.write(current.context, level, message);
  else
    writeToStandardError(nullptr, level, message);
}

}  // namespace platform
