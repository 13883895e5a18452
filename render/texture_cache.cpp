/*
 * Keeps the drawn pixels of the static render targets in one file per client size in the user's
 * cache folder, so that a later start at that size can upload them instead of drawing them again.
 * restoreStaticTargets works out the expected image sizes and a text key built from the driver's
 * strings, the CPU's features, the targets' sizes and, for each generating pass, its program text
 * and uniform values. It reads the file through readTextureCacheFile and uploads the pixels only
 * when the key, the length and the checksum all match. storeStaticTargets reads the drawn textures
 * back from the GPU and hands them to writeTextureCacheFile, which writes a temporary file and
 * renames it into place. Both then prune the folder, and both need a current OpenGL context whose
 * static target textures already exist.
 */
#include "texture_cache.h"

#include <fcntl.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "frame_renderer.h"
#include "gl.h"
#include "gpu_resources.h"
#include "log.h"

namespace render {

namespace {

// The reader compares a file's first eight bytes with these and rejects the file before it reads
// anything else.
constexpr char kMagic[8] = {'W', 'M', 'D', 'T', 'E', 'X', '0', '1'};
constexpr uint32_t kByteOrderMark = 0x01020304u;  // a file from a host of other byte order fails
// A read that expects more images than this returns false before it touches the file.
constexpr uint32_t kMaxImages = 64;

// Running 64-bit checksum: bytes for the header, whole words for the pixels.
class Checksum {
 public:
  // Folds in one byte at a time: xor into the running value, then multiply by kPrime, wrapping
  // modulo 2^64. It serves the header, whose fields have any length.
  void bytes(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) value_ = (value_ ^ p[i]) * kPrime;
  }
  // size is a multiple of 8.
  void words(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    // Each step xors in one 8-byte word copied with memcpy, so the data needs no alignment. Pixel
    // blocks are width*height*16 bytes, which is always a multiple of 8.
    for (size_t i = 0; i < size; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      value_ = (value_ ^ w) * kPrime;
      // Folds the high bits back into the low ones after each word.
      value_ ^= value_ >> 31;
    }
  }
  uint64_t value() const { return value_; }

 private:
  static constexpr uint64_t kPrime = 0x100000001b3ull;
  // The writer and the reader must start from the same value with the same multiplier, because the
  // stored checksum is compared with one recomputed on reading.
  uint64_t value_ = 0xcbf29ce484222325ull;
};

// The deleter of File: it closes the stream when the owning pointer goes away, so every early
// return in the read path closes the file.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Four float channels a pixel, so 256 x 128 gives 256*128*16 = 524288 bytes. The width and height
// are widened to size_t before multiplying.
size_t pixelBytes(const CachedImage& image) {
  return static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4 * sizeof(float);
}

// Header fields in the order they are written and checked.
struct Header {
  uint32_t byteOrder = kByteOrderMark;
  // Checked against the reader's own key length before the key bytes are read.
  uint32_t keyLength = 0;
  uint32_t imageCount = 0;
};

// Writes a value's exact bits as eight hex digits, so the key changes whenever the bits change,
// even where two values compare equal. 1.0f gives " 3f800000", and 0.0f and -0.0f give different
// text.
void appendFloat(std::string& out, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  char text[16];
  std::snprintf(text, sizeof text, " %08x", static_cast<unsigned>(bits));
  out += text;
}

// One key line per named value: the name, then the bits of each component, then a newline.
void appendFloats(std::string& out, const char* name, const float* values, int count) {
  out += name;
  for (int i = 0; i < count; ++i) appendFloat(out, values[i]);
  out += '\n';
}

// A null from glGetString becomes "?", so the key text can always be built.
const char* glText(GLenum name) {
  const GLubyte* text = glGetString(name);
  return text ? reinterpret_cast<const char*>(text) : "?";
}

// Without the driver's name and version there is no key to trust.
bool driverKnown() { return glGetString(GL_RENDERER) && glGetString(GL_VERSION); }

// The static targets' textures in creation order, with their sizes.
struct StaticTexture {
  int texture;
  gpu::TargetSize size;
};

// Texture numbers count every attachment of every target, static or not, so they index the same
// textures array that restore and store use. For example, a non-static target with two attachments
// followed by a static one with one attachment gives texture 2.
std::vector<StaticTexture> staticTextures(const content::ContentTables& tables, int clientWidth,
                                          int clientHeight) {
  std::vector<StaticTexture> out;
  int texture = 0;
  for (int r = 0; r < tables.targetCount; ++r) {
    const content::TargetDesc& target = tables.targets[r];
    for (int k = 0; k < target.attachmentCount; ++k, ++texture) {
      if (target.isStatic != 0)
        out.push_back({texture, gpu::targetSize(target, clientWidth, clientHeight)});
    }
  }
  return out;
}

// The passes the fill draws: those of shot 0 into static targets, in order.
std::vector<int> generatingPasses(const content::ContentTables& tables) {
  std::vector<int> out;
  // The list holds its count first, then that many pass ids.
  const int32_t* list = &tables.passList[tables.shots[0].passListOffset];
  for (int i = 0; i < list[0]; ++i) {
    if (content::isGeneratedAtLoad(tables, list[1 + i])) out.push_back(list[1 + i]);
  }
  return out;
}

// A client size of 1920x1080 gives folder + "/static-targets-1920x1080.bin". An empty folder gives
// an empty path, which callers treat as having no cache.
std::string cacheFilePath(int clientWidth, int clientHeight) {
  const std::string folder = textureCacheFolder();
  if (folder.empty()) return {};
  return folder + "/static-targets-" + std::to_string(clientWidth) + "x" +
         std::to_string(clientHeight) + ".bin";
}

}  // namespace

