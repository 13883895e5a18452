// The studio's shader library and timed frames on llvmpipe: live reload
// from a scratch copy of the snippet files, error places in snippet terms,
// GPU times for every pass and exact copies of a pass's target.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "content_tables.h"
#include "gl.h"
#include "pass_timing.h"
#include "platform.h"
#include "runtime_gl.h"
#include "shader_library.h"
#include "view.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 128;  // the smallest bloom level is still 2 x 1
constexpr int kHeight = 72;
constexpr float kTime = 30.0f;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes text and makes sure the change is seen even within one clock tick.
void writeText(const fs::path& path, const std::string& text) {
  const auto before = fs::exists(path) ? fs::last_write_time(path) : fs::file_time_type{};
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  if (fs::last_write_time(path) == before)
    fs::last_write_time(path, before + std::chrono::seconds(1));
}

std::string replaceLine(const std::string& text, int line, const std::string& with) {
  std::istringstream in(text);
  std::string out, current;
  for (int n = 1; std::getline(in, current); ++n) out += (n == line ? with : current) + "\n";
  return out;
}

class StudioRuntime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ =
        new fs::path(fs::temp_directory_path() / ("studio-shaders-" + std::to_string(getpid())));
    fs::create_directories(*folder_);
    for (const auto& entry : fs::directory_iterator(SHADER_DIR))
      if (entry.path().extension() == ".glsl")
        fs::copy_file(entry.path(), *folder_ / entry.path().filename());
    const char* error = nullptr;
    ready_ = platform::createWindow("studio test", kWidth, kHeight, false, &error) &&
             platform::createGlContext(&error);
    if (!ready_) return;
    library_ = new studio::ShaderLibrary(folder_->string());
    render::loadDemo(library_->tables(), kWidth, kHeight);
    library_->inspectLoadedPrograms(kWidth, kHeight);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*folder_);
    platform::shutdown();
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no OpenGL context";
  }

  static std::vector<uint8_t> frame() {
    EXPECT_GE(
        render::drawFrame({.seconds = kTime, .beats = kTime, .tables = &library_->tables()}).shot,
        0);
    std::vector<uint8_t> rgba;
    render::readBack(library_->tables(), 0, 0, kWidth, kHeight, rgba);
    return rgba;
  }

  static std::vector<GLuint> programs() {
    std::vector<GLuint> objects;
    for (int p = 0; p < content::kProgramCount; ++p) objects.push_back(render::programObject(p));
    return objects;
  }

  static studio::ReloadOutcome poll() { return library_->poll(kWidth, kHeight); }

  static inline fs::path* folder_ = nullptr;
  static inline bool ready_ = false;
  static inline studio::ShaderLibrary* library_ = nullptr;
};

TEST_F(StudioRuntime, ReadsTheFolderAndBuildsEveryProgram) {
  EXPECT_TRUE(library_->readsFiles());
  EXPECT_TRUE(library_->notes().empty());
  EXPECT_FALSE(library_->anyError());
  for (int s = 0; s < content::kFirstChannelName; ++s)
    EXPECT_STREQ(library_->tables().sourceTable[s], content::kSourceTable[s]) << s;
}

// A broken snippet names itself and its own line, for a snippet that comes
// first in no program and for one in eight programs; the picture is kept, and
// the repaired file brings the same picture back.
TEST_F(StudioRuntime, ErrorsNameTheSnippetAndFramesSurvive) {
  struct Case {
    const char* file;
    int line;
    std::vector<int> programs;
  };
  const std::vector<Case> cases = {
      {"29_grading.glsl", 12, {19}},
      {"17_blur_main.glsl", 3, {4, 5, 6, 7, 13, 14, 15, 16}},
      {"10_marcher.glsl", 7, {2, 3}},
  };
  const std::vector<uint8_t> before = frame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<GLuint> idsBefore = programs();
    const fs::path path = *folder_ / c.file;
    const std::string original = readText(path);
    writeText(path, replaceLine(original, c.line, "this is not a declaration;"));
    studio::ReloadOutcome outcome = poll();
    EXPECT_TRUE(outcome.rebuiltPrograms.empty());
    EXPECT_EQ(outcome.failedPrograms, c.programs);
    for (int p : c.programs) {
      const std::string& error = library_->programError(p);
      EXPECT_NE(error.find(std::string(c.file) + ":" + std::to_string(c.line) + "("),
                std::string::npos)
          << error;
    }
    EXPECT_EQ(programs(), idsBefore);
    EXPECT_EQ(frame(), before);

    writeText(path, original);
    outcome = poll();
    EXPECT_EQ(outcome.rebuiltPrograms, c.programs);
    EXPECT_TRUE(outcome.failedPrograms.empty());
    EXPECT_FALSE(library_->anyError());
    EXPECT_EQ(frame(), before);
  }
}

