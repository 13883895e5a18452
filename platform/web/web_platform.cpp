// The browser backend: a canvas with a WebGL2 context, the page's start
// screen in place of the setup dialog, and Web Audio for the music. The
// player's start-up sequence and loop run unchanged: every presented frame
// hands control back to the browser until its next animation frame
// (Asyncify), so neither loading nor playback blocks the page.
#include <GLES3/gl3.h>
#include <emscripten.h>
#include <emscripten/html5.h>
#include <emscripten/html5_webgl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "log.h"
#include "message_slot.h"
#include "music_clock.h"
#include "platform.h"

// ---- The page ----------------------------------------------------------------

// Shows the start screen with the given choices (one per line) and waits for
// OK, the click that lets the page start sound and go fullscreen. Returns
// the chosen index; Module.webWindowed holds the tick box.
EM_ASYNC_JS(int, webAskSetup, (const char* items), {
  const screen = document.getElementById("start");
  const list = document.getElementById("resolution");
  list.innerHTML = "";
  UTF8ToString(items).split("\n").forEach(function(text) {
    const option = document.createElement("option");
    option.textContent = text;
    list.appendChild(option);
  });
  list.selectedIndex = 0;
  document.getElementById("status").hidden = true;
  screen.hidden = false;
  const ok = document.getElementById("ok");
  ok.disabled = false;
  ok.focus();
  // The sound starts later, once the demo is loaded, but browsers let a page
  // start sound in answer to a click: the context is resumed during the
  // click itself.
  await new Promise(function(resolve) {
    ok.onclick = function() {
      if (Module.webMusic && Module.webMusic.context.state !== "running")
        Module.webMusic.context.resume().catch(function() {});
      resolve();
    };
  });
  ok.onclick = null;
  screen.hidden = true;
  // An Escape pressed while the start screen showed (or after the last run
  // ended by itself) belongs to no run: the new one starts without it.
  Module.webEscape = false;
  Module.webWindowed = document.getElementById("windowed").checked;
  return list.selectedIndex;
});

EM_JS(int, webWindowedChecked, (), { return Module.webWindowed ? 1 : 0; });

// The page's size in device pixels: on a high-density screen "native"
// draws at the screen's own resolution.
EM_JS(int, webPageWidth, (), {
  return Math.round(window.innerWidth * (window.devicePixelRatio || 1));
});
EM_JS(int, webPageHeight, (), {
  return Math.round(window.innerHeight * (window.devicePixelRatio || 1));
});

// Sizes the canvas (a drawing buffer of width x height device pixels), shows
// it, and in fullscreen asks the browser for it; a refusal leaves the canvas
// in the page. A canvas larger than the page is scaled down to fit, keeping
// its aspect, with black bars beside it, as often as the page changes size.
EM_JS(void, webShowCanvas, (const char* title, int width, int height, int fullscreen), {
  document.title = UTF8ToString(title);
  const canvas = document.getElementById("canvas");
  canvas.width = width;
  canvas.height = height;
  const fit = function() {
    const ratio = window.devicePixelRatio || 1;
    const wide = width / ratio;
    const high = height / ratio;
    const scale = Math.min(1, window.innerWidth / wide, window.innerHeight / high);
    canvas.style.width = wide * scale + "px";
    canvas.style.height = high * scale + "px";
    canvas.style.left = scale < 1 ? (window.innerWidth - wide * scale) / 2 + "px" : "0px";
    canvas.style.top = scale < 1 ? (window.innerHeight - high * scale) / 2 + "px" : "0px";
  };
  fit();
  if (Module.webFit) window.removeEventListener("resize", Module.webFit);
  Module.webFit = fit;
  window.addEventListener("resize", fit);
  canvas.hidden = false;
  Module.webWasFullscreen = false;
  if (fullscreen && canvas.requestFullscreen) {
    canvas.requestFullscreen().then(function() { Module.webWasFullscreen = true; },
                                    function() {});
  }
});

EM_JS(int, webPreserveDrawing, (), { return Module.webPreserveDrawing ? 1 : 0; });

// Resolves at the browser's next animation frame: what was drawn is shown.
// Module.webFramesShown counts the frames handed over (for automation).
EM_ASYNC_JS(void, webNextFrame, (), {
  Module.webFramesShown = (Module.webFramesShown || 0) + 1;
  await new Promise(function(resolve) { requestAnimationFrame(resolve); });
});

// The last music position the player read, for automation to follow.
EM_JS(void, webNoteClock, (double seconds), { Module.webClock = seconds; });

EM_JS(int, webTakeEscape, (), {
  const pressed = Module.webEscape ? 1 : 0;
  Module.webEscape = false;
  return pressed;
});

