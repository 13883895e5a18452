#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "content_tables.h"

// The textures of the static targets depend only on their sizes, the text of
// the programs that draw them, what those passes are given and the OpenGL
// driver. Drawing them takes seconds at large sizes, so loading keeps them in
// a file in the user's cache folder, one per client size, and a later start
// at that size reads them back instead. A file is used only when the key
// stored inside it equals the key of this start, byte for byte, and its
// length and checksum are right; anything else is drawn again and the file
// rewritten.
namespace render {

// Loading uses the cache unless its LoadOptions say otherwise; a direct fill
// (a redo after a shader edit) does not.

// $XDG_CACHE_HOME/windmill-demo when that is an absolute path, else
// $HOME/.cache/windmill-demo; "" when neither applies (no cache).
std::string textureCacheFolder(const char* xdgCacheHome, const char* home);
std::string textureCacheFolder();  // from the environment

struct CachedImage {
  int width = 0;
  int height = 0;
  std::vector<float> rgba;  // width * height * 4 floats, bottom row first
};

// Writes key and images to a temporary file beside path and renames it over
// path, so a reader sees the old file or the whole new one. Makes the folder
// if needed. False with a one-line reason in error; nothing is left behind.
bool writeTextureCacheFile(const std::string& path, const std::string& key,
                           const std::vector<CachedImage>& images, std::string& error);

// Fills the pixels of images, whose sizes say what is expected. False when
// the file is missing or unreadable, shorter or longer than those sizes make
// it, fails its checksum, or was written under another key; images' pixels
// are then unspecified.
bool readTextureCacheFile(const std::string& path, const std::string& key,
                          std::vector<CachedImage>& images);

// The cache keeps at most this many files (window sizes); the oldest go
// first.
constexpr size_t kCacheEntries = 8;
// A temporary file older than this was left by a writer that was killed.
constexpr auto kTemporaryFileAge = std::chrono::hours(1);

// Removes from folder the temporary files older than kTemporaryFileAge and
// the oldest cache files beyond kCacheEntries, keeping keep (a path) in any
// case. Nothing else in the folder is touched.
void pruneTextureCache(const std::string& folder, const std::string& keep);

// The CPU's instruction-set extensions that a software renderer compiles its
// shaders for ("sse2 sse3 ... avx2 fma"); empty where unknown.
std::string cpuFeatureText();

// Everything that decides the static targets' bits at this client size: the
// driver's strings, the targets' sizes, and per generating pass its program's
// text, inputs and every uniform value it is given, and the CPU's features.
// Needs a current context.
std::string staticTargetsKey(const content::ContentTables& tables, int clientWidth,
                             int clientHeight);

// Fills every static
// target from the cache file for this size and returns true, or returns false
// (nothing changed) when the file cannot be used.
bool restoreStaticTargets(const content::ContentTables& tables, int clientWidth,
                          int clientHeight);

// After the static targets
// were drawn, writes them to the cache file for this size. A failure to write
// is reported once through the log and otherwise ignored.
void storeStaticTargets(const content::ContentTables& tables, int clientWidth, int clientHeight);

}  // namespace render
