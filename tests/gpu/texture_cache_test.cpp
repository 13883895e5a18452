// The cache of the textures made at load: its file (no GPU), and loading the
// demo through it on Mesa's software renderer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "texture_cache.h"

#ifdef TEXTURE_CACHE_GL_TESTS
#include "gl_harness.h"
#include "gpu_resources.h"
#include "log.h"
#include "runtime.h"
#endif

namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class ScratchFolder {
 public:
  // The folder name joins the current test's name with a random number, so two tests or two runs
  // do not share a folder. Outside a test, as in SetUpTestSuite, the test info is null and the
  // name uses "suite". remove_all first clears any leftover of the same name.
  ScratchFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("texture-cache-" + std::string(info ? info->name() : "suite") + "-" +
             std::to_string(std::random_device{}()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor; a leftover
  // folder is simply left behind.
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Only joins the path and creates nothing, so "sub/cache.bin" relies on the writer making "sub"
  // itself.
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty vector, which
// the GL test checks for after its cold start.
std::vector<char> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// trunc matters: a shorter byte list, such as the truncated cases, must replace the old content
// entirely and not just overwrite its start.
void putBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#ifndef TEXTURE_CACHE_GL_TESTS

// Two images of 3x2 and 1x4 pixels, holding 24 and 16 floats. The values run on from -1.5 in steps
// of 0.37 across both images (-1.13, -0.76, ...), so no two floats repeat and a swapped or shifted
// image shows up in the bytes.
std::vector<render::CachedImage> sampleImages() {
  std::vector<render::CachedImage> images(2);
  images[0].width = 3;
  images[0].height = 2;
  images[1].width = 1;
  images[1].height = 4;
  float v = -1.5f;
  for (auto& image : images) {
    image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
    for (float& x : image.rgba) x = (v += 0.37f);
  }
  return images;
}

// Empty images of the same sizes, as a reader expects them.
std::vector<render::CachedImage> shapesOf(const std::vector<render::CachedImage>& images) {
  // The reader takes sizes from its argument and fills rgba, so only width and height are copied.
  // The sizes are also what a file must match.
  std::vector<render::CachedImage> out(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    out[i].width = images[i].width;
    out[i].height = images[i].height;
  }
  return out;
}

// Setting one value to -0.0f makes the check bit-exact: == treats -0.0 and 0.0 as equal, but
// memcmp does not. Exactly one entry in "sub" afterwards shows that no temporary file is left next
// to the cache file.
TEST(TextureCacheFile, RoundTripsBitForBitAndLeavesNoTemporaryFile) {
  ScratchFolder folder;
  const std::string path = folder.file("sub/cache.bin");  // the folder is made on the way
  std::vector<render::CachedImage> images = sampleImages();
  images[0].rgba[5] = -0.0f;
  std::string error;
  ASSERT_TRUE(render::writeTextureCacheFile(path, "key one", images, error)) << error;

  std::vector<render::CachedImage> read = shapesOf(images);
  ASSERT_TRUE(render::readTextureCacheFile(path, "key one", read));
  for (size_t i = 0; i < images.size(); ++i) {
    ASSERT_EQ(read[i].rgba.size(), images[i].rgba.size());
    EXPECT_EQ(std::memcmp(read[i].rgba.data(), images[i].rgba.data(),
                          images[i].rgba.size() * sizeof(float)),
              0)
        << "image " << i;
  }
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder.path() / "sub")) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "cache.bin");
  }
  EXPECT_EQ(files, 1);

  // Rewriting under another key replaces the file as a whole.
  ASSERT_TRUE(render::writeTextureCacheFile(path, "key two", images, error)) << error;
  // read still holds the pixels from the first read. A false result here comes from the key alone,
  // since the shapes are unchanged.
  EXPECT_FALSE(render::readTextureCacheFile(path, "key one", read));
  EXPECT_TRUE(render::readTextureCacheFile(path, "key two", read));
}