EM_JS(void, webShowError, (const char* message), {
  const text = UTF8ToString(message);
  document.getElementById("message").textContent = text;
  document.getElementById("message").hidden = false;
  document.getElementById("start").hidden = true;
  document.getElementById("canvas").hidden = true;
  document.title = text;
});

// Leaves fullscreen, lets the context go and puts a fresh canvas in place of
// the old one, so that a new start gets a new context.
EM_JS(void, webCloseCanvas, (), {
  if (document.fullscreenElement && document.exitFullscreen) document.exitFullscreen();
  Module.webWasFullscreen = false;
  if (Module.webFit) window.removeEventListener("resize", Module.webFit);
  Module.webFit = null;
  const old = document.getElementById("canvas");
  const gl = old.getContext("webgl2");
  const lose = gl && gl.getExtension("WEBGL_lose_context");
  if (lose) lose.loseContext();
  const fresh = document.createElement("canvas");
  fresh.id = "canvas";
  fresh.hidden = true;
  fresh.tabIndex = -1;
  old.replaceWith(fresh);
  Module.canvas = fresh;
});

// ---- Music -------------------------------------------------------------------

// Fetches and decodes the music once. 0: ready; 1: not found; 2: not
// decodable; 3: no Web Audio in this browser (the music then runs silently).
EM_ASYNC_JS(int, webLoadMusic, (const char* path), {
  if (Module.webMusic) return 0;
  const Context = window.AudioContext || window.webkitAudioContext;
  if (!Context) return 3;
  let response;
  try {
    response = await fetch(UTF8ToString(path));
  } catch (e) {
    return 1;
  }
  if (!response.ok) return 1;
  // The page says what it waits for: the download, with its progress, and
  // then the decoding, which takes seconds of its own.
  const status = document.getElementById("status");
  const show = function(text) {
    status.textContent = text;
    status.hidden = false;
  };
  const megabytes = function(count) { return (count / 1048576).toFixed(1); };
  const total = Number(response.headers.get("Content-Length")) || 0;
  show("Fetching the music\u2026");
  let bytes;
  try {
    if (response.body && response.body.getReader) {
      const reader = response.body.getReader();
      const parts = [];
      let got = 0;
      for (;;) {
        const chunk = await reader.read();
        if (chunk.done) break;
        parts.push(chunk.value);
        got += chunk.value.length;
        show("Fetching the music: " + megabytes(got) +
             (total ? " of " + megabytes(total) : "") + " MB");
      }
      const whole = new Uint8Array(got);
      let at = 0;
      parts.forEach(function(part) {
        whole.set(part, at);
        at += part.length;
      });
      bytes = whole.buffer;
    } else {
      bytes = await response.arrayBuffer();
    }
  } catch (e) {
    return 1;
  }
  show("Decoding the music\u2026");
  const context = new Context();
  try {
    // Newer browsers also return a promise, which rejects as well as the
    // callback is called: it is caught here, so the failure is said once,
    // in the sentence on the page, and not again as an uncaught rejection.
    const buffer = await new Promise(function(resolve, reject) {
      const decoding = context.decodeAudioData(bytes, resolve, reject);
      if (decoding && decoding.catch) decoding.catch(reject);
    });
    if (!buffer || buffer.length === 0) return 2;
    Module.webMusic = {context: context, buffer: buffer, source: null, start: 0};
    return 0;
  } catch (e) {
    context.close();
    return 2;
  }
});

EM_JS(double, webMusicSeconds, (), {
  return Module.webMusic ? Module.webMusic.buffer.duration : 0;
});

// Starts the music from the beginning. 1 when it is heard; 0 when the
// context does not run (no sound device, or no click allowed it yet).
EM_ASYNC_JS(int, webPlayMusic, (), {
  const music = Module.webMusic;
  if (!music) return 0;
  const context = music.context;
  if (context.state !== "running") {
    await Promise.race([context.resume(), new Promise(function(r) { setTimeout(r, 2000); })]);
  }
  if (context.state !== "running") return 0;
  const source = context.createBufferSource();
  source.buffer = music.buffer;
  source.connect(context.destination);
  music.start = context.currentTime;
  source.start(music.start);
  music.source = source;
  music.changed = -1;
  return 1;
});

// Seconds of music heard: the context's clock since the start, less what the
// output still holds. Between the clock's steps (it moves a buffer at a
// time) the page"s own clock fills in; if the audio clock stops, the page"s
// clock carries the music on.
EM_JS(double, webHeardSeconds, (), {
  const music = Module.webMusic;
  const wall = performance.now() / 1000;
  const context = music.context;
  const audio = context.currentTime;
  if (audio !== music.changed) {
    music.changed = audio;
    music.changedAt = wall;
  }
  const latency = context.outputLatency || context.baseLatency || 0;
  return music.changed - music.start - latency + (wall - music.changedAt);
});

