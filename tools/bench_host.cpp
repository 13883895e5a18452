// build/bench_host: the host-side cost of a frame (render::drawFrame) with
// every OpenGL call going nowhere. Entry points come from a small name table of no-ops; the
// OpenGL 1.1 calls reach libOpenGL with no current context, where the
// dispatcher drops them. Prints one line of figures for build/bench.
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "content_tables.h"
#include "runtime.h"
#include "platform.h"

namespace {

// Call tallies from the no-op GL entry points. counts is global so the stubs, which get no context
// pointer, can reach it, and it keeps growing over every frame drawn.
struct Counts {
  long lookups = 0;
  long locations = 0;
  long programs = 0;
  long unknown = 0;
};
Counts counts;

void APIENTRY useProgram(GLuint) { ++counts.programs; }
void APIENTRY bindFramebuffer(GLenum, GLuint) {}
void APIENTRY drawBuffers(GLsizei, const GLenum*) {}
// Counts every lookup and answers -1, the location GL uses for a uniform it does not have.
GLint APIENTRY getUniformLocation(GLuint, const GLchar*) {
  ++counts.locations;
  return -1;
}
void APIENTRY uniform1f(GLint, GLfloat) {}
void APIENTRY uniform2f(GLint, GLfloat, GLfloat) {}
void APIENTRY uniform1i(GLint, GLint) {}
void APIENTRY uniformNfv(GLint, GLsizei, const GLfloat*) {}
void APIENTRY uniformMatrix4fv(GLint, GLsizei, GLboolean, const GLfloat*) {}
void APIENTRY activeTexture(GLenum) {}
// Handed out for any name missing from kEntries; it counts calls made through such pointers, not
// the lookups themselves.
void APIENTRY unknownEntry() { ++counts.unknown; }

struct Entry {
  const char* name;
  platform::GlProc proc;
};

// Casts any stub to the GlProc type so kEntries can hold stubs of different signatures in one
// array.
template <typename Fn>
platform::GlProc proc(Fn fn) {
  return reinterpret_cast<platform::GlProc>(fn);
}

const Entry kEntries[] = {
    {"glUseProgram", proc(useProgram)},
    {"glBindFramebuffer", proc(bindFramebuffer)},
    {"glDrawBuffers", proc(drawBuffers)},
    {"glGetUniformLocation", proc(getUniformLocation)},
    {"glUniform1f", proc(uniform1f)},
    {"glUniform2f", proc(uniform2f)},
    {"glUniform1i", proc(uniform1i)},
    {"glUniform1fv", proc(uniformNfv)},
    {"glUniform2fv", proc(uniformNfv)},
    {"glUniform3fv", proc(uniformNfv)},
    {"glUniform4fv", proc(uniformNfv)},
    {"glUniformMatrix4fv", proc(uniformMatrix4fv)},
    {"glActiveTexture", proc(activeTexture)},
};

}  // namespace

namespace platform {

// Linear strcmp search over the table; every lookup is counted, whether or not the name is found.
GlProc glProcAddress(const char* name) {
  ++counts.lookups;
  for (const Entry& e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.proc;
  return proc(unknownEntry);
}

}  // namespace platform

int main(int argc, char** argv) {
  // Frame size comes from the arguments, 640x360 when absent; atoi yields 0 for text that is not a
  // number.
  int width = argc > 1 ? std::atoi(argv[1]) : 640;
  int height = argc > 2 ? std::atoi(argv[2]) : 360;
  const content::ContentTables& tables = content::shippedContent();

  // A few times in every shot, as the frame bench uses.
  std::vector<float> times;
  for (int s = 0; s < tables.shotCount; ++s)
    for (float t : content::sampleTimes(tables, s)) times.push_back(t);

  // One counted frame for the per-frame figures.
  render::drawFrame({.seconds = times[0], .beats = times[0], .clientWidth = width,
                     .clientHeight = height});
  // Snapshot taken after exactly one drawFrame, so the printed lookups, locations, passes and
  // unknown entries are per frame; the timed frames keep adding to counts but are not reported.
  Counts perFrame = counts;

  using Clock = std::chrono::steady_clock;
  constexpr int kRounds = 200;
  std::vector<double> micros;
  micros.reserve(kRounds * times.size());
  for (int r = 0; r < kRounds; ++r)
    for (float t : times) {
      Clock::time_point start = Clock::now();
      render::drawFrame({.seconds = t, .beats = t, .clientWidth = width, .clientHeight = height});
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  // Sorted so the median is element size/2 and p90 is element size*9/10: with 10 sample times,
  // 2000 figures give indices 1000 and 1800.
  std::sort(micros.begin(), micros.end());
  double sum = 0;
  for (double m : micros) sum += m;
  // passes reports the glUseProgram calls of the snapshot frame.
  std::printf("host_median_us=%.2f host_mean_us=%.2f host_p90_us=%.2f lookups=%ld locations=%ld "
              "passes=%ld unknown_entries=%ld\n",
              micros[micros.size() / 2], sum / static_cast<double>(micros.size()),
              micros[micros.size() * 9 / 10], perFrame.lookups, perFrame.locations,
              perFrame.programs, perFrame.unknown);
  return 0;
}
