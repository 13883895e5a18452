// build/bench at a tiny size: every figure it promises is there and the
// host-side frame makes the calls a frame of the shipped content makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string runBench(const std::string& args, int& status) {
  std::string out;
  FILE* pipe = popen((std::string("'") + BENCH_BINARY + "' " + args + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  status = pclose(pipe);
  return out;
}

TEST(Bench, JsonCarriesEveryFigure) {
  int status = -1;
  std::string json = runBench("--size 16x16 --json", status);
  ASSERT_EQ(status, 0) << json;
  for (const char* key :
       {"\"passes\":[{\"pass\":", "\"frames\":[{\"time\":", "\"frame_mean_ms\":", "\"gbuffer_share\":",
        "\"image_to_gbuffer_ratio\":", "\"host_frame_median_us\":", "\"startup_ms\":{\"programs\":",
        "\"warm_up_frame\":", "\"peak_memory_mib\":"})
    EXPECT_NE(json.find(key), std::string::npos) << key << "\n" << json;
  // 44 drawn passes with 845 uniform-location lookups per frame.
  EXPECT_NE(json.find("\"location_lookups_per_frame\":845,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"passes_per_frame\":44,"), std::string::npos) << json;
  EXPECT_EQ(json.find("-1.00"), std::string::npos) << json;
}

TEST(Bench, RejectsMalformedArguments) {
  // Also what the capture tool it starts would refuse only after the timing:
  // an odd size for the video, frames past the end of the timeline.
  for (const char* args : {"--size huge", "--gbuffer-only 0", "--shot -1", "--digest 2x",
                           "--size 17x16 --capture-frames 2", "--capture-frames 1281"}) {
    int status = -1;
    std::string out = runBench(args, status);
    EXPECT_NE(status, 0) << args;
    EXPECT_NE(out.find("usage: bench"), std::string::npos) << args << "\n" << out;
  }
  int status = -1;
  std::string out = runBench("--size 16x16 --gbuffer-only 1 --shot 99", status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("bench: no shot 99"), std::string::npos) << out;
}

// One shot's three times, each with its least CPU time, and their sum.
TEST(Bench, TimesTheGBufferOfOneShot) {
  int status = -1;
  std::string out = runBench("--size 16x16 --gbuffer-only 2 --shot 1", status);
  ASSERT_EQ(status, 0) << out;
  size_t lines = 0;
  for (size_t at = out.find("shot 1 gbuffer cpu"); at != std::string::npos;
       at = out.find("shot 1 gbuffer cpu", at + 1))
    ++lines;
  EXPECT_EQ(lines, 4u) << out;
  EXPECT_EQ(out.find("shot 0"), std::string::npos) << out;
  EXPECT_NE(out.find("all gbuffer cpu"), std::string::npos) << out;
}

}  // namespace
