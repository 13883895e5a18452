// build/march_stats: how many steps the G-buffer's march takes per pixel, how
// many of them a depth pre-pass over square tiles of pixels would spare, and
// what that promises once the rasteriser's lock-step groups and the
// pre-pass's own march are counted. It builds the scene program again with
// its measurement snippets (shaders/measurement/), which no shipped program
// holds: step counters around the marcher and a main of their own, and reads
// the counts back from the G-buffer.
//
//   build/march_stats [--size 640x360] [--tiles 4,8,16] [--times 0.5,12,...]
//                     [--rounds 3] [--cone-scale 1] [--backoff 1] [--probe]
//
// --cone-scale F marches the cone on F times the field (for a field that
// overestimates the distance), --backoff F starts the pixels at F times the
// cone's depth.
// --probe times a loop that only some pixels run long, in patterns of every
// spacing, to find the size of the pixel groups the rasteriser runs together.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "content_tables.h"
#include "frame_size.h"
#include "gl.h"
#include "march_model.h"
#include "measurement_shaders.h"
#include "platform.h"
#include "runtime_gl.h"

namespace {

using Clock = std::chrono::steady_clock;

double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Least process CPU time of rounds runs of step, each waited for.
template <typename Step>
double leastCpuMs(int rounds, Step step) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    glFinish();
    const double start = processCpuMs();
    step();
    glFinish();
    best = std::min(best, processCpuMs() - start);
  }
  return best;
}

struct Options {
  int width = 640, height = 360;
  std::vector<int> tiles{4, 8, 16};
  // The golden frames' times and more through every shot.
  std::vector<float> times{0.5f, 4, 12, 20, 28, 36, 44, 52, 60, 68, 80, 100, 110, 120, 127.9f};
  int rounds = 3;
  bool probe = false;
  // Margins of the cone: its field scale and the share of its depth the
  // pixels start from.
  std::string coneScale = "1.0";
  std::string backoff = "1.0";
};

bool parseList(const std::string& text, std::vector<float>& out) {
  out.clear();
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    const float v = std::strtof(item.c_str(), &end);
    if (item.empty() || *end != '\0' || !std::isfinite(v) || v < 0) return false;
    out.push_back(v);
  }
  return !out.empty();
}

const char* kUsage =
    "usage: march_stats [--size WxH] [--tiles N,N,...] [--times S,S,...] [--rounds N]\n"
    "                   [--cone-scale F] [--backoff F] [--probe]\n";

bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--probe") {
      o.probe = true;
      continue;
    }
    if (i + 1 >= argc) {
      error = "unknown option or missing value: " + a;
      return false;
    }
    const std::string v = argv[++i];
    if (a == "--size") {
      if (capture::parseFrameSize(v, o.width, o.height) != capture::SizeParse::Ok) {
        error = "bad size " + v + " (" + capture::frameSizeLimits() + ")";
        return false;
      }
    } else if (a == "--tiles") {
      std::vector<float> list;
      if (!parseList(v, list)) {
        error = "bad tile list " + v;
        return false;
      }
      o.tiles.clear();
      for (float f : list) {
        if (f != std::floor(f) || f < 2 || f > 64) {
          error = "tile sizes are whole numbers from 2 to 64: " + v;
          return false;
        }
        o.tiles.push_back(static_cast<int>(f));
      }
    } else if (a == "--times") {
      if (!parseList(v, o.times)) {
        error = "bad time list " + v;
        return false;
      }
    } else if (a == "--cone-scale" || a == "--backoff") {
      std::vector<float> one;
      if (!parseList(v, one) || one.size() != 1 || one[0] <= 0 || one[0] > 1) {
        error = a + " takes one number in (0, 1]: " + v;
        return false;
      }
      (a == "--backoff" ? o.backoff : o.coneScale) = std::to_string(one[0]);
    } else if (a == "--rounds") {
      if (!capture::parseWholeNumber(v, o.rounds) || o.rounds < 1) {
        error = "bad round count " + v;
        return false;
      }
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

// The scene program with main in place of its own, defines placed after the
// first snippet (the one carrying the version line), and with counting, the
// step counters around the marcher and the cone march after it. 0 when it
// does not build.
unsigned buildSceneVariant(const std::string& defines, const char* main, bool counting) {
  namespace measurement = shaders::measurement;
  const content::ContentTables& tables = content::shippedContent();
  const content::ProgramDesc& desc = tables.programs[content::program::GBuffer];
  std::vector<const char*> sources;
  for (int i = 0; i < desc.sourceCount; ++i) {
    const int snippet = tables.programSourceList[desc.sourceOffset + i];
    if (snippet == shaders::snippet::GbufferMain) {
      sources.push_back(main);
    } else if (snippet == shaders::snippet::Marcher && counting) {
      sources.insert(sources.end(), {measurement::kMarchCounters, tables.sourceTable[snippet],
                                     measurement::kConeMarch});
    } else {
      sources.push_back(tables.sourceTable[snippet]);
    }
    if (i == 0) sources.push_back(defines.c_str());
  }
  const unsigned built = platform::glEntry<PFNGLCREATESHADERPROGRAMVPROC>(
      "glCreateShaderProgramv")(GL_FRAGMENT_SHADER, static_cast<GLsizei>(sources.size()),
                                sources.data());
  if (built == 0 || !render::reportLinkFailure(built, "march_stats", content::program::GBuffer))
    return 0;
  return built;
}

void deleteProgram(unsigned program) {
  platform::glEntry<PFNGLDELETEPROGRAMPROC>("glDeleteProgram")(program);
}

void drawScene(float t) {
  render::drawFrame({.seconds = t, .beats = t, .lastPass = content::pass::GBuffer});
}

march::Grid channel(const std::vector<float>& rgba, int w, int h, int c) {
  march::Grid g;
  g.width = w;
  g.height = h;
  g.values.resize(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < g.values.size(); ++i) g.values[i] = rgba[i * 4 + static_cast<size_t>(c)];
  return g;
}

struct Shape {
  int w, h;
};
constexpr Shape kGroups[] = {{1, 1}, {2, 2}, {4, 2}, {4, 4}, {8, 8}};
// The group llvmpipe runs in lock-step with 8-wide vectors, as --probe finds.
constexpr size_t kLlvmpipeGroup = 2;

// Fixed cost of one more full-screen pass on llvmpipe, whatever it draws.
constexpr double kPassFixedMs = 0.09;

int runProbe(const Options& o) {
  std::printf("group probe at %dx%d: one pixel in every sx x sy runs 4000 loop iterations, the "
              "others 1; least CPU ms of %d\n",
              o.width, o.height, o.rounds);
  const int spacings[] = {1, 2, 4, 8, 16};
  std::printf("sy\\sx");
  for (int sx : spacings) std::printf(" %8d", sx);
  std::printf("\n");
  double base = 0;
  for (int sy : spacings) {
    std::printf("%5d", sy);
    for (int sx : spacings) {
      char text[1024];
      std::snprintf(text, sizeof text,
                    "#version 410\n"
                    "layout(location = 0) out vec4 colour;\n"
                    "void main() {\n"
                    "    ivec2 p = ivec2(gl_FragCoord.xy);\n"
                    "    int n = (p.x %% %d == 0 && p.y %% %d == 0) ? 4000 : 1;\n"
                    "    float a = gl_FragCoord.x * 0.001;\n"
                    "    for (int i = 0; i < n; i++) a = fract(a * 1.618 + 0.1);\n"
                    "    colour = vec4(a);\n"
                    "}\n",
                    sx, sy);
      const char* sources[] = {text};
      const unsigned program = platform::glEntry<PFNGLCREATESHADERPROGRAMVPROC>(
          "glCreateShaderProgramv")(GL_FRAGMENT_SHADER, 1, sources);
      if (program == 0 || !render::reportLinkFailure(program, "probe", 0)) return 1;
      auto draw = [&] {
        platform::glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, o.width, o.height);
        platform::glEntry<PFNGLUSEPROGRAMPROC>("glUseProgram")(program);
        glRecti(-1, -1, 1, 1);
      };
      draw();  // compiles it
      const double ms = leastCpuMs(o.rounds, draw);
      if (sx == 1 && sy == 1) base = ms;
      std::printf(" %8.3f", ms / base);
      std::fflush(stdout);
      deleteProgram(program);
    }
    std::printf("\n");
  }
  std::printf("(relative to every pixel heavy; a group of gx x gy pixels gives about "
              "min(1, gx/sx) * min(1, gy/sy))\n");
  return 0;
}