EM_JS(void, webStopMusic, (), {
  const music = Module.webMusic;
  if (music && music.source) {
    try { music.source.stop(); } catch (e) {}
    music.source.disconnect();
    music.source = null;
  }
});

EM_JS(double, webWallSeconds, (), { return performance.now() / 1000; });

namespace platform {
namespace {

EMSCRIPTEN_WEBGL_CONTEXT_HANDLE glContext = 0;
// The sentence the page shows for the last failure the backend reported;
// the player's own message joins several parts, fit for a terminal.
std::string lastSentence;
bool audible = false;

double heardNow(void*) {
  // Not before the start: the first readings wait out the output's latency.
  return audible ? std::max(0.0, webHeardSeconds()) : webWallSeconds();
}

// Made anew for every start of the music.
std::unique_ptr<MusicClock> musicClock;

double musicLength = kMusicLimitSeconds;
// Readings since the music started: the first and the tenth are logged.
int readingsTaken = 0;

EM_BOOL onKey(int, const EmscriptenKeyboardEvent* event, void*) {
  if (std::string(event->key) == "Escape") {
    EM_ASM({ Module.webEscape = true; });
    return EM_TRUE;
  }
  return EM_FALSE;
}

EM_BOOL onFullscreen(int, const EmscriptenFullscreenChangeEvent* event, void*) {
  // Leaving fullscreen ends the demo as Escape does.
  if (!event->isFullscreen) {
    EM_ASM({
      if (Module.webWasFullscreen) Module.webEscape = true;
      Module.webWasFullscreen = false;
    });
  }
  return EM_FALSE;
}

}  // namespace

void init(const InitConfig&) {
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_TRUE, &onKey);
  emscripten_set_fullscreenchange_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_FALSE,
                                           &onFullscreen);
}

DialogResult runSetupDialog(const char* const* items, int itemCount, DialogAnswer& answer) {
  std::string joined;
  for (int i = 0; i < itemCount; ++i) {
    if (i) joined += "\n";
    joined += items[i];
  }
  answer.selectedIndex = webAskSetup(joined.c_str());
  answer.windowedChecked = webWindowedChecked() != 0;
  return DialogResult::Ok;
}

namespace {

// The largest picture "native" draws: beyond it a very large screen gets a
// picture scaled up by the browser rather than frames it cannot keep up with.
constexpr Size kLargestNativeSize{3840, 2160};

// The page's size in device pixels, scaled down to kLargestNativeSize with
// its aspect kept.
Size pageSize() {
  const double width = webPageWidth(), height = webPageHeight();
  const double scale = std::min({1.0, kLargestNativeSize.width / width,
                                 kLargestNativeSize.height / height});
  return {static_cast<int>(width * scale), static_cast<int>(height * scale)};
}

}  // namespace

Size screenSize() { return pageSize(); }

namespace {
Size fullscreenSize{0, 0};
}  // namespace

bool changeDisplayMode(int width, int height) {
  fullscreenSize = {width, height};
  return true;
}

bool createWindow(const char* title, int width, int height, bool fullscreen, const char** error) {
  if (fullscreen) {
    width = fullscreenSize.width > 0 ? fullscreenSize.width : pageSize().width;
    height = fullscreenSize.height > 0 ? fullscreenSize.height : pageSize().height;
  }
  if (width <= 0 || height <= 0) {
    *error = keepMessage("the page has no room for the picture");
    return false;
  }
  webShowCanvas(title, width, height, fullscreen ? 1 : 0);
  return true;
}

void hideCursor() { EM_ASM({ document.getElementById("canvas").style.cursor = "none"; }); }

bool createGlContext(const char** error) {
  EmscriptenWebGLContextAttributes attributes;
  emscripten_webgl_init_context_attributes(&attributes);
  attributes.majorVersion = 2;
  attributes.minorVersion = 0;
  attributes.alpha = EM_FALSE;
  attributes.depth = EM_FALSE;
  attributes.stencil = EM_FALSE;
  attributes.antialias = EM_FALSE;
  attributes.premultipliedAlpha = EM_FALSE;
  attributes.powerPreference = EM_WEBGL_POWER_PREFERENCE_HIGH_PERFORMANCE;
  // A picture taken by automation is read after the frame was handed over.
  attributes.preserveDrawingBuffer = webPreserveDrawing() ? EM_TRUE : EM_FALSE;
  glContext = emscripten_webgl_create_context("#canvas", &attributes);
  if (glContext <= 0) {
    lastSentence = "This browser cannot show the demo: it has no WebGL2.";
    *error = keepMessage(lastSentence);
    return false;
  }
  emscripten_webgl_make_context_current(glContext);
  // The render targets are float textures that the passes draw into and
  // filter.
  for (const char* needed : {"EXT_color_buffer_float", "OES_texture_float_linear"}) {
    if (!emscripten_webgl_enable_extension(glContext, needed)) {
      lastSentence = std::string("This browser cannot show the demo: its WebGL2 lacks ") + needed + ".";
      *error = keepMessage(lastSentence);
      return false;
    }
  }
  return true;
}

