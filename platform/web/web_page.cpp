#include "web_page.h"

#include <emscripten.h>

EM_JS(int, webQuery, (const char* name, char* out, int size), {
  const value = new URLSearchParams(location.search).get(UTF8ToString(name));
  if (value === null) return 0;
  stringToUTF8(lengthBytesUTF8(value) < size ? value : "", out, size);
  return 1;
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

bool queryParameter(const char* name, char* out, int size) {
  return webQuery(name, out, size) != 0;
}

void say(int level, const char* message) { webSay(level, message); }

void announce(const char* title) { webAnnounce(title); }

void waitForGpu() { webWaitForGpu(); }

double nowMs() { return emscripten_get_now(); }

}  // namespace web