// good holds the bytes of a valid file. Every case below differs from it in exactly one respect:
// the bytes, the key or the expected shapes. The reader must reject each one.
TEST(TextureCacheFile, RejectsEveryFileThatDoesNotMatchExactly) {
  ScratchFolder folder;
  const std::string path = folder.file("cache.bin");
  const std::vector<render::CachedImage> images = sampleImages();
  std::string error;
  ASSERT_TRUE(render::writeTextureCacheFile(path, "the key", images, error)) << error;
  const std::vector<char> good = bytesOf(path);

  struct Case {
    const char* what;
    std::vector<char> bytes;
    std::string key;
    std::vector<render::CachedImage> expected;
  };
  std::vector<Case> cases;
  // Copies good, applies one change and expects the unchanged key and shapes. The offsets used are
  // the ones each case is named for.
  auto damaged = [&](const char* what, auto change) {
    std::vector<char> bytes = good;
    change(bytes);
    cases.push_back({what, bytes, "the key", shapesOf(images)});
  };
  damaged("truncated by one byte", [](std::vector<char>& b) { b.pop_back(); });
  damaged("cut in the pixels", [](std::vector<char>& b) { b.resize(b.size() / 2); });
  damaged("empty", [](std::vector<char>& b) { b.clear(); });
  damaged("one byte longer", [](std::vector<char>& b) { b.push_back(0); });
  damaged("a pixel bit flipped", [](std::vector<char>& b) { b[b.size() - 20] ^= 0x10; });
  damaged("a key byte changed", [](std::vector<char>& b) { b[17] ^= 0x01; });
  damaged("the checksum changed", [](std::vector<char>& b) { b.back() ^= 0x01; });
  damaged("another magic", [](std::vector<char>& b) { b[0] = 'X'; });
  // Keys are compared in full: a key that differs only in its last character, or that merely
  // extends the stored key, must both fail.
  cases.push_back({"another key of the same length", good, "the kez", shapesOf(images)});
  cases.push_back({"a longer key", good, "the key2", shapesOf(images)});
  std::vector<render::CachedImage> otherSizes = shapesOf(images);
  // Turning 1x4 into 4x1 keeps the count at 16 floats, so only a check of the sizes themselves can
  // reject it.
  std::swap(otherSizes[1].width, otherSizes[1].height);
  cases.push_back({"same pixel count, other sizes", good, "the key", otherSizes});
  cases.push_back({"one image fewer", good, "the key", {shapesOf(images)[0]}});

  // Each case overwrites the same path and is read once. The label goes into the failure message
  // so the failing case can be told apart.
  for (Case& c : cases) {
    putBytes(path, c.bytes);
    EXPECT_FALSE(render::readTextureCacheFile(path, c.key, c.expected)) << c.what;
  }
  // Restoring the good bytes and reading them proves that the rejections above came from the
  // damage, not from a bad fixture. A missing file must also read as false.
  putBytes(path, good);
  std::vector<render::CachedImage> read = shapesOf(images);
  EXPECT_TRUE(render::readTextureCacheFile(path, "the key", read)) << "the fixture itself";
  EXPECT_FALSE(render::readTextureCacheFile(folder.file("missing.bin"), "the key", read));
}

// A FIFO planted at the path would block an open for reading until a writer
// came; a folder or a device is no cache file either.
TEST(TextureCacheFile, OnlyARegularFileIsRead) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test at once, so on Windows nothing below runs.
  GTEST_SKIP() << "Windows has no FIFOs or devices among its files";
#else
  ScratchFolder folder;
  // Creates a FIFO at the path. No writer ever opens it, so a reader that opened it blindly would
  // block here.
  ASSERT_EQ(mkfifo(folder.file("fifo.bin").c_str(), 0600), 0);
  fs::create_directory(folder.path() / "folder.bin");
  // /dev/zero is a device that never reaches end of file; it must be rejected without being read
  // as a cache.
  for (const std::string& path : {folder.file("fifo.bin"), folder.file("folder.bin"),
                                 std::string("/dev/zero")}) {
    std::vector<render::CachedImage> read = shapesOf(sampleImages());
    EXPECT_FALSE(render::readTextureCacheFile(path, "the key", read)) << path;
  }
#endif
}