// A changed constant rebuilds only the programs built with that snippet and
// changes the picture; putting it back restores the picture exactly.
TEST_F(StudioRuntime, ChangedConstantRebuildsOnlyItsPrograms) {
  const fs::path path = *folder_ / "29_grading.glsl";
  const std::string original = readText(path);
  const std::string from = "uniform float uSaturation = 1.0;";
  ASSERT_NE(original.find(from), std::string::npos);
  std::string edited = original;
  edited.replace(edited.find(from), from.size(), "uniform float uSaturation = 0.0;");

  const std::vector<uint8_t> before = frame();
  const std::vector<GLuint> idsBefore = programs();
  writeText(path, edited);
  studio::ReloadOutcome outcome = poll();
  EXPECT_EQ(outcome.changedSnippets, std::vector<int>{29});
  EXPECT_EQ(outcome.rebuiltPrograms, std::vector<int>{19});
  EXPECT_FALSE(outcome.staticTargetsRedone);
  const std::vector<GLuint> idsAfter = programs();
  for (int p = 0; p < content::kProgramCount; ++p) {
    if (p == 19) {
      EXPECT_NE(idsAfter[p], idsBefore[p]);
    } else {
      EXPECT_EQ(idsAfter[p], idsBefore[p]) << p;
    }
  }
  const std::vector<uint8_t> grey = frame();
  EXPECT_NE(grey, before);
  // No saturation: every pixel grey.
  for (size_t i = 0; i < grey.size(); i += 4) {
    ASSERT_LE(std::abs(grey[i] - grey[i + 1]), 1) << i / 4;
    ASSERT_LE(std::abs(grey[i] - grey[i + 2]), 1) << i / 4;
  }

  writeText(path, original);
  EXPECT_EQ(poll().rebuiltPrograms, std::vector<int>{19});
  EXPECT_EQ(frame(), before);
  // Saving a file unchanged rebuilds nothing.
  writeText(path, original);
  EXPECT_TRUE(poll().changedSnippets.empty());
}

// The noise texture made at load comes back from its edited generator.
// An editor's second write can land in the clock tick of the studio's last
// read with the same size: neither time nor size then moves, and the text
// must still be looked at again.
TEST_F(StudioRuntime, SameSizeRewriteWithinOneTickIsSeen) {
  const fs::path file = *folder_ / "29_grading.glsl";
  const std::string original = readText(file);
  writeText(file, original + "// first\n");
  ASSERT_EQ(poll().changedSnippets, std::vector<int>{29});
  const auto tick = fs::last_write_time(file);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << original << "// again\n";
  }
  fs::last_write_time(file, tick);
  const studio::ReloadOutcome outcome = poll();
  EXPECT_EQ(outcome.changedSnippets, std::vector<int>{29});
  EXPECT_EQ(outcome.rebuiltPrograms, std::vector<int>{19});
  EXPECT_NE(std::string(library_->tables().sourceTable[29]).find("// again"), std::string::npos);
  writeText(file, original);
  poll();
}

TEST_F(StudioRuntime, EditedGeneratorRegeneratesItsTexture) {
  auto texture = [&] {
    std::vector<float> texels;
    render::readBack(library_->tables(), 2, 0, kWidth, kHeight, texels);
    return texels;
  };
  const fs::path path = *folder_ / "04_noise_generator.glsl";
  const std::string original = readText(path);
  const std::string from = "perlin(uv, 8.0, 7, 2.0, 0.5)";
  ASSERT_NE(original.find(from), std::string::npos);
  std::string edited = original;
  edited.replace(edited.find(from), from.size(), "0.25");

  const std::vector<float> before = texture();
  const std::vector<uint8_t> picture = frame();
  writeText(path, edited);
  studio::ReloadOutcome outcome = poll();
  EXPECT_EQ(outcome.rebuiltPrograms, std::vector<int>{1});
  EXPECT_TRUE(outcome.staticTargetsRedone);
  const std::vector<float> after = texture();
  for (size_t i = 0; i < after.size(); i += 4) ASSERT_EQ(after[i], 0.25f) << i / 4;

  writeText(path, original);
  EXPECT_TRUE(poll().staticTargetsRedone);
  EXPECT_EQ(texture(), before);
  EXPECT_EQ(frame(), picture);
}