namespace {

struct GlName {
  const char* name;
  GlProc proc;
};

#define GL_NAME(function) {#function, reinterpret_cast<GlProc>(&function)}
// The WebGL2 functions the programs ask for by name. The browser's own
// lookup by name would link every WebGL function into the page (about a
// quarter of its download); a name missing here is null, as one that
// WebGL2 lacks.
const GlName kGlNames[] = {
    GL_NAME(glActiveTexture),       GL_NAME(glBindBuffer),
    GL_NAME(glBindFramebuffer),     GL_NAME(glBufferData),
    GL_NAME(glClearBufferfv),       GL_NAME(glDeleteBuffers),
    GL_NAME(glDeleteFramebuffers),  GL_NAME(glDeleteProgram),
    GL_NAME(glDeleteTextures),      GL_NAME(glDrawBuffers),
    GL_NAME(glFramebufferTexture2D), GL_NAME(glGenBuffers),
    GL_NAME(glGenFramebuffers),     GL_NAME(glGetProgramInfoLog),
    GL_NAME(glGetProgramiv),        GL_NAME(glGetUniformLocation),
    GL_NAME(glUniform1f),           GL_NAME(glUniform1fv),
    GL_NAME(glUniform1i),           GL_NAME(glUniform2f),
    GL_NAME(glUniform2fv),          GL_NAME(glUniform3fv),
    GL_NAME(glUniform4f),           GL_NAME(glUniform4fv),
    GL_NAME(glUniformMatrix4fv),    GL_NAME(glUseProgram),
};
#undef GL_NAME

}  // namespace

// The browser's own entry points; the GL layer answers first where WebGL2
// differs from desktop OpenGL.
GlProc glProcAddress(const char* name) {
  for (const GlName& known : kGlNames)
    if (std::strcmp(known.name, name) == 0) return known.proc;
  return nullptr;
}

Size clientSize() {
  int width = 0, height = 0;
  emscripten_webgl_get_drawing_buffer_size(glContext, &width, &height);
  return {width, height};
}

void swapBuffers() { webNextFrame(); }

bool pollEvent() { return false; }
bool quitRequested() { return false; }
int quitSignal() { return 0; }

uint32_t ticks() { return static_cast<uint32_t>(static_cast<uint64_t>(emscripten_get_now())); }

bool escapePressed() { return webTakeEscape() != 0; }

void showFatalError(const char* message) {
  webShowError(lastSentence.empty() ? message : lastSentence.c_str());
  lastSentence.clear();
}

void shutdown() {
  webStopMusic();
  audible = false;
  if (glContext > 0) {
    emscripten_webgl_destroy_context(glContext);
    glContext = 0;
    webCloseCanvas();
  }
}

bool musicOpen(const char* path, const char** error) {
  switch (webLoadMusic(path)) {
    case 0:
      musicLength = std::min(webMusicSeconds(), kMusicLimitSeconds);
      return true;
    case 3:
      musicLength = kMusicLimitSeconds;
      return true;
    case 1:
      *error = keepMessage("cannot be fetched from beside the page");
      break;
    default:
      *error = keepMessage("is not music this browser can decode");
      break;
  }
  lastSentence = std::string("The music file ") + path + " " + *error + ".";
  return false;
}

void musicPlay(const char** warning) {
  readingsTaken = 0;
  MusicClock::Settings settings;
  settings.endFrames = static_cast<int64_t>(std::floor(musicLength * settings.rate));
  musicClock = std::make_unique<MusicClock>(TimeSource{&heardNow, nullptr}, settings);
  audible = webPlayMusic() != 0;
  *warning = audible ? nullptr : "no sound: the music runs silently on the page's clock";
  musicClock->start(false);
}

double musicPosition() {
  const double seconds = musicClock ? musicClock->position() : 0.0;
  webNoteClock(seconds);
  // The first frame after the start should show the music's beginning: a
  // reading later than a frame's time (the tenth tells it) means the music
  // ran ahead of the picture.
  if (musicClock && readingsTaken < 10) {
    ++readingsTaken;
    if (readingsTaken == 1) log(LogLevel::Info, "music at the first frame: %.6f s", seconds);
    if (readingsTaken == 10) log(LogLevel::Info, "music at frame 10: %.6f s", seconds);
  }
  return seconds;
}

}  // namespace platform