// With XDG_CACHE_HOME unset or relative and HOME=/home/user, the result is
// /home/user/.cache/windmill-demo. When HOME is also unset or relative, the result is empty.
std::string textureCacheFolder(const char* xdgCacheHome, const char* home) {
  // A relative XDG_CACHE_HOME is to be ignored, as if unset.
  if (xdgCacheHome && xdgCacheHome[0] == '/') return std::string(xdgCacheHome) + "/windmill-demo";
  if (home && home[0] == '/') return std::string(home) + "/.cache/windmill-demo";
  return {};
}

std::string textureCacheFolder() {
  return textureCacheFolder(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
}

bool writeTextureCacheFile(const std::string& path, const std::string& key,
                           const std::vector<CachedImage>& images, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target(path);
  // A folder that already exists is not an error here.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) {
    error = "cannot make " + target.parent_path().string() + ": " + ec.message();
    return false;
  }
  // Checked before any file is created, so a mismatched image leaves nothing behind and every
  // later write is sized from the vector itself.
  for (const CachedImage& image : images) {
    if (image.rgba.size() * sizeof(float) != pixelBytes(image)) {
      error = "an image's pixels do not match its size";
      return false;
    }
  }

  // A name no other writer picks, so parallel starts never share a file.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%llx-%x", static_cast<unsigned long long>(stamp),
                static_cast<unsigned>(std::random_device{}()));
  const std::string temporary = path + suffix;

  bool written = false;
  {
    // The stream is closed at the end of this block, before the rename.
    File file(std::fopen(temporary.c_str(), "wb"));
    if (!file) {
      error = "cannot create " + temporary + ": " + std::strerror(errno);
      return false;
    }
    Header header;
    header.keyLength = static_cast<uint32_t>(key.size());
    header.imageCount = static_cast<uint32_t>(images.size());
    Checksum sum;
    // Every header write also feeds the checksum byte by byte, in the same order in which the
    // reader's get() consumes the bytes.
    auto put = [&](const void* data, size_t size) {
      sum.bytes(data, size);
      return std::fwrite(data, 1, size, file.get()) == size;
    };
    // The layout is the magic, the byte-order mark, the key length, the key bytes and the image
    // count. Then comes one int32 width/height pair per image, then all the pixels, then the
    // 8-byte checksum. && stops at the first failed write.
    bool ok = put(kMagic, sizeof kMagic) && put(&header.byteOrder, 4) &&
              put(&header.keyLength, 4) && put(key.data(), key.size()) &&
              put(&header.imageCount, 4);
    for (size_t i = 0; ok && i < images.size(); ++i) {
      const int32_t size[2] = {images[i].width, images[i].height};
      ok = put(size, sizeof size);
    }
    // Pixels are summed as words, matching the reader's sum.words over the same block.
    for (size_t i = 0; ok && i < images.size(); ++i) {
      sum.words(images[i].rgba.data(), pixelBytes(images[i]));
      ok = std::fwrite(images[i].rgba.data(), 1, pixelBytes(images[i]), file.get()) ==
           pixelBytes(images[i]);
    }
    const uint64_t check = sum.value();
    // The checksum itself is written raw and is not summed.
    ok = ok && std::fwrite(&check, 1, sizeof check, file.get()) == sizeof check;
    // Flushing makes buffered write errors appear before ok is judged.
    ok = ok && std::fflush(file.get()) == 0;
    written = ok;
    if (!ok) error = "cannot write " + temporary + ": " + std::strerror(errno);
    // release() hands the stream to fclose so that it is not closed a second time. fclose can
    // still fail while writing out the buffered data, so its result counts.
    ok = std::fclose(file.release()) == 0 && ok;
    // Reports a close failure only when the writes had succeeded, so that an earlier message is
    // kept.
    if (written && !ok) {
      error = "cannot write " + temporary + ": " + std::strerror(errno);
      written = false;
    }
  }
  if (written) {
    // rename replaces a file that already exists at path.
    fs::rename(temporary, target, ec);
    if (ec) error = "cannot rename " + temporary + " to " + path + ": " + ec.message();
    written = !ec;
  }
  // Any failure, the rename included, removes the temporary file.
  if (!written) fs::remove(temporary, ec);
  return written;
}