// Temporary files of killed writers go once they are older than any write;
// beyond the bound, the oldest files go. Nothing else is touched.
TEST(TextureCacheFile, PruningKeepsTheNewestSizesAndLiveTemporaryFiles) {
  // Pruning is tested without a GPU. File times are set relative to now, so the outcome depends on
  // ages, not on the order of creation.
  ScratchFolder folder;
  const auto now = fs::file_time_type::clock::now();
  const auto aged = [&](const std::string& name, std::chrono::minutes age) {
    putBytes(folder.file(name), {'x'});
    fs::last_write_time(folder.path() / name, now - age);
  };
  // With N = kCacheEntries, N + 3 size files are made, aged 0 to N + 2 hours. The expected set
  // keeps the N - 1 newest, which together with the in-use file makes N.
  const size_t sizes = render::kCacheEntries + 3;
  for (size_t i = 0; i < sizes; ++i)  // size i was written i hours ago
    aged("static-targets-" + std::to_string(100 + i) + "x90.bin", std::chrono::minutes(60 * i));
  // The oldest file of all, but it is passed as the file in use, so it must survive.
  aged("static-targets-kept.bin", std::chrono::minutes(60 * 100));  // the one just used
  // The temporary files differ only in age, 61 minutes against 1. Only the older must go, so the
  // age limit for temporary files lies between these two.
  aged("static-targets-100x90.bin.tmp-dead-1", std::chrono::minutes(61));
  aged("static-targets-101x90.bin.tmp-live-2", std::chrono::minutes(1));
  // The name does not fit the cache pattern, so its age must not matter.
  aged("notes.txt", std::chrono::minutes(60 * 100));
  render::pruneTextureCache(folder.path().string(), folder.file("static-targets-kept.bin"));

  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    left.insert(entry.path().filename().string());
  std::set<std::string> expected = {"static-targets-kept.bin",
                                    "static-targets-101x90.bin.tmp-live-2", "notes.txt"};
  // i + 1 < N keeps sizes 0 to N - 2 hours old. Sizes N - 1 to N + 2 are expected to be removed.
  for (size_t i = 0; i + 1 < render::kCacheEntries; ++i)
    expected.insert("static-targets-" + std::to_string(100 + i) + "x90.bin");
  EXPECT_EQ(left, expected);
}

// The parent of the target is a regular file, so the folder cannot be created. The writer must
// return false and report a non-empty error.
TEST(TextureCacheFile, AFolderThatCannotBeMadeIsAnErrorNotACrash) {
  ScratchFolder folder;
  putBytes(folder.file("plain-file"), {'x'});
  std::string error;
  EXPECT_FALSE(render::writeTextureCacheFile(folder.file("plain-file/cache.bin"), "k",
                                             sampleImages(), error));
  EXPECT_NE(error, "");
}

TEST(TextureCacheFile, FolderFollowsTheXdgRules) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  };
  // An absolute XDG_CACHE_HOME is used as given. If it is unset, empty or relative, the folder is
  // HOME/.cache. Without a usable HOME the result is an empty string.
  const Case cases[] = {
      {"/x/cache", "/home/u", "/x/cache/windmill-demo"},
      {nullptr, "/home/u", "/home/u/.cache/windmill-demo"},
      {"", "/home/u", "/home/u/.cache/windmill-demo"},
      {"relative/cache", "/home/u", "/home/u/.cache/windmill-demo"},  // relative: ignored
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
  };
  for (const Case& c : cases) {
    // Null pointers are replaced by "(unset)" in the message, since streaming a null char pointer
    // is undefined.
    EXPECT_EQ(render::textureCacheFolder(c.xdg, c.home), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << ", " << (c.home ? c.home : "(unset)");
  }
}

#else  // the same binary built with a GPU: loading through the cache

using platform::glEntry;

constexpr int kWidth = 64;  // within the harness's 64 x 64 window
constexpr int kHeight = 36;
constexpr float kFrameTime = 30.0f;
// The path is relative to the scratch folder. loadAndDraw makes that folder XDG_CACHE_HOME, so by
// the rule above the cache lands at <folder>/windmill-demo/static-targets-64x36.bin.
const std::string kCacheFile = "windmill-demo/static-targets-64x36.bin";

struct Picture {
  std::vector<float> lensDirt;  // texture 0, client size
  std::vector<float> noise;     // texture 1, 1024 x 1024
  std::vector<float> frame;     // the window after a frame at kFrameTime
};

