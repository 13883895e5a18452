// build/bench: wall time of each pass of the frame at a few times from every
// shot (glFinish around each, timer queries being unreliable on llvmpipe),
// start-up time, peak memory, and the host-side frame cost from bench_host.
// Beside each wall time stands the CPU time the whole process (llvmpipe's
// threads included) spent meanwhile: on a machine shared with other work the
// wall time swells with the load, the CPU time much less.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_options.h"
#include "capture_options.h"
#include "child_process.h"
#include "content_tables.h"
#include "gl.h"
#include "runtime.h"
#include "platform.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of every thread of the process so far, milliseconds.
double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Cost {
  double wallMs = 0;
  double cpuMs = 0;
};

// Runs step and waits for the GL work it queued.
template <typename Step>
Cost timedCost(Step step) {
  glFinish();
  const double cpuStart = processCpuMs();
  Clock::time_point start = Clock::now();
  step();
  glFinish();
  return {millisSince(start), processCpuMs() - cpuStart};
}

template <typename Step>
double timed(Step step) {
  return timedCost(step).wallMs;
}

using Args = bench::Options;

struct PassRow {
  int id;
  int program;
  int target;
  int w, h;
  std::vector<double> ms;     // one per sample time
  std::vector<double> cpuMs;  // the same, process CPU time
};

struct Sample {
  float time;
  int shot;
  double frameMs;    // drawFrame as a whole
  double passSumMs;  // the passes one by one
  double frameCpuMs;
  double passSumCpuMs;
  double gbufferMs = 0;  // the first drawn pass of this frame's replay
  double gbufferCpuMs = 0;
};

struct StartUpFigures {
  double programsMs = 0, targetsMs = 0, warmUpMs = 0;
  double cpuMs = 0;
  double programsCpuMs = 0, targetsCpuMs = 0, warmUpCpuMs = 0;
  double totalMs() const { return programsMs + targetsMs + warmUpMs; }
};

// Start-up stages, timed from the loading steps: glFinish at each step makes
// a stage's figure include the GL work it queued.
struct StageTimes {
  Clock::time_point last = Clock::now();
  double lastCpu = processCpuMs();
  StartUpFigures sums;
};

bool timeStage(void* context, render::LoadStage stage) {
  auto& times = *static_cast<StageTimes*>(context);
  glFinish();
  const Clock::time_point now = Clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - times.last).count();
  times.last = now;
  const double cpu = processCpuMs();
  const double cpuMs = cpu - times.lastCpu;
  StartUpFigures& sums = times.sums;
  sums.cpuMs += cpuMs;
  times.lastCpu = cpu;
  switch (stage) {
    case render::LoadStage::ProgramBuilt:
      sums.programsMs += ms;
      sums.programsCpuMs += cpuMs;
      break;
    case render::LoadStage::TargetsReady:
      sums.targetsMs += ms;
      sums.targetsCpuMs += cpuMs;
      break;
    case render::LoadStage::WarmedUp:
      sums.warmUpMs += ms;
      sums.warmUpCpuMs += cpuMs;
      break;
  }
  return true;
}

// Times each pass of a frame drawn by the runtime: glFinish before it, and
// after it both clocks read again.
struct PassClock {
  std::vector<PassRow>* rows;
  bool record;
  Cost sum;
  Clock::time_point start;
  double cpuStart = 0;
};

void timePass(void* context, const render::PassView& pass, bool after) {
  auto& clock = *static_cast<PassClock*>(context);
  glFinish();
  if (!after) {
    clock.cpuStart = processCpuMs();
    clock.start = Clock::now();
    return;
  }
  const Cost cost{millisSince(clock.start), processCpuMs() - clock.cpuStart};
  clock.sum.wallMs += cost.wallMs;
  clock.sum.cpuMs += cost.cpuMs;
  if (!clock.record) return;
  std::vector<PassRow>& rows = *clock.rows;
  auto row = std::find_if(rows.begin(), rows.end(),
                          [&](const PassRow& r) { return r.id == pass.passId; });
  if (row == rows.end()) {
    rows.push_back({pass.passId, pass.program, pass.target, pass.width, pass.height, {}, {}});
    row = rows.end() - 1;
  }
  row->ms.push_back(cost.wallMs);
  row->cpuMs.push_back(cost.cpuMs);
}

