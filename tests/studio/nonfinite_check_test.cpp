// The non-finite check: a poisoned pass is found and named, the G-buffer's
// packed normal bits are not taken for NaN, and the shipped demo has none
// over its whole timeline (through build/capture --check).
#include "nonfinite_check.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "capture_options.h"
#include "content_tables.h"
#include "platform.h"
#include "poisoned_shader.h"
#include "runtime.h"

namespace {

// In the 32x18 frame below, this source gives 16×18 non-finite pixels, half the frame.
const char* const kPoison = testsupport::kRightHalfNaNShader;

TEST(NonFiniteCheck, FindsAPoisonedPassAndWhatFollows) {
  const char* error = nullptr;
  // Without a window and OpenGL context nothing can be drawn, so the test is skipped rather than
  // failed.
  if (!platform::createWindow("check test", 32, 18, false, &error) ||
      !platform::createGlContext(&error))
    GTEST_SKIP() << "no OpenGL context: " << (error ? error : "");
  const content::ContentTables& shipped = content::shippedContent();
  std::vector<const char*> sources(shipped.sourceTable,
                                   shipped.sourceTable + content::kSourceCount);
  // Only the copy's table points at the local vector, so the shipped table stays unchanged, and
  // `sources` must outlive every use of `poisoned`.
  sources[28] = kPoison;
  content::ContentTables poisoned = shipped;
  poisoned.sourceTable = sources.data();
  render::loadDemo(poisoned, 32, 18);

  std::vector<check::PassCount> found;
  // The first pass reported is 43 and no reported pass comes before it. At 128 s, the timeline
  // length used by the options below, countFrame returns false.
  ASSERT_TRUE(check::countFrame(poisoned, 32, 18, 30.0f, found));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front().passId, 43);
  EXPECT_EQ(found.front().pixels, 16 * 18);
  for (const check::PassCount& c : found) EXPECT_GE(c.passId, 43);
  EXPECT_FALSE(check::countFrame(poisoned, 32, 18, 128.0f, found));

  std::FILE* report = std::tmpfile();
  ASSERT_NE(report, nullptr);
  // At one frame per second from 10 s up to 12 s, the times 10 and 11 are checked, and each adds
  // at least one line for pass 43.
  const long lines = check::checkTimeline(poisoned, 32, 18, 1, 10.0, 12.0, report);
  EXPECT_GE(lines, 2);  // 10 s and 11 s, pass 43 at least
  // The report has to be rewound before reading. The zeroed buffer and the one byte held back keep
  // the text terminated for strstr.
  std::rewind(report);
  char text[4096] = {};
  EXPECT_GT(std::fread(text, 1, sizeof text - 1, report), 0u);
  std::fclose(report);
  EXPECT_NE(std::strstr(text, "non-finite: 10 s, pass 43 (program 18, target 4): 288 pixels"),
            nullptr)
      << text;
  EXPECT_NE(std::strstr(text, "non-finite: 11 s, pass 43"), nullptr) << text;
  platform::shutdown();
}

TEST(NonFiniteCheck, PackedNormalBitsAreNotNumbers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Pixels: finite; NaN in alpha; infinity in green; denormal.
  const std::vector<float> image = {0.5f, 1.0f, 2.0f, 400.0f, 0.0f,   0.0f, 0.0f, nan,
                                    1.0f, inf,  0.0f, 1.0f,   1e-40f, 0.0f, 0.0f, 0.0f};
  // With texture 2, the NaN in alpha and the infinity in green both count, and the denormal does
  // not. Texture 3's alpha holds a bit pattern, so only the infinity counts.
  EXPECT_EQ(check::countNonFinite(image.data(), 4, 2), 2);  // colour and distance
  EXPECT_EQ(check::countNonFinite(image.data(), 4, 3), 1);  // alpha holds the normal word
  EXPECT_TRUE(check::holdsBitPattern(3, 3));
  EXPECT_FALSE(check::holdsBitPattern(3, 0));
  EXPECT_EQ(check::textureOf(content::shippedContent(), 3, 1), 3);
  EXPECT_EQ(check::textureOf(content::shippedContent(), 17, 0), 18);
}

TEST(NonFiniteCheck, CheckArguments) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  // --check is rejected with an output option, when repeated, in the --check=1 form, with a start
  // past the 128 s length, and with an empty --shaders value.
  const Case cases[] = {
      {{"--check"}, true},
      {{"--check", "--size", "32x18", "--fps", "4", "--from", "10", "--to", "20"}, true},
      {{"--check", "--out", "x.png"}, false},
      {{"--check", "--at", "3"}, false},
      {{"--check", "--check"}, false},
      {{"--check=1"}, false},
      {{"--check", "--from", "200"}, false},
      {{"--check", "--shaders", "my-shaders"}, true},
      {{"--check", "--shaders", ""}, false},
      {{"--shaders", "my-shaders", "--at", "3", "--out", "x.png"}, false},
  };
  for (const Case& c : cases) {
    capture::Options options;
    const capture::ParseResult result = capture::parseOptions(c.args, 128.0, options);
    EXPECT_EQ(result.ok, c.ok) << c.args.size() << " " << result.error;
    if (result.ok) {
      EXPECT_EQ(options.kind, capture::OutputKind::Check);
      // The only accepted case with three arguments is the --shaders one, so its third word is the
      // expected directory. The other accepted cases expect none.
      EXPECT_EQ(options.shaders, c.args.size() == 3 ? c.args[2] : "");
    }
  }
}

// Returns the command's standard output. status gets the exit code, or -1 if the command did not
// exit normally, and it is left unchanged if popen fails.
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int raw = pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

TEST(NonFiniteCheck, ShippedDemoHasNoneOverTheWholeTimeline) {
  int status = -1;
  const std::string out =
      run(std::string("'") + CAPTURE_BINARY + "' --check --size 32x18 --fps 4 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("non-finite:"), std::string::npos) << out;
  EXPECT_NE(out.find("capture: 0 passes and times with non-finite values"), std::string::npos)
      << out;
}

}  // namespace
