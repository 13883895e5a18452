#pragma once

// One way for every layer (gpu/, render/, platform/) to report what went
// wrong or what the user should know. Messages go to standard error unless a
// program or a test installs a sink of its own (the studio shows them in a
// panel; tests collect them instead of capturing stderr).
namespace platform {

enum class LogLevel { Info, Warning, Error };

// Called with one complete message (no trailing newline) per report; context
// is handed back untouched. Called from the thread that reports.
struct LogSink {
  void (*write)(void* context, LogLevel level, const char* message) = nullptr;
  void* context = nullptr;
};

// Installs sink (a default-constructed one restores standard error) and
// returns the one it replaces, so that a test can put it back. Safe from any
// thread; a report under way on another thread may still reach the old sink.
LogSink setLogSink(LogSink sink);

// printf-style, any length.
void log(LogLevel level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace platform