// The frame at t drawn again with each pass timed.
Cost replay(const content::ContentTables& tables, float t, std::vector<PassRow>& rows,
            bool record) {
  PassClock clock{&rows, record, {}, {}, 0};
  render::drawFrame(
      {.seconds = t, .beats = t, .tables = &tables, .observer = {&timePass, &clock}});
  return clock.sum;
}

// The frame at t, or only up to and including pass lastPass.
void drawAt(float t, int lastPass = -1) {
  render::drawFrame({.seconds = t, .beats = t, .lastPass = lastPass});
}

// 64-bit FNV-1a over the bits of the values.
uint64_t digest(const std::vector<float>& values) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int b = 0; b < 4; ++b) h = (h ^ ((bits >> (8 * b)) & 0xffu)) * 0x100000001b3ull;
  }
  return h;
}

uint64_t targetDigest(const content::ContentTables& tables, int target, int attachment, int w,
                      int h) {
  std::vector<float> values;
  render::readBack(tables, target, attachment, w, h, values);
  return digest(values);
}

// One line per load-time texture, then per time: the G-buffer's three
// attachments straight after its pass, and the finished picture. Two builds
// that print the same lines drew the same bits.
void printDigests(const content::ContentTables& tables, int w, int h, int perShot) {
  std::printf("lens dirt %016llx\nnoise %016llx\n",
              static_cast<unsigned long long>(targetDigest(tables, content::target::LensDirt, 0, w, h)),
              static_cast<unsigned long long>(targetDigest(tables, content::target::Noise, 0, w, h)));
  for (int s = 0; s < tables.shotCount; ++s) {
    for (int k = 0; k < perShot; ++k) {
      const float f = (static_cast<float>(k) + 0.5f) / static_cast<float>(perShot);
      const float t = tables.shots[s].start + f * (tables.shots[s].end - tables.shots[s].start);
      drawAt(t, content::pass::GBuffer);
      std::printf("t %.3f shot %d gbuffer", t, s);
      for (int a = 0; a < 3; ++a)
        std::printf(" %016llx",
                    static_cast<unsigned long long>(targetDigest(tables, content::target::GBuffer, a, w, h)));
      drawAt(t);
      std::printf(" picture %016llx\n",
                  static_cast<unsigned long long>(targetDigest(tables, content::target::Window, 0, w, h)));
    }
  }
}

// The G-buffer pass alone at each time, rounds times round-robin after one
// untimed round (Mesa compiles variants at first use): per time the least
// CPU and wall ms, then the sums of those per shot and over all times.
void printGBufferTimes(const content::ContentTables& tables, const std::vector<float>& times,
                       int rounds) {
  std::vector<Cost> best(times.size(), Cost{1e30, 1e30});
  for (float t : times) drawAt(t, content::pass::GBuffer);
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < times.size(); ++i) {
      const Cost c =
          timedCost([&] { drawAt(times[i], content::pass::GBuffer); });
      best[i].wallMs = std::min(best[i].wallMs, c.wallMs);
      best[i].cpuMs = std::min(best[i].cpuMs, c.cpuMs);
    }
  std::vector<double> shotCpu(static_cast<size_t>(tables.shotCount), 0.0);
  double total = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    const int shot = content::findShot(tables, times[i]);
    std::printf("t %8.3f shot %d gbuffer cpu %9.2f wall %9.2f\n", times[i], shot, best[i].cpuMs,
                best[i].wallMs);
    if (shot >= 0) shotCpu[static_cast<size_t>(shot)] += best[i].cpuMs;
    total += best[i].cpuMs;
  }
  for (int s = 0; s < tables.shotCount; ++s)
    if (shotCpu[static_cast<size_t>(s)] > 0)
      std::printf("shot %d gbuffer cpu %9.2f\n", s, shotCpu[static_cast<size_t>(s)]);
  std::printf("all gbuffer cpu %9.2f\n", total);
}

double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

std::string selfDir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string p = path;
  return p.substr(0, p.rfind('/'));
}

// The line of figures that bench_host prints, or "" when it cannot be run.
std::string hostFigures(int w, int h) {
  capture::ChildProcess host;
  std::string error;
  if (!host.start({selfDir() + "/bench_host", std::to_string(w), std::to_string(h)}, false,
                  error))
    return "";
  bool ok = host.finish(error);
  std::string out = host.logTail();
  return ok ? out : "";
}