int runStats(const Options& o) {
  const int w = o.width, h = o.height;
  const content::ContentTables& tables = content::shippedContent();
  const unsigned marchOnly = buildSceneVariant("", shaders::measurement::kMarchOnlyMain, false);
  if (marchOnly == 0) return 1;

  // The pass as shipped against its march alone.
  std::vector<double> passMs(o.times.size()), marchMs(o.times.size());
  for (size_t i = 0; i < o.times.size(); ++i) {
    const float t = o.times[i];
    passMs[i] = leastCpuMs(o.rounds, [&] { drawScene(t); });
    const unsigned shipped = render::replaceProgram(content::program::GBuffer, marchOnly);
    drawScene(t);
    marchMs[i] = leastCpuMs(o.rounds, [&] { drawScene(t); });
    render::replaceProgram(content::program::GBuffer, shipped);
  }
  deleteProgram(marchOnly);

  std::printf("march steps per pixel at %dx%d; pass and march-alone CPU ms (least of %d)\n", w, h,
              o.rounds);
  std::printf("%7s %5s %7s %7s %5s %5s %5s %5s %5s %8s %8s %6s\n", "time", "shot", "miss%",
              "mean", "p50", "p90", "p99", "max", "cap%", "pass ms", "march ms", "march%");
  struct PerTile {
    std::vector<double> beforeShare;  // per time
    std::vector<double> coneSteps;    // per time, mean per tile
    std::vector<std::vector<double>> saved;  // [group][time]
    std::vector<double> moved;        // share of pixels whose distance moved
    std::vector<double> overshoot;    // share whose cone depth lies beyond the hit
    std::vector<double> stuck;        // share that runs out of steps only from the cone
    std::vector<double> ideal;        // saved with a free pre-pass sparing exactly
                                      // the steps before its depth (lock-step groups)
    std::vector<double> prepass;      // the pre-pass's own share of the pass
    std::vector<double> fallback;     // saved when stuck pixels march again from 0
  };
  std::vector<PerTile> perTile(o.tiles.size());
  for (PerTile& p : perTile) p.saved.resize(std::size(kGroups));
  std::vector<std::vector<double>> fullPerGroup(std::size(kGroups));

  for (size_t ti = 0; ti < o.tiles.size(); ++ti) {
    const int tile = o.tiles[ti];
    const unsigned stats =
        buildSceneVariant("#define MARCH_STATS " + std::to_string(tile) + "\n#define CONE_FIELD_SCALE " +
                              o.coneScale + "\n#define CONE_BACKOFF " + o.backoff + "\n",
                          shaders::measurement::kMarchStatsMain, true);
    if (stats == 0) return 1;
    const unsigned shipped = render::replaceProgram(content::program::GBuffer, stats);
    for (size_t i = 0; i < o.times.size(); ++i) {
      const float t = o.times[i];
      drawScene(t);
      std::vector<float> counts, depths;
      render::readBack(tables, content::target::GBuffer, 1, w, h, counts);
      render::readBack(tables, content::target::GBuffer, 2, w, h, depths);
      const march::Grid full = channel(counts, w, h, 0);
      const march::Grid before = channel(counts, w, h, 1);
      const march::Grid cone = channel(counts, w, h, 2);
      const march::Grid after = channel(counts, w, h, 3);
      const march::Grid coneDepth = channel(depths, w, h, 0);
      const march::Grid fromCone = channel(depths, w, h, 1);
      const march::Grid hitDepth = channel(depths, w, h, 2);
      double sumFull = 0, sumBefore = 0;
      int misses = 0, capped = 0, moved = 0, overshoot = 0, stuck = 0;
      march::Grid ideal = full;
      march::Grid fallback = after;
      for (size_t p = 0; p < full.values.size(); ++p) {
        sumFull += full.values[p];
        sumBefore += before.values[p];
        const float d = hitDepth.values[p];
        if (d >= 400.0f) ++misses;
        if (full.values[p] >= 400.0f) ++capped;
        if (std::fabs(fromCone.values[p] - d) > 0.01f * d + 1e-3f) ++moved;
        if (coneDepth.values[p] > d + 1e-3f) ++overshoot;
        if (after.values[p] >= 400.0f && full.values[p] < 400.0f) ++stuck;
        ideal.values[p] = full.values[p] - before.values[p];
        if (after.values[p] >= 400.0f && full.values[p] < 400.0f)
          fallback.values[p] = std::min(400.0f, full.values[p] + 1.0f);
      }
      const double pixels = static_cast<double>(full.values.size());
      if (ti == 0) {
        const march::Distribution dist = march::distribution(full.values);
        std::printf("%7.2f %5d %7.1f %7.1f %5.0f %5.0f %5.0f %5.0f %5.2f %8.1f %8.1f %6.1f\n", t,
                    content::findShot(tables, t), 100.0 * misses / pixels, dist.mean, dist.p50,
                    dist.p90, dist.p99, dist.max, 100.0 * capped / pixels, passMs[i], marchMs[i],
                    100.0 * marchMs[i] / passMs[i]);
      }
      PerTile& pt = perTile[ti];
      pt.beforeShare.push_back(sumFull > 0 ? sumBefore / sumFull : 0);
      const march::Grid tiles = march::tileCorners(cone, tile);
      pt.coneSteps.push_back(march::distribution(tiles.values).mean);
      pt.moved.push_back(moved / pixels);
      pt.overshoot.push_back(overshoot / pixels);
      pt.stuck.push_back(stuck / pixels);
      const Shape lockStep = kGroups[kLlvmpipeGroup];
      pt.ideal.push_back(march::PrepassModel{march::groupMaxSum(full, lockStep.w, lockStep.h),
                                             march::groupMaxSum(ideal, lockStep.w, lockStep.h), 0}
                             .savedShare(marchMs[i] / passMs[i], 0.0));
      const march::PrepassModel withFallback{
          march::groupMaxSum(full, lockStep.w, lockStep.h),
          march::groupMaxSum(fallback, lockStep.w, lockStep.h),
          march::groupMaxSum(tiles, lockStep.w, lockStep.h)};
      pt.fallback.push_back(
          withFallback.savedShare(marchMs[i] / passMs[i], kPassFixedMs / passMs[i]));
      pt.prepass.push_back(marchMs[i] / passMs[i] * withFallback.prepassGroupSteps /
                               withFallback.fullGroupSteps +
                           kPassFixedMs / passMs[i]);
      for (size_t g = 0; g < std::size(kGroups); ++g) {
        march::PrepassModel m{march::groupMaxSum(full, kGroups[g].w, kGroups[g].h),
                              march::groupMaxSum(after, kGroups[g].w, kGroups[g].h),
                              march::groupMaxSum(tiles, kGroups[g].w, kGroups[g].h)};
        if (ti == 0) fullPerGroup[g].push_back(m.fullGroupSteps);
        pt.saved[g].push_back(
            m.savedShare(marchMs[i] / passMs[i], kPassFixedMs / passMs[i]));
      }
    }
    render::replaceProgram(content::program::GBuffer, shipped);
    deleteProgram(stats);
  }

  // Which group size the measured march times follow: ms per group-step
  // should stay the same from frame to frame under the right one, up to the
  // field's own cost per step, which differs from shot to shot.
  std::printf("\nmarch ms per million group-max steps, by assumed group (the flattest row "
              "fits best; the field's cost per step differs by shot):\n");
  for (size_t g = 0; g < std::size(kGroups); ++g) {
    double lo = 1e30, hi = 0;
    std::printf("%dx%d:", kGroups[g].w, kGroups[g].h);
    for (size_t i = 0; i < o.times.size(); ++i) {
      const double c = marchMs[i] / fullPerGroup[g][i] * 1e6;
      lo = std::min(lo, c);
      hi = std::max(hi, c);
      std::printf(" %.0f", c);
    }
    std::printf("   spread max/min %.2f\n", hi / lo);
  }

  for (size_t ti = 0; ti < o.tiles.size(); ++ti) {
    const PerTile& pt = perTile[ti];
    std::printf("\n%dx%d cone (field scale %s, pixels from %s of its depth): per time, steps before its depth (share of all), cone steps per "
                "tile, pixels whose hit moved / cone beyond the hit / stuck from the cone (%%), "
                "pass time saved by group (%%), and by a free pre-pass that spares exactly the "
                "steps before its depth, the pre-pass's own cost, and the saving when the pixels "
                "stuck from the cone march again from 0 (%dx%d groups):\n",
                o.tiles[ti], o.tiles[ti], o.coneScale.c_str(), o.backoff.c_str(), kGroups[kLlvmpipeGroup].w, kGroups[kLlvmpipeGroup].h);
    std::printf("%7s %7s %6s %7s %7s %7s", "time", "before%", "cone", "moved%", "over%", "stuck%");
    for (const Shape& s : kGroups) std::printf(" %6dx%d", s.w, s.h);
    std::printf(" %8s %8s %8s\n", "ideal", "pre", "fallback");
    for (size_t i = 0; i < o.times.size(); ++i) {
      std::printf("%7.2f %7.1f %6.1f %7.3f %7.3f %7.3f", o.times[i], 100 * pt.beforeShare[i],
                  pt.coneSteps[i], 100 * pt.moved[i], 100 * pt.overshoot[i], 100 * pt.stuck[i]);
      for (size_t g = 0; g < std::size(kGroups); ++g) {
        std::printf(" %8.1f", 100 * pt.saved[g][i]);
      }
      std::printf(" %8.1f %8.1f %8.1f\n", 100 * pt.ideal[i], 100 * pt.prepass[i],
                  100 * pt.fallback[i]);
    }
    // The frames' G-buffer time saved: each shot's sample times stand for
    // the whole shot, weighted by its length.
    auto overTimeline = [&](const std::vector<double>& saved) {
      double savedMs = 0, totalMs = 0;
      for (int s = 0; s < tables.shotCount; ++s) {
        double shotSaved = 0, shotPass = 0;
        int n = 0;
        for (size_t i = 0; i < o.times.size(); ++i)
          if (content::findShot(tables, o.times[i]) == s) {
            shotSaved += saved[i] * passMs[i];
            shotPass += passMs[i];
            ++n;
          }
        if (n == 0) continue;
        const double length = tables.shots[s].end - tables.shots[s].start;
        savedMs += length * shotSaved / n;
        totalMs += length * shotPass / n;
      }
      return totalMs > 0 ? 100 * savedMs / totalMs : 0.0;
    };
    std::printf("%7s %7s %6s %7s %7s %7s", "all", "", "", "", "", "");
    for (size_t g = 0; g < std::size(kGroups); ++g) std::printf(" %8.1f", overTimeline(pt.saved[g]));
    std::printf(" %8.1f %8.1f %8.1f\n", overTimeline(pt.ideal), overTimeline(pt.prepass),
                overTimeline(pt.fallback));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!parseOptions(argc, argv, o, error)) {
    std::fprintf(stderr, "march_stats: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  platform::init({platform::VideoDriver::Offscreen, false});
  if (!render::startOffscreen(o.width, o.height, "march_stats", error)) {
    std::fprintf(stderr, "march_stats: %s\n", error.c_str());
    return 1;
  }
  const int status = o.probe ? runProbe(o) : runStats(o);
  platform::shutdown();
  return status;
}