// Uses texture unit 15, then unbinds and makes unit 0 active again, so the read leaves no binding
// behind. glGetTexImage returns level 0 as RGBA floats, width * height * 4 values.
std::vector<float> readTexture(int number, int width, int height) {
  std::vector<float> pixels(static_cast<size_t>(width) * height * 4);
  glEntry<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0 + 15);
  glBindTexture(GL_TEXTURE_2D, gpu::resources().textures[number]);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  glEntry<PFNGLACTIVETEXTUREPROC>("glActiveTexture")(GL_TEXTURE0);
  return pixels;
}

// The size is checked before memcmp so that vectors of different lengths are never read past their
// end. Comparing bits also tells -0.0 from 0.0 and compares NaNs exactly.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class TextureCacheOnLlvmpipe : public ::testing::Test {
 protected:
  // The context and the reference are made once per suite. If the context fails, reference_ stays
  // null and every SetUp fails with the saved error.
  static void SetUpTestSuite() {
    std::string error;
    if (!gltest::ensureContext(&error)) {
      contextError_ = error;
      return;
    }
    // The reference: a load that never looks at a cache.
    ScratchFolder unused;
    // The reference loads with useCache false, so every later picture is compared against one that
    // has never touched a cache file.
    reference_ = new Picture(loadAndDraw(unused, false));
  }
  static void TearDownTestSuite() {
    delete reference_;
    reference_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(reference_, nullptr) << contextError_;
  }

  // Loads the demo with the cache under folder (or none), draws one frame,
  // reads all.
  static Picture loadAndDraw(const ScratchFolder& folder, bool useCache = true) {
    // Must come before loadDemo: it points the cache home at this test's scratch folder.
    setenv("XDG_CACHE_HOME", folder.path().c_str(), 1);
    Picture p;
    // After a failed load, or a frame with no shot, the picture returns with some vectors still
    // empty, and sameBits then reports a mismatch with the reference.
    if (!render::loadDemo(kWidth, kHeight, {.useTextureCache = useCache})) return p;
    p.lensDirt = readTexture(0, kWidth, kHeight);
    p.noise = readTexture(1, 1024, 1024);
    if (render::drawFrame(render::FrameRequest::at(kFrameTime)).shot < 0) return p;
    // glFinish waits for the frame to finish. Binding framebuffer 0 makes glReadPixels read the
    // window rather than whichever target the last pass left bound.
    glFinish();
    p.frame.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    glEntry<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, p.frame.data());
    return p;
  }

  static void expectLikeReference(const Picture& p, const char* what) {
    EXPECT_TRUE(sameBits(p.lensDirt, reference_->lensDirt)) << what << ": lens dirt";
    EXPECT_TRUE(sameBits(p.noise, reference_->noise)) << what << ": noise";
    EXPECT_TRUE(sameBits(p.frame, reference_->frame)) << what << ": frame";
  }

  static std::string key() {
    return render::staticTargetsKey(content::shippedContent(), kWidth, kHeight);
  }

  static Picture* reference_;
  static std::string contextError_;
};
Picture* TextureCacheOnLlvmpipe::reference_ = nullptr;
std::string TextureCacheOnLlvmpipe::contextError_;

// The cold start must write the file, and the warm start must leave its modification time
// unchanged.
TEST_F(TextureCacheOnLlvmpipe, AWarmStartGivesTheSameTexturesAndFrameAsACold) {
  ScratchFolder folder;
  const std::string path = folder.file(kCacheFile);
  expectLikeReference(loadAndDraw(folder), "cold start");
  ASSERT_TRUE(fs::exists(path)) << "the cold start wrote no cache file";
  const auto written = fs::last_write_time(path);
  expectLikeReference(loadAndDraw(folder), "warm start");
  EXPECT_EQ(fs::last_write_time(path), written) << "a good file was written again";

  // The warm start really takes its pixels from the file: one with the right
  // key and other pixels shows through.
  std::vector<render::CachedImage> images(2);
  // Constant 0.25 and 0.5 are written under the valid key, at the sizes of texture 0 (client size)
  // and texture 1 (1024 x 1024). Seeing them in the loaded textures proves the warm start took its
  // pixels from the file.
  images[0] = {kWidth, kHeight, std::vector<float>(static_cast<size_t>(kWidth) * kHeight * 4, 0.25f)};
  images[1] = {1024, 1024, std::vector<float>(1024 * 1024 * 4, 0.5f)};
  std::string error;
  ASSERT_TRUE(render::writeTextureCacheFile(path, key(), images, error)) << error;
  const Picture planted = loadAndDraw(folder);
  EXPECT_TRUE(sameBits(planted.lensDirt, images[0].rgba));
  EXPECT_TRUE(sameBits(planted.noise, images[1].rgba));
}