double figure(const std::string& line, const char* key) {
  size_t at = line.find(std::string(key) + "=");
  return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + std::strlen(key) + 1);
}

// Seconds that build/capture reports for its frames, or -1.
double captureSeconds(const Args& args, std::string& error) {
  std::string out = "/tmp/bench-capture-" + std::to_string(getpid()) + ".mp4";
  std::vector<std::string> command = bench::captureArguments(args, out);
  command.insert(command.begin(), selfDir() + "/capture");
  capture::ChildProcess run;
  if (!run.start(command, false, error) ||
      !run.finish(error))
    return -1;
  std::remove(out.c_str());
  std::string log = run.logTail();
  size_t at = log.find(" in ");
  return at == std::string::npos ? -1 : std::atof(log.c_str() + at + 4);
}

// What one run of the bench measured, printed as text for a reader or as one
// JSON object for scripts. A start-up-only run fills in the start-up alone.
struct Figures {
  int width = 0, height = 0;
  StartUpFigures startUp;
  bool startUpOnly = false;
  std::vector<PassRow> rows;
  std::vector<Sample> samples;
  double frameMean = 0, passMean = 0, frameCpuMean = 0, passCpuMean = 0;
  double gbufferMs = 0, gbufferCpuMs = 0, imageMs = 0, imageCpuMs = 0;
  std::string host;  // bench_host's line, "" when it could not be run
  int captureFrames = 0;
  double renderOnlyS = -1, captureS = -1;
  std::string captureError;
  double peakMiB = 0;

  void printText() const;
  void printJson() const;
};

void Figures::printJson() const {
  const StartUpFigures& s = startUp;
  if (startUpOnly) {
    std::printf("{\"width\":%d,\"height\":%d,\"startup_ms\":{\"programs\":%.1f,"
                "\"targets_and_load_textures\":%.1f,\"warm_up_frame\":%.1f,\"total\":%.1f,"
                "\"cpu\":%.1f},\"startup_cpu_ms\":{\"programs\":%.1f,"
                "\"targets_and_load_textures\":%.1f,\"warm_up_frame\":%.1f}}\n",
                width, height, s.programsMs, s.targetsMs, s.warmUpMs, s.totalMs(), s.cpuMs,
                s.programsCpuMs, s.targetsCpuMs, s.warmUpCpuMs);
    return;
  }
  std::printf("{\"width\":%d,\"height\":%d,\"passes\":[", width, height);
  for (size_t i = 0; i < rows.size(); ++i)
    std::printf("%s{\"pass\":%d,\"program\":%d,\"target\":%d,\"width\":%d,\"height\":%d,"
                "\"mean_ms\":%.3f,\"mean_cpu_ms\":%.3f}",
                i ? "," : "", rows[i].id, rows[i].program, rows[i].target, rows[i].w, rows[i].h,
                mean(rows[i].ms), mean(rows[i].cpuMs));
  std::printf("],\"frames\":[");
  for (size_t i = 0; i < samples.size(); ++i)
    std::printf("%s{\"time\":%.3f,\"shot\":%d,\"frame_ms\":%.3f,\"pass_sum_ms\":%.3f,"
                "\"frame_cpu_ms\":%.3f,\"gbuffer_ms\":%.3f,\"gbuffer_cpu_ms\":%.3f}",
                i ? "," : "", samples[i].time, samples[i].shot, samples[i].frameMs,
                samples[i].passSumMs, samples[i].frameCpuMs, samples[i].gbufferMs,
                samples[i].gbufferCpuMs);
  std::printf("],\"frame_mean_ms\":%.3f,\"gbuffer_ms\":%.3f,\"gbuffer_share\":%.4f,"
              "\"image_passes_ms\":%.3f,\"image_to_gbuffer_ratio\":%.4f,",
              frameMean, gbufferMs, passMean > 0 ? gbufferMs / passMean : 0, imageMs,
              gbufferMs > 0 ? imageMs / gbufferMs : 0);
  std::printf("\"frame_mean_cpu_ms\":%.3f,\"gbuffer_cpu_ms\":%.3f,\"gbuffer_cpu_share\":%.4f,"
              "\"image_passes_cpu_ms\":%.3f,\"image_to_gbuffer_cpu_ratio\":%.4f,",
              frameCpuMean, gbufferCpuMs, passCpuMean > 0 ? gbufferCpuMs / passCpuMean : 0,
              imageCpuMs, gbufferCpuMs > 0 ? imageCpuMs / gbufferCpuMs : 0);
  std::printf("\"host_frame_median_us\":%.2f,\"host_frame_mean_us\":%.2f,"
              "\"location_lookups_per_frame\":%.0f,\"passes_per_frame\":%.0f,",
              figure(host, "host_median_us"), figure(host, "host_mean_us"),
              figure(host, "locations"), figure(host, "passes"));
  std::printf("\"startup_ms\":{\"programs\":%.1f,\"targets_and_load_textures\":%.1f,"
              "\"warm_up_frame\":%.1f,\"total\":%.1f,\"cpu\":%.1f},\"peak_memory_mib\":%.1f",
              s.programsMs, s.targetsMs, s.warmUpMs, s.totalMs(), s.cpuMs, peakMiB);
  if (captureFrames > 0)
    std::printf(",\"capture\":{\"frames\":%d,\"render_only_s\":%.3f,\"capture_s\":%.3f,"
                "\"ratio\":%.3f}",
                captureFrames, renderOnlyS, captureS,
                captureS > 0 && renderOnlyS > 0 ? captureS / renderOnlyS : -1.0);
  std::printf("}\n");
}

