/*
 * Gives the page's helpers to the programs linked into it through small JavaScript functions:
 * query parameters are read from the address, lines go to the browser's console, the title is set
 * and logged, and a one-pixel read waits for the GPU.
 */
#include "web_page.h"

#include <emscripten.h>

// The byte length of the query parameter name in UTF-8; -1 when absent.
EM_JS(int, webQueryLength, (const char* name), {
  const value = new URLSearchParams(location.search).get(UTF8ToString(name));
  return value === null ? -1 : lengthBytesUTF8(value);
});

// Writes at most size bytes, the terminating zero included; an absent parameter is copied as empty
// text.
EM_JS(void, webQueryCopy, (const char* name, char* out, int size), {
  const value = new URLSearchParams(location.search).get(UTF8ToString(name)) || "";
  stringToUTF8(value, out, size);
});

EM_JS(void, webSay, (int level, const char* message), {
  const text = UTF8ToString(message);
  if (level >= 2) console.error(text);
  else if (level === 1) console.warn(text);
  else console.log(text);
});

EM_JS(void, webAnnounce, (const char* title), {
  const text = UTF8ToString(title);
  document.title = text;
  console.log(text);
});

// A one-pixel read waits until the GPU has finished what was drawn.
EM_JS(void, webWaitForGpu, (), {
  const gl = document.getElementById("canvas").getContext("webgl2");
  if (!gl) return;
  const pixel = new Uint8Array(4);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
});

namespace web {

bool queryParameter(const char* name, std::string& value) {
  const int length = webQueryLength(name);
  if (length < 0) return false;
  // The length comes first, so a value of any length is copied whole: "12.5" gives 4, a buffer of
  // 5 for the zero, and the resize then drops it.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  webQueryCopy(name, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  value = text;
  return true;
}

void say(int level, const char* message) { webSay(level, message); }

void announce(const char* title) { webAnnounce(title); }

void waitForGpu() { webWaitForGpu(); }

double nowMs() { return emscripten_get_now(); }

}  // namespace web