// A snippet that is broken when the studio starts: its programs come from the
// built-in snippets, with the error still reported.
TEST_F(StudioRuntime, BrokenAtStartUsesTheBuiltInProgram) {
  const std::vector<uint8_t> before = frame();
  const fs::path path = *folder_ / "29_grading.glsl";
  const std::string original = readText(path);
  writeText(path, replaceLine(original, 12, "this is not a declaration;"));
  studio::ShaderLibrary broken(folder_->string());

  // Program 19 as loading from the broken folder makes it.
  const content::ContentTables& tables = broken.tables();
  const content::ProgramDesc& desc = tables.programs[19];
  std::vector<const GLchar*> texts;
  for (int i = 0; i < desc.sourceCount; ++i)
    texts.push_back(tables.sourceTable[tables.programSourceList[desc.sourceOffset + i]]);
  const GLuint good =
      render::replaceProgram(19, platform::glEntry<PFNGLCREATESHADERPROGRAMVPROC>(
                                     "glCreateShaderProgramv")(GL_FRAGMENT_SHADER, desc.sourceCount,
                                                               texts.data()));
  EXPECT_EQ(broken.inspectLoadedPrograms(kWidth, kHeight), std::vector<int>{19});
  EXPECT_NE(broken.programError(19).find("29_grading.glsl:12("), std::string::npos)
      << broken.programError(19);
  EXPECT_EQ(frame(), before);
  platform::glEntry<PFNGLDELETEPROGRAMPROC>("glDeleteProgram")(render::replaceProgram(19, good));
  writeText(path, original);
  EXPECT_TRUE(library_->poll(kWidth, kHeight).changedSnippets.empty());
}

// Places at the start of a message are mapped, in either driver's form;
// numbers in parentheses inside a message are left alone.
TEST_F(StudioRuntime, LogPlacesMapToSnippetLines) {
  // Program 19 joins snippets 0, 1, 2 and 29.
  int before = 0;
  for (const int snippet : {0, 1, 2}) {
    const std::string text = library_->tables().sourceTable[snippet];
    before += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  const std::string joined = std::to_string(before + 12);
  const std::string log = "0:" + joined + "(7): error: `f(2)' is 0:1(1)\n0(" + joined +
                          ") : error C1008: undefined\n0:3(1): warning: x\n";
  EXPECT_EQ(library_->mapLog(19, log),
            "29_grading.glsl:12(7): error: `f(2)' is 0:1(1)\n"
            "29_grading.glsl:12 : error C1008: undefined\n"
            "00_common_header.glsl:3(1): warning: x");
}

TEST_F(StudioRuntime, MissingFolderFallsBackToTheBuiltInSnippets) {
  studio::ShaderLibrary builtIn((*folder_ / "absent").string());
  EXPECT_FALSE(builtIn.readsFiles());
  ASSERT_EQ(builtIn.notes().size(), 1u);
  EXPECT_TRUE(builtIn.poll(kWidth, kHeight).changedSnippets.empty());
  for (int s = 0; s < content::kSourceCount; ++s)
    EXPECT_STREQ(builtIn.tables().sourceTable[s], content::kSourceTable[s]);
}

// Every drawn pass gets a time from its timer query, and the picture is the
// renderer's own.
TEST_F(StudioRuntime, TimerQueriesTimeEveryDrawnPass) {
  const std::vector<uint8_t> expected = frame();
  studio::PassTimer timer;
  for (int i = 0; i < 3; ++i) {
    const render::FrameState state =
        timer.drawFrame(library_->tables(), kWidth, kHeight, kTime, -1);
    ASSERT_EQ(state.shot, 1);
  }
  int timed = 0;
  for (int p = 0; p < content::kPassCount; ++p) {
    const studio::PassTime& t = timer.time(p);
    if (content::isGeneratedAtLoad(library_->tables(), p)) {
      EXPECT_EQ(t.samples, 0) << p;
      continue;
    }
    EXPECT_EQ(t.samples, 3) << p;
    EXPECT_GE(t.averageMs, 0.0) << p;
    EXPECT_LT(t.averageMs, 60000.0) << p;
    ++timed;
  }
  EXPECT_EQ(timed, 44);
  EXPECT_GT(timer.frameTotalMs(), 0.0);
  EXPECT_GE(timer.slowestPass(), 2);

  std::vector<uint8_t> rgba(expected.size());
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  EXPECT_EQ(rgba, expected);
}

// The copy of a pass's target holds exactly what that pass wrote, packed
// normal bits included, although later passes reuse the target.
TEST_F(StudioRuntime, SnapshotHoldsThePassOutputBitForBit) {
  studio::PassTimer timer;
  for (const int pass : {2, 9}) {
    SCOPED_TRACE(pass);
    timer.drawFrame(library_->tables(), kWidth, kHeight, kTime, pass);
    ASSERT_EQ(timer.snapshotPass(), pass);
    const int target = library_->tables().passes[pass].target;
    const int attachments = library_->tables().targets[target - 1].attachmentCount;
    ASSERT_EQ(timer.snapshotAttachments(), attachments);
    std::vector<std::vector<uint32_t>> copies;
    const size_t words = static_cast<size_t>(timer.snapshotWidth()) * timer.snapshotHeight() * 4;
    for (int k = 0; k < attachments; ++k) {
      std::vector<uint32_t> bits(words);
      platform::glEntry<PFNGLGETTEXTUREIMAGEPROC>("glGetTextureImage")(
          timer.snapshot(k), 0, GL_RGBA, GL_FLOAT, static_cast<GLsizei>(words * 4), bits.data());
      copies.push_back(bits);
    }
    ASSERT_EQ(render::drawFrame({.seconds = kTime, .beats = kTime, .lastPass = pass}).lastPassDrawn,
              pass);
    for (int k = 0; k < attachments; ++k) {
      std::vector<float> texels;
      render::readBack(library_->tables(), target, k, kWidth, kHeight, texels);
      std::vector<uint32_t> bits(texels.size());
      std::memcpy(bits.data(), texels.data(), texels.size() * sizeof(float));
      EXPECT_EQ(copies[static_cast<size_t>(k)], bits) << "attachment " << k;
    }
  }
}

// The G-buffer's packed normal, read back through the view program (its one
// decoder): both signs of z and the ends of the 15-bit codes.
TEST_F(StudioRuntime, ViewDecodesPackedNormals) {
  struct Case {
    uint32_t word;
    float normal[3];
  };
  const Case cases[] = {
      {(16383u << 15) | 16383u, {0, 0, 1}},
      {(1u << 30) | (16383u << 15) | 16383u, {0, 0, -1}},
      {(16383u << 15) | 32767u, {1, 0, 0}},
      {(16383u << 15) | 0u, {-1, 0, 0}},
      {16383u, {0, -1, 0}},
  };
  const int count = static_cast<int>(std::size(cases));
  std::vector<float> texels(static_cast<size_t>(count) * 4, 0.0f);
  for (int i = 0; i < count; ++i)
    texels[static_cast<size_t>(i) * 4 + 3] = std::bit_cast<float>(cases[i].word);
  GLuint texture = 0;
  platform::glEntry<PFNGLCREATETEXTURESPROC>("glCreateTextures")(GL_TEXTURE_2D, 1, &texture);
  platform::glEntry<PFNGLTEXTURESTORAGE2DPROC>("glTextureStorage2D")(texture, 1, GL_RGBA32F, count, 1);
  platform::glEntry<PFNGLTEXTURESUBIMAGE2DPROC>("glTextureSubImage2D")(texture, 0, 0, 0, count, 1,
                                                                  GL_RGBA, GL_FLOAT, texels.data());
  studio::View view;
  ASSERT_TRUE(view.create());
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    float n[3] = {};
    view.decodeNormal(texture, i, 0, n);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(n[c], cases[i].normal[c], 1e-3f) << "component " << c;
  }
  glDeleteTextures(1, &texture);
}

}  // namespace