void Figures::printText() const {
  const StartUpFigures& s = startUp;
  if (startUpOnly) {
    std::printf("start-up at %dx%d        %9.1f ms (programs %.1f, targets and textures made "
                "at load %.1f, warm-up frame %.1f); CPU %.1f ms (%.1f, %.1f, %.1f)\n",
                width, height, s.totalMs(), s.programsMs, s.targetsMs, s.warmUpMs, s.cpuMs,
                s.programsCpuMs, s.targetsCpuMs, s.warmUpCpuMs);
    return;
  }
  std::printf("bench at %dx%d; pass times in ms (mean over %zu frames, glFinish around each)\n\n",
              width, height, samples.size());
  std::printf(" pass  prog  target      size   mean ms    min ms    max ms  share    cpu ms\n");
  for (const PassRow& r : rows) {
    auto [lo, hi] = std::minmax_element(r.ms.begin(), r.ms.end());
    std::printf("%5d %5d %7d %5dx%-4d %9.3f %9.3f %9.3f %5.1f%% %9.3f\n", r.id, r.program,
                r.target, r.w, r.h, mean(r.ms), *lo, *hi,
                passMean > 0 ? 100 * mean(r.ms) / passMean : 0, mean(r.cpuMs));
  }
  std::printf("\n  time  shot  frame ms  sum of passes ms  frame cpu ms\n");
  for (const Sample& f : samples)
    std::printf("%6.2f %5d %9.2f %17.2f %13.2f\n", f.time, f.shot, f.frameMs, f.passSumMs,
                f.frameCpuMs);
  std::printf("\nframe mean                 %9.2f ms (CPU %.2f ms)\n", frameMean, frameCpuMean);
  std::printf("G-buffer pass              %9.2f ms (%.1f%% of the frame; CPU %.2f ms, %.1f%%)\n",
              gbufferMs, passMean > 0 ? 100 * gbufferMs / passMean : 0, gbufferCpuMs,
              passCpuMean > 0 ? 100 * gbufferCpuMs / passCpuMean : 0);
  std::printf("image passes (%2zu)          %9.2f ms (%.3f of the G-buffer pass; CPU %.2f ms, "
              "%.3f)\n",
              rows.empty() ? 0 : rows.size() - 1, imageMs, gbufferMs > 0 ? imageMs / gbufferMs : 0,
              imageCpuMs, gbufferCpuMs > 0 ? imageCpuMs / gbufferCpuMs : 0);
  if (host.empty())
    std::printf("host-side drawFrame        n/a (bench_host not found beside bench)\n");
  else
    std::printf("host-side drawFrame        %9.2f us median, %.2f us mean (no-op GL; %.0f "
                "location lookups, %.0f passes)\n",
                figure(host, "host_median_us"), figure(host, "host_mean_us"),
                figure(host, "locations"), figure(host, "passes"));
  std::printf("start-up                   %9.1f ms (programs %.1f, targets and textures made "
              "at load %.1f, warm-up frame %.1f; CPU %.1f ms)\n",
              s.totalMs(), s.programsMs, s.targetsMs, s.warmUpMs, s.cpuMs);
  std::printf("peak memory                %9.1f MiB\n", peakMiB);
  if (captureFrames > 0) {
    if (captureS > 0)
      std::printf("capture to MP4             %9.2f s for %d frames, rendering alone %.2f s: "
                  "%.3f times\n",
                  captureS, captureFrames, renderOnlyS, captureS / renderOnlyS);
    else
      std::printf("capture to MP4             failed: %s\n", captureError.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("windmill-demo bench %s\n", DEMO_VERSION);
    return 0;
  }
  platform::init({platform::VideoDriver::Offscreen, false});
  const content::ContentTables& tables = content::shippedContent();
  Args args;
  std::string error;
  if (!bench::parseOptions(std::vector<std::string>(argv + 1, argv + argc), tables.shotCount,
                           tables.shots[tables.shotCount - 1].end, args, error)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    std::fputs(bench::usageText(), stderr);
    return 2;
  }
  const int w = args.width, h = args.height;

  // The start-up every program shares, timed stage by stage.
  StageTimes stages;
  if (!render::startOffscreen(w, h, "bench", error, {.progress = {&timeStage, &stages}})) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return 1;
  }
  Figures figures;
  figures.width = w;
  figures.height = h;
  figures.startUp = stages.sums;
  if (args.digestTimes > 0) {
    printDigests(tables, w, h, args.digestTimes);
    platform::shutdown();
    return 0;
  }
  if (args.startUpOnly) {
    figures.startUpOnly = true;
    args.json ? figures.printJson() : figures.printText();
    platform::shutdown();
    return 0;
  }

  std::vector<float> times;
  for (int s = 0; s < tables.shotCount; ++s)
    if (args.onlyShot < 0 || s == args.onlyShot)
      for (float t : content::sampleTimes(tables, s)) times.push_back(t);

  if (args.gbufferRounds > 0) {
    printGBufferTimes(tables, times, args.gbufferRounds);
    platform::shutdown();
    return 0;
  }

  // Mesa compiles shader variants at first use: one untimed round first.
  std::vector<PassRow>& rows = figures.rows;
  for (float t : times) replay(tables, t, rows, false);
  // Plain rendering of the frames the capture comparison writes. Shader
  // variants are compiled by now, and in Mesa's disk cache for the capture.
  figures.captureFrames = args.captureFrames;
  if (args.captureFrames > 0)
    figures.renderOnlyS = timed([&] {
                            for (int n = 0; n < args.captureFrames; ++n) {
                              float t = static_cast<float>(capture::frameTime(n, 10));
                              drawAt(t);
                              glFinish();
                            }
                          }) /
                          1000.0;

  std::vector<Sample>& samples = figures.samples;
  for (float t : times) {
    Sample sample{t, content::findShot(tables, t), 0, 0, 0, 0, 0, 0};
    const Cost frameCost = timedCost([&] { drawAt(t); });
    const Cost passCost = replay(tables, t, rows, true);
    sample.frameMs = frameCost.wallMs;
    sample.frameCpuMs = frameCost.cpuMs;
    sample.passSumMs = passCost.wallMs;
    sample.passSumCpuMs = passCost.cpuMs;
    if (!rows.empty()) {
      sample.gbufferMs = rows.front().ms.back();
      sample.gbufferCpuMs = rows.front().cpuMs.back();
    }
    samples.push_back(sample);
  }

  // The scene pass into the G-buffer against every pass that works on images.
  for (const Sample& s : samples) {
    const double n = static_cast<double>(samples.size());
    figures.frameMean += s.frameMs / n;
    figures.passMean += s.passSumMs / n;
    figures.frameCpuMean += s.frameCpuMs / n;
    figures.passCpuMean += s.passSumCpuMs / n;
  }
  for (const PassRow& row : rows) {
    const bool scene = row.id == content::pass::GBuffer;
    (scene ? figures.gbufferMs : figures.imageMs) += mean(row.ms);
    (scene ? figures.gbufferCpuMs : figures.imageCpuMs) += mean(row.cpuMs);
  }

  figures.host = hostFigures(w, h);
  if (args.captureFrames > 0) figures.captureS = captureSeconds(args, figures.captureError);

  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  figures.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;

  args.json ? figures.printJson() : figures.printText();
  platform::shutdown();
  return 0;
}