namespace {

// The cache file for reading, or nullptr. Opening a FIFO planted at the path
// would wait for a writer that never comes, and a device would never end:
// only a regular file is read.
File openRegularFile(const std::string& path) {
  // Windows has neither flag (nor FIFOs among files), and wants binary asked for.
#if defined(O_NONBLOCK) && defined(O_CLOEXEC)
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#else
  constexpr int kFlags = O_RDONLY | O_BINARY;
#endif
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer.
  const int fd = ::open(path.c_str(), kFlags);
  if (fd < 0) return nullptr;
  struct stat info {};
  // fstat on the descriptor checks the object that was actually opened, whatever the path names
  // afterwards.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // On success the FILE owns the descriptor, and closing File closes it. On failure the descriptor
  // is closed here.
  File file(::fdopen(fd, "rb"));
  if (!file) ::close(fd);
  return file;
}

}  // namespace

bool readTextureCacheFile(const std::string& path, const std::string& key,
                          std::vector<CachedImage>& images) {
  File file(openRegularFile(path));
  if (!file || images.size() > kMaxImages) return false;

  // The length the expected sizes give, against the file's own.
  uint64_t expected = sizeof kMagic + 12 + key.size() + 8 * images.size() + 8;
  for (const CachedImage& image : images) expected += pixelBytes(image);
  // Checking the length first means a file of the wrong size is never parsed.
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long length = std::ftell(file.get());
  if (length < 0 || static_cast<uint64_t>(length) != expected) return false;
  std::rewind(file.get());

  Checksum sum;
  auto get = [&](void* data, size_t size) {
    if (std::fread(data, 1, size, file.get()) != size) return false;
    sum.bytes(data, size);
    return true;
  };
  char magic[sizeof kMagic];
  Header header;
  // Each field is checked right after it is read, so reading stops at the first mismatch.
  if (!get(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return false;
  if (!get(&header.byteOrder, 4) || header.byteOrder != kByteOrderMark) return false;
  if (!get(&header.keyLength, 4) || header.keyLength != key.size()) return false;
  std::string stored(key.size(), '\0');
  if (!get(stored.data(), stored.size()) || stored != key) return false;
  if (!get(&header.imageCount, 4) || header.imageCount != images.size()) return false;
  for (const CachedImage& image : images) {
    int32_t size[2];
    if (!get(size, sizeof size) || size[0] != image.width || size[1] != image.height) return false;
  }
  for (CachedImage& image : images) {
    // Sized before reading so that fread has room. A short read returns false with the pixels
    // partly filled.
    image.rgba.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    if (std::fread(image.rgba.data(), 1, pixelBytes(image), file.get()) != pixelBytes(image))
      return false;
    sum.words(image.rgba.data(), pixelBytes(image));
  }
  uint64_t check = 0;
  if (std::fread(&check, 1, sizeof check, file.get()) != sizeof check) return false;
  // True only when the stored checksum equals the one recomputed over everything read.
  return check == sum.value();
}

void pruneTextureCache(const std::string& folder, const std::string& keep) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  std::vector<std::pair<fs::file_time_type, fs::path>> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    // Only names that begin with "static-targets-" are considered, so other files in the folder
    // stay.
    if (name.rfind("static-targets-", 0) != 0) continue;
    std::error_code timeError;
    const fs::file_time_type written = fs::last_write_time(path, timeError);
    // Entries whose time cannot be read, or which are not regular files, are skipped.
    if (timeError || !it->is_regular_file(timeError)) continue;
    if (name.find(".bin.tmp-") != std::string::npos) {
      // A writer that was killed left it; a live one finishes in seconds.
      if (now - written > kTemporaryFileAge) fs::remove(path, timeError);
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0 &&
               path.string() != keep) {
      entries.emplace_back(written, path);
    }
  }
  // keep is never in entries, so at most kCacheEntries - 1 others stay beside it. With 10 others
  // sorted newest first, indices 7 to 9 are removed, leaving 7 plus keep.
  if (entries.size() < kCacheEntries) return;
  // The oldest go; a size in use was written at its last miss.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = kCacheEntries - 1; i < entries.size(); ++i) fs::remove(entries[i].second, ec);
}

