/*
 * Answers every platform function from the one Script held by script() and logs each call through
 * recgl::record with empty arguments and any text, so platform and GL calls share one ordered
 * list; quitRequested alone is not logged. Queued answers come in two kinds: ticks and positions
 * go through next(), which keeps its last value, while events and escapes are popped until empty
 * and then answer false. recplat::reset() gives a test a fresh script and recording; without it,
 * queues and the reading count carry over.
 */
#include "recording_platform.h"

#include <string>

namespace recplat {

Script& script() {
  static Script s;
  return s;
}

void reset() {
  script() = Script{};
  recgl::reset();
}

}  // namespace recplat

namespace platform {
namespace {

void log(const char* name, std::string text = {}) { recgl::record(name, {}, std::move(text)); }

template <typename T>
T next(std::deque<T>& queue, T whenEmpty) {
  if (queue.empty()) return whenEmpty;
  T value = queue.front();
  if (queue.size() > 1) queue.pop_front();
  return value;
}

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

DialogResult runSetupDialog(const char* const* items, int itemCount, DialogAnswer& answer) {
  std::string text;
  for (int i = 0; i < itemCount; ++i) text += std::string(i ? " [" : "[") + items[i] + "]";
  log("runSetupDialog", text);
  recplat::Script& s = recplat::script();
  // The answer is written only on Ok, so any other result leaves the caller's answer as it was.
  if (s.dialogResult == DialogResult::Ok) answer = s.answer;
  return s.dialogResult;
}

Size screenSize() {
  log("screenSize");
  return recplat::script().screen;
}

bool changeDisplayMode(int width, int height) {
  log("changeDisplayMode", sizeText(width, height));
  return false;
}

bool createWindow(const char* title, int width, int height, bool fullscreen, const char** error) {
  log("createWindow", std::string(title) + " " + sizeText(width, height) +
                          (fullscreen ? " fullscreen" : " windowed"));
  const bool ok = recplat::script().windowOk;
  if (!ok && error) *error = "no display available";
  return ok;
}

void hideCursor() { log("hideCursor"); }

bool createGlContext(const char** error) {
  log("createGlContext");
  const bool ok = recplat::script().contextOk;
  if (!ok && error) *error = "no OpenGL 4.2 compatibility context";
  return ok;
}

Size clientSize() {
  log("clientSize");
  return recplat::script().client;
}

void swapBuffers() { log("swapBuffers"); }

bool pollEvent() {
  log("pollEvent");
  std::deque<int>& events = recplat::script().events;
  if (events.empty()) return false;
  const int event = events.front();
  events.pop_front();
  return event == 1;
}

bool quitRequested() {
  recplat::Script& s = recplat::script();
  // The count is compared before it goes up: with quitFromReading 2, the first two readings answer
  // false (unless quit is set) and every reading from the third on answers true.
  const bool fromNow = s.quitFromReading >= 0 && s.quitReadings >= s.quitFromReading;
  ++s.quitReadings;
  return s.quit || fromNow;
}

uint32_t ticks() {
  log("ticks");
  return next<uint32_t>(recplat::script().ticks, 0);
}

bool escapePressed() {
  log("escapePressed");
  std::deque<bool>& escapes = recplat::script().escapes;
  if (escapes.empty()) return false;
  const bool pressed = escapes.front();
  escapes.pop_front();
  return pressed;
}

void showFatalError(const char* message) { log("showFatalError", message); }

void shutdown() { log("shutdown"); }

bool musicOpen(const char* path, const char** error) {
  log("musicOpen", path);
  const recplat::Script& s = recplat::script();
  if (!s.musicOk && error) *error = s.musicError;
  return s.musicOk;
}

void musicPlay(const char** warning) {
  log("musicPlay");
  if (warning) *warning = recplat::script().playWarning;
}

double musicPosition() {
  log("musicPosition");
  return next<double>(recplat::script().positions, 0.0);
}

}  // namespace platform