// llvmpipe compiles for the CPU it runs on: a fused multiply-add rounds
// otherwise, so two CPUs sharing a home folder need keys of their own.
TEST_F(TextureCacheOnLlvmpipe, TheKeyNamesTheCpuFeatures) {
  const std::string features = render::cpuFeatureText();
#if defined(__x86_64__)
  // The spaces added around the text let a whole-word match find "sse2" even as the first or last
  // word.
  EXPECT_NE((" " + features + " ").find(" sse2 "), std::string::npos) << features;
#endif
  // The features must appear as a line of their own in the key.
  EXPECT_NE(key().find("\ncpu: " + features + "\n"), std::string::npos) << key();
}

TEST_F(TextureCacheOnLlvmpipe, DamagedOrForeignFilesAreIgnoredAndRewritten) {
  ScratchFolder folder;
  const std::string path = folder.file(kCacheFile);
  loadAndDraw(folder);
  // The good bytes come from the cold start of this same folder. Each case must both match the
  // reference and leave those exact bytes on disk again, proving the damaged file was rewritten.
  const std::vector<char> good = bytesOf(path);
  ASSERT_FALSE(good.empty());

  struct Case {
    const char* what;
    std::vector<char> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"truncated", std::vector<char>(good.begin(), good.end() - 4096)});
  std::vector<char> flipped = good;
  // One bit, 4096 bytes from the end, is changed. The file keeps its length and only its content
  // differs.
  flipped[flipped.size() - 4096] ^= 0x40;
  cases.push_back({"corrupted pixel", flipped});
  // A file from another driver or build: whole and well formed, other key.
  const std::vector<render::CachedImage> zeros = {
      {kWidth, kHeight, std::vector<float>(static_cast<size_t>(kWidth) * kHeight * 4, 0.0f)},
      {1024, 1024, std::vector<float>(1024 * 1024 * 4, 0.0f)}};
  std::string error;
  const std::string foreignPath = folder.file("foreign.bin");
  // The file is well formed, but its key has an extra suffix, so it must be treated like a damaged
  // one.
  ASSERT_TRUE(render::writeTextureCacheFile(foreignPath, key() + " (other build)", zeros, error))
      << error;
  cases.push_back({"foreign key", bytesOf(foreignPath)});

  for (const Case& c : cases) {
    putBytes(path, c.bytes);
    expectLikeReference(loadAndDraw(folder), c.what);
    EXPECT_TRUE(bytesOf(path) == good) << c.what << ": the file was not rewritten";
  }
}

TEST_F(TextureCacheOnLlvmpipe, AnUnusableCacheFolderDoesNotStopLoading) {
  ScratchFolder folder;
  // The cache home is a plain file: no folder can be made under it (as root too).
  putBytes(folder.file("windmill-demo"), {'x'});
  std::vector<std::string> warnings;
  const platform::LogSink previous = platform::setLogSink(
      {[](void* context, platform::LogLevel, const char* message) {
         static_cast<std::vector<std::string>*>(context)->push_back(message);
       },
       &warnings});
  const Picture p = loadAndDraw(folder);
  // The previous sink is restored before any check, so a failing expectation cannot leave logging
  // pointed at this local vector.
  platform::setLogSink(previous);
  expectLikeReference(p, "unusable folder");
  int cacheWarnings = 0;
  for (const std::string& w : warnings) cacheWarnings += w.find("texture cache") != std::string::npos;
  // Exactly one warning mentioning "texture cache" is expected, and loading still matches the
  // reference.
  EXPECT_EQ(cacheWarnings, 1);
}

TEST_F(TextureCacheOnLlvmpipe, SwitchedOffItReadsAndWritesNothing) {
  ScratchFolder folder;
  expectLikeReference(loadAndDraw(folder, false), "cache off");
  // With the cache switched off, not even the cache folder may be created.
  EXPECT_FALSE(fs::exists(folder.file("windmill-demo")));
}

#endif  // TEXTURE_CACHE_GL_TESTS

}  // namespace