std::string cpuFeatureText() {
  std::string out;
#if defined(__x86_64__) || defined(__i386__)
  // What LLVM may compile llvmpipe's and lavapipe's shaders for on this
  // machine: a fused multiply-add or a wider vector rounds differently.
  __builtin_cpu_init();
  const auto add = [&out](bool has, const char* name) {
    if (!has) return;
    if (!out.empty()) out += ' ';
    out += name;
  };
  // The fixed order means the same machine always gives the same text, and so the same key.
  add(__builtin_cpu_supports("sse2"), "sse2");
  add(__builtin_cpu_supports("sse3"), "sse3");
  add(__builtin_cpu_supports("ssse3"), "ssse3");
  add(__builtin_cpu_supports("sse4.1"), "sse4.1");
  add(__builtin_cpu_supports("sse4.2"), "sse4.2");
  add(__builtin_cpu_supports("popcnt"), "popcnt");
  add(__builtin_cpu_supports("avx"), "avx");
  add(__builtin_cpu_supports("avx2"), "avx2");
  add(__builtin_cpu_supports("fma"), "fma");
  // clang has no "f16c" for __builtin_cpu_supports: CPUID leaf 1 tells it.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  add(__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C), "f16c");
  add(__builtin_cpu_supports("bmi"), "bmi");
  add(__builtin_cpu_supports("bmi2"), "bmi2");
  add(__builtin_cpu_supports("avx512f"), "avx512f");
  add(__builtin_cpu_supports("avx512bw"), "avx512bw");
  add(__builtin_cpu_supports("avx512dq"), "avx512dq");
  add(__builtin_cpu_supports("avx512vl"), "avx512vl");
#endif
  return out;
}

std::string staticTargetsKey(const content::ContentTables& tables, int clientWidth,
                             int clientHeight) {
  // Any change to this first line changes every key, so files written under another text stop
  // matching.
  std::string key = "static targets, format 1\n";
  key += std::string("driver: ") + glText(GL_VENDOR) + " | " + glText(GL_RENDERER) + " | " +
         glText(GL_VERSION) + " | " + glText(GL_SHADING_LANGUAGE_VERSION) + "\n";
  key += "cpu: " + cpuFeatureText() + "\n";
  key += "client " + std::to_string(clientWidth) + "x" + std::to_string(clientHeight) + "\n";
  for (const StaticTexture& t : staticTextures(tables, clientWidth, clientHeight)) {
    key += "texture " + std::to_string(t.texture) + " " + std::to_string(t.size.width) + "x" +
           std::to_string(t.size.height) + "\n";
  }
  // What each pass is given, as drawPass gives it: shot 0 at time 0.
  const FrameState frame = evaluateShot(tables, 0, 0.0f, clientWidth, clientHeight, 0.0f, 0.0f);
  for (const int passId : generatingPasses(tables)) {
    const content::PassDesc& pass = tables.passes[passId];
    const gpu::TargetSize size = content::passSize(tables, passId, clientWidth, clientHeight);
    key += "pass " + std::to_string(passId) + " program " + std::to_string(pass.program) +
           " target " + std::to_string(pass.target) + " at " + std::to_string(size.width) + "x" +
           std::to_string(size.height) + "\n";
    const content::ProgramDesc& program = tables.programs[pass.program];
    // The full source text of the program goes into the key, so any change to a shader makes the
    // file unusable.
    for (int s = 0; s < program.sourceCount; ++s) {
      key += tables.sourceTable[tables.programSourceList[program.sourceOffset + s]];
    }
    key += "\ninputs";
    const content::PassInputs& inputs = tables.passInputs[passId];
    for (int i = 0; i < inputs.count; ++i) key += " " + std::to_string(inputs.texture[i]);
    key += "\n";
    const content::ConstantUniformList& constants = tables.constantUniforms[passId];
    for (int u = 0; u < constants.count; ++u) {
      const content::ConstantUniform& entry = constants.entries[u];
      // Component counts from 1 to 3 are used as given; any other count records 4 floats.
      appendFloats(key, tables.sourceTable[entry.nameIndex],
                   &tables.curvePool[entry.poolOffset],
                   entry.componentCount >= 1 && entry.componentCount <= 3 ? entry.componentCount
                                                                          : 4);
    }
    // The frame's channel values and camera matrices are added for every generating pass, the same
    // text each time.
    for (int c = 0; c < frame.inputs.channelCount; ++c) {
      const content::ChannelDesc& channel = frame.inputs.channels[c];
      appendFloats(key, tables.sourceTable[channel.nameIndex], frame.channels.value[c],
                   channel.componentCount >= 1 && channel.componentCount <= 3
                       ? channel.componentCount
                       : 4);
    }
    appendFloats(key, "uV", frame.camera.uV.m, 16);
    appendFloats(key, "uFrustum", frame.camera.uFrustum.m, 16);
  }
  return key;
}