// However long the bands take, they cover every pixel of a pass exactly once,
// and every edge inside the pass lies on a multiple of 4 (so no 2x2 quad is
// split and the pixels equal those of one draw).
TEST(PassBands, CoverThePassOnceOnWholeBlocks) {
  struct Case {
    int width, height;
    std::vector<double> ms;  // the times the bands take, over and over
  };
  const std::vector<Case> cases = {
      {1280, 720, {0.001}},            // cheap: bands grow to whole strips
      {1280, 720, {1000.0}},           // slow: the smallest bands
      {1280, 720, {3.0, 40.0, 0.5}},   // uneven, as the sky and the ground are
      {96, 54, {2.0, 9.0}},
      {1000, 30, {7.0}},
      {66, 17, {0.2, 80.0}},
      {20, 11, {5.0}},                 // one band: the first covers it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<int> covered(static_cast<size_t>(c.width) * static_cast<size_t>(c.height), 0);
    studio::Band band = studio::firstBand(c.width, c.height);
    const long limit = static_cast<long>(c.width) * c.height / 16 + 16;
    long bands = 0;
    for (;;) {
      ASSERT_LT(++bands, limit);
      ASSERT_GT(band.width, 0);
      ASSERT_GT(band.height, 0);
      ASSERT_LE(band.x + band.width, c.width);
      ASSERT_LE(band.y + band.height, c.height);
      EXPECT_EQ(band.x % 4, 0);
      EXPECT_EQ(band.y % 4, 0);
      EXPECT_TRUE(band.width % 4 == 0 || band.x + band.width == c.width);
      EXPECT_TRUE(band.height % 4 == 0 || band.y + band.height == c.height);
      for (int y = band.y; y < band.y + band.height; ++y)
        for (int x = band.x; x < band.x + band.width; ++x)
          ++covered[static_cast<size_t>(y) * static_cast<size_t>(c.width) + static_cast<size_t>(x)];
      const double ms = c.ms[static_cast<size_t>(bands) % c.ms.size()];
      if (!studio::nextBand(band, ms, c.width, c.height, band)) break;
    }
    EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), static_cast<long>(covered.size()));
  }
}