bool restoreStaticTargets(const content::ContentTables& tables, int clientWidth,
                          int clientHeight) {
  if (!driverKnown()) return false;
  const std::string path = cacheFilePath(clientWidth, clientHeight);
  if (path.empty()) return false;
  // The expected sizes come from the content and the client size, never from the file.
  const std::vector<StaticTexture> textures = staticTextures(tables, clientWidth, clientHeight);
  std::vector<CachedImage> images(textures.size());
  for (size_t i = 0; i < textures.size(); ++i) {
    images[i].width = textures[i].size.width;
    images[i].height = textures[i].size.height;
  }
  const bool read =
      readTextureCacheFile(path, staticTargetsKey(tables, clientWidth, clientHeight), images);
  // Pruning runs on a hit or a miss alike and always keeps this size's file.
  pruneTextureCache(textureCacheFolder(), path);
  if (!read) return false;

  // On the active unit: the fill binds the units it leaves behind afterwards.
  for (size_t i = 0; i < textures.size(); ++i) {
    // Replaces the pixels of level 0 and keeps the texture's existing storage. Rows go bottom
    // first, as glGetTexImage returned them when they were stored.
    glBindTexture(GL_TEXTURE_2D, gpu::resources().textures[textures[i].texture]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, images[i].width, images[i].height, GL_RGBA, GL_FLOAT,
                    images[i].rgba.data());
  }
  return true;
}

void storeStaticTargets(const content::ContentTables& tables, int clientWidth, int clientHeight) {
  if (!driverKnown()) return;
  const std::string path = cacheFilePath(clientWidth, clientHeight);
  if (path.empty()) return;
  // A generator that did not link left zeros: nothing worth keeping.
  for (const int passId : generatingPasses(tables)) {
    GLint status = GL_FALSE;
    platform::glEntry<PFNGLGETPROGRAMIVPROC>("glGetProgramiv")(
        gpu::resources().programs[tables.passes[passId].program], GL_LINK_STATUS, &status);
    if (status != GL_TRUE) return;
  }
  const std::vector<StaticTexture> textures = staticTextures(tables, clientWidth, clientHeight);
  std::vector<CachedImage> images(textures.size());
  for (size_t i = 0; i < textures.size(); ++i) {
    images[i].width = textures[i].size.width;
    images[i].height = textures[i].size.height;
    // Sized to width*height*4 floats before glGetTexImage writes into it.
    images[i].rgba.resize(static_cast<size_t>(images[i].width) * images[i].height * 4);
    glBindTexture(GL_TEXTURE_2D, gpu::resources().textures[textures[i].texture]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, images[i].rgba.data());
  }
  std::string error;
  if (!writeTextureCacheFile(path, staticTargetsKey(tables, clientWidth, clientHeight), images,
                             error)) {
    // Logged as a warning; the targets are already drawn, so loading goes on.
    platform::log(platform::LogLevel::Warning, "texture cache not written: %s", error.c_str());
  }
  pruneTextureCache(textureCacheFolder(), path);
}

}  // namespace render
