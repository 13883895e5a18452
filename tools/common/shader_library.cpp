/*
 * Keeps the fragment-shader snippets the studio builds from. Each snippet is either the embedded
 * text or a file "NN_*.glsl" in a folder, and programs are rebuilt when files change. The
 * constructor makes tables_, a copy of the shipped content whose source table points into texts_,
 * so every build uses the current texts. poll rereads changed files through readFile, rebuilds
 * each program that uses a changed snippet, swaps it in with render::replaceProgram and redoes the
 * load-time textures. mapLog turns driver error positions in the joined text into file and line.
 * inspectLoadedPrograms replaces programs that failed to link at load with builds of the shipped
 * text.
 */
#include "shader_library.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "embedded_shaders.h"
#include "gl.h"
#include "log.h"
#include "runtime_gl.h"

namespace studio {

namespace fs = std::filesystem;

namespace {

// The role part of each snippet's file name, for the embedded copies.
std::string embeddedName(int snippet) {
  // E.g. snippet 7 gives "07_*.glsl".
  char name[16];
  std::snprintf(name, sizeof name, "%02d_*.glsl", snippet);
  return name;
}

bool linkStatus(GLuint program) {
  GLint linked = GL_FALSE;
  platform::glEntry<PFNGLGETPROGRAMIVPROC>("glGetProgramiv")(program, GL_LINK_STATUS, &linked);
  return linked == GL_TRUE;
}

// The buffer holds at least one byte. written excludes the terminating null, which resize drops.
std::string programLog(GLuint program) {
  GLint length = 0;
  platform::glEntry<PFNGLGETPROGRAMIVPROC>("glGetProgramiv")(program, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
  GLsizei written = 0;
  platform::glEntry<PFNGLGETPROGRAMINFOLOGPROC>("glGetProgramInfoLog")(
      program, static_cast<GLsizei>(log.size()), &written, log.data());
  log.resize(static_cast<size_t>(written));
  return log;
}

}  // namespace

ShaderLibrary::ShaderLibrary(const std::string& folder)
    : texts_(shaders::kSnippetCount),
      files_(shaders::kSnippetCount),
      errors_(content::kProgramCount),
      builtIn_(content::kProgramCount, false) {
  // Every snippet starts from its embedded text; files found below replace these.
  for (int s = 0; s < shaders::kSnippetCount; ++s) texts_[s] = shaders::kSnippets[s];

  std::error_code ec;
  if (!folder.empty() && fs::is_directory(folder, ec)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      // Accepts names of at least nine characters that end in ".glsl" and start with two digits
      // and '_', e.g. "03_x.glsl", and the two digits give the snippet number. When two files
      // share a number, the one listed last wins.
      if (name.size() < 9 || name.compare(name.size() - 5, 5, ".glsl") != 0) continue;
      if (!isdigit(static_cast<unsigned char>(name[0])) ||
          !isdigit(static_cast<unsigned char>(name[1])) || name[2] != '_')
        continue;
      const int s = (name[0] - '0') * 10 + (name[1] - '0');
      // Numbers at or above kSnippetCount are ignored.
      if (s < shaders::kSnippetCount) files_[s].path = entry.path().string();
    }
    int found = 0;
    for (int s = 0; s < shaders::kSnippetCount; ++s) {
      if (files_[s].path.empty()) {
        notes_.push_back("no file for snippet " + std::to_string(s) + " in " + folder +
                         "; using the built-in copy");
        continue;
      }
      ++found;
      // force reads each file whatever time and size were recorded for it.
      readFile(s, true);
    }
    // poll watches the folder only when at least one file was found.
    readsFiles_ = found > 0;
    folder_ = folder;
    // Files refused at start are told once, with the other notes.
    notes_.insert(notes_.end(), refused_.begin(), refused_.end());
    refused_.clear();
  } else if (!folder.empty()) {
    notes_.push_back("no shader folder " + folder + "; using the built-in snippets");
  }

  // sources_ starts as the shipped source table, and the first kSnippetCount entries are pointed
  // at texts_. Those c_str pointers stay valid only until a text is replaced, which is why poll
  // resets sources_[s] after each reread.
  const content::ContentTables& shipped = content::shippedContent();
  for (int i = 0; i < content::kSourceCount; ++i) sources_[i] = shipped.sourceTable[i];
  for (int s = 0; s < shaders::kSnippetCount; ++s) sources_[s] = texts_[s].c_str();
  tables_ = shipped;
  tables_.sourceTable = sources_;
}

// "?" for an out-of-range number; e.g. "07_*.glsl (built in)" when snippet 7 has no file.
std::string ShaderLibrary::fileName(int snippet) const {
  if (snippet < 0 || snippet >= shaders::kSnippetCount) return "?";
  if (files_[snippet].path.empty()) return embeddedName(snippet) + " (built in)";
  return fs::path(files_[snippet].path).filename().string();
}

namespace {

// Nanoseconds, so two edits within the same second still differ.
long long modificationTime(const struct stat& info) {
  return static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

}  // namespace

// A missing or non-regular file is not counted as a change. Only a different time or size of a
// file that is there counts.
bool ShaderLibrary::filesChanged() const {
  for (const FileState& file : files_) {
    struct stat info {};
    if (file.path.empty() || stat(file.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      continue;
    if (modificationTime(info) != file.mtime || info.st_size != file.size) return true;
  }
  return false;
}

bool ShaderLibrary::filesSettling() const {
  return std::any_of(files_.begin(), files_.end(), [](const FileState& f) { return f.settling; });
}

// Returns true only when the snippet's text changed. Unchanged time and size skip the read unless
// it is forced or the file is settling. A file modified less than a second ago stays settling and
// is read again on the next poll; e.g. a file whose time is 0.4 s old is reread even when stat
// shows nothing new.
bool ShaderLibrary::readFile(int snippet, bool force) {
  FileState& file = files_[snippet];
  if (file.path.empty()) return false;
  struct stat info {};
  if (stat(file.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const long long mtime = modificationTime(info);
  if (!force && !file.settling && mtime == file.mtime && info.st_size == file.size) return false;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long nowNs = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  file.settling = nowNs - mtime < 1000000000LL;
  const std::string name = fs::path(file.path).filename().string();
  const std::string tooLarge = name + " is over " + std::to_string(kMaxSnippetBytes / 1024) +
                               " KB; not read, " +
                               (force ? "the built-in copy is used" : "the last good text stays");
  if (info.st_size > kMaxSnippetBytes) {
    file.mtime = mtime;
    file.size = info.st_size;
    file.settling = false;  // refused once, not again until it changes
    refused_.push_back(tooLarge);
    return false;
  }
  std::ifstream in(file.path, std::ios::binary);
  if (!in) return false;
  // Time and size are recorded before reading, so a refused read is not repeated until the file
  // changes or is still settling.
  file.mtime = mtime;
  file.size = info.st_size;
  // Read up to just past the limit: the file may have grown since stat().
  std::string text;
  char chunk[65536];
  // Stops once the text passes the limit, so at most one chunk beyond it is read.
  while (in && text.size() <= static_cast<size_t>(kMaxSnippetBytes)) {
    in.read(chunk, sizeof chunk);
    text.append(chunk, static_cast<size_t>(in.gcount()));
  }
  if (text.size() > static_cast<size_t>(kMaxSnippetBytes)) {
    refused_.push_back(tooLarge);
    return false;
  }
  // On a normal poll, identical text reports no change, so touching a file rebuilds nothing.
  if (!force && text == texts_[snippet]) return false;
  texts_[snippet] = std::move(text);
  return true;
}

// Each program is listed once, even when it uses the snippet more than once.
std::vector<int> ShaderLibrary::programsUsing(int snippet) const {
  std::vector<int> programs;
  for (int p = 0; p < content::kProgramCount; ++p) {
    const content::ProgramDesc& desc = tables_.programs[p];
    for (int i = 0; i < desc.sourceCount; ++i) {
      if (tables_.programSourceList[desc.sourceOffset + i] == snippet) {
        programs.push_back(p);
        break;
      }
    }
  }
  return programs;
}

std::string ShaderLibrary::mapLog(int program, const std::string& log) const {
  const content::ProgramDesc& desc = tables_.programs[program];
  // Line of the joined text on which each snippet starts.
  std::vector<int> firstLine(static_cast<size_t>(desc.sourceCount));
  int line = 1;
  for (int i = 0; i < desc.sourceCount; ++i) {
    firstLine[static_cast<size_t>(i)] = line;
    const char* text = tables_.sourceTable[tables_.programSourceList[desc.sourceOffset + i]];
    line += static_cast<int>(std::count(text, text + std::strlen(text), '\n'));
  }
  // Mesa starts a message with "0:LINE(COLUMN): "; other drivers with "0(LINE) ".
  static const std::regex place(R"((^|\n)(?:\d+:(\d+)\((\d+)\)|\d+\((\d+)\)))");
  std::string out;
  auto last = log.cbegin();
  for (std::sregex_iterator it(log.begin(), log.end(), place), end; it != end; ++it) {
    const std::smatch& m = *it;
    const bool mesa = m[2].matched;
    const long joined = std::strtol((mesa ? m[2] : m[4]).str().c_str(), nullptr, 10);
    // Picks the last snippet that starts at or before the line; any line before that falls to
    // snippet 0.
    int i = desc.sourceCount - 1;
    while (i > 0 && firstLine[static_cast<size_t>(i)] > joined) --i;
    const int snippet = tables_.programSourceList[desc.sourceOffset + i];
    const long own = joined - firstLine[static_cast<size_t>(i)] + 1;
    out.append(last, m[0].first);
    out.append(m[1].str()).append(fileName(snippet)).append(":").append(std::to_string(own));
    if (mesa) out.append("(").append(m[3].str()).append(")");
    last = m[0].second;
  }
  out.append(last, log.cend());
  while (!out.empty() && (out.back() == '\n' || out.back() == '\0')) out.pop_back();
  return out;
}

// Compiles and links the program's snippets from the given tables in one call, as a separable
// fragment program. On success result holds the new object for the caller. On failure the object
// is deleted and error holds the mapped log.
bool ShaderLibrary::build(int program, const content::ContentTables& from, unsigned& result,
                          std::string& error) const {
  const content::ProgramDesc& desc = from.programs[program];
  // Holds at most kProgramSourceListSize pointers.
  const char* sources[content::kProgramSourceListSize];
  for (int i = 0; i < desc.sourceCount; ++i) {
    sources[i] = from.sourceTable[from.programSourceList[desc.sourceOffset + i]];
  }
  const GLuint built = platform::glEntry<PFNGLCREATESHADERPROGRAMVPROC>("glCreateShaderProgramv")(
      GL_FRAGMENT_SHADER, desc.sourceCount, sources);
  if (built != 0 && linkStatus(built)) {
    result = built;
    return true;
  }
  error = built != 0 ? mapLog(program, programLog(built)) : "the driver made no program";
  if (built != 0) platform::glEntry<PFNGLDELETEPROGRAMPROC>("glDeleteProgram")(built);
  return false;
}

// 0 when the shipped text does not build either.
unsigned ShaderLibrary::buildBuiltIn(int program) const {
  GLuint built = 0;
  std::string ignored;
  return build(program, content::shippedContent(), built, ignored) ? built : 0;
}

// Clears every error first. For each program that failed to link, it keeps the mapped log in
// errors_ and, when the shipped text links, swaps that in and deletes the failed object that
// replaceProgram returns. The load-time textures are then redrawn for the replaced programs.
std::vector<int> ShaderLibrary::inspectLoadedPrograms(int clientWidth, int clientHeight) {
  std::vector<int> replaced;
  for (int p = 0; p < content::kProgramCount; ++p) {
    errors_[p].clear();
    if (linkStatus(render::programObject(p))) continue;
    errors_[p] = mapLog(p, programLog(render::programObject(p)));
    GLuint builtIn = 0;
    std::string ignored;
    if (!build(p, content::shippedContent(), builtIn, ignored)) continue;
    platform::glEntry<PFNGLDELETEPROGRAMPROC>("glDeleteProgram")(
        render::replaceProgram(p, builtIn));
    builtIn_[static_cast<size_t>(p)] = true;
    replaced.push_back(p);
  }
  redoStaticTargets(replaced, clientWidth, clientHeight);
  return replaced;
}

bool ShaderLibrary::redoStaticTargets(const std::vector<int>& changedPrograms, int clientWidth,
                                      int clientHeight) {
  return render::refreshLoadTimeTextures(tables_, changedPrograms, clientWidth, clientHeight);
}

bool ShaderLibrary::anyError() const {
  return std::any_of(errors_.begin(), errors_.end(),
                     [](const std::string& e) { return !e.empty(); });
}

// Does nothing unless the folder had files. A snippet counts as changed only when readFile returns
// a new text, and its sources_ pointer is refreshed because the old string was replaced. A failed
// build leaves the running program in place and records the error. Static targets are redone only
// for programs that rebuilt.
ReloadOutcome ShaderLibrary::poll(int clientWidth, int clientHeight) {
  ReloadOutcome outcome;
  if (!readsFiles_) return outcome;
  std::vector<bool> rebuild(content::kProgramCount, false);
  for (int s = 0; s < shaders::kSnippetCount; ++s) {
    if (!readFile(s, false)) continue;
    sources_[s] = texts_[s].c_str();
    outcome.changedSnippets.push_back(s);
    for (int p : programsUsing(s)) rebuild[static_cast<size_t>(p)] = true;
  }
  // outcome.refused starts empty, so the swap also clears refused_ for the next poll.
  outcome.refused.swap(refused_);
  if (outcome.changedSnippets.empty()) return outcome;

  for (int p = 0; p < content::kProgramCount; ++p) {
    if (!rebuild[static_cast<size_t>(p)]) continue;
    GLuint built = 0;
    std::string error;
    if (!build(p, tables_, built, error)) {
      errors_[p] = error;
      outcome.failedPrograms.push_back(p);
      continue;
    }
    platform::glEntry<PFNGLDELETEPROGRAMPROC>("glDeleteProgram")(render::replaceProgram(p, built));
    errors_[p].clear();
    // The program now comes from the files again, not from the shipped text.
    builtIn_[static_cast<size_t>(p)] = false;
    outcome.rebuiltPrograms.push_back(p);
  }
  outcome.staticTargetsRedone =
      redoStaticTargets(outcome.rebuiltPrograms, clientWidth, clientHeight);
  return outcome;
}


// Copies the current values of uniforms present in both programs, matched by name. Arrays are
// walked element by element as "name[k]". Uniforms of other types than float scalars and vectors,
// mat4, int and 2D samplers are left unchanged.
void copyUniforms(unsigned from, unsigned to) {
  GLint count = 0;
  platform::glEntry<PFNGLGETPROGRAMIVPROC>("glGetProgramiv")(from, GL_ACTIVE_UNIFORMS, &count);
  for (GLint i = 0; i < count; ++i) {
    char name[256];
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    platform::glEntry<PFNGLGETACTIVEUNIFORMPROC>("glGetActiveUniform")(
        from, static_cast<GLuint>(i), sizeof name, &length, &size, &type, name);
    std::string base(name, static_cast<size_t>(length));
    const size_t bracket = base.find('[');
    // An array is reported as "name[0]", so the suffix is cut and each element is named afresh.
    if (bracket != std::string::npos) base.resize(bracket);
    for (GLint k = 0; k < size; ++k) {
      const std::string element = size > 1 ? base + "[" + std::to_string(k) + "]" : base;
      const auto location = platform::glEntry<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation");
      const GLint src = location(from, element.c_str());
      const GLint dst = location(to, element.c_str());
      if (src < 0 || dst < 0) continue;
      GLfloat f[16] = {};
      GLint n[4] = {};
      switch (type) {
        case GL_FLOAT:
        case GL_FLOAT_VEC2:
        case GL_FLOAT_VEC3:
        case GL_FLOAT_VEC4: {
          platform::glEntry<PFNGLGETUNIFORMFVPROC>("glGetUniformfv")(from, src, f);
          const GLsizei components = type == GL_FLOAT ? 1 : type == GL_FLOAT_VEC2 ? 2
                                     : type == GL_FLOAT_VEC3 ? 3 : 4;
          if (components == 1)
            platform::glEntry<PFNGLPROGRAMUNIFORM1FVPROC>("glProgramUniform1fv")(to, dst, 1, f);
          else if (components == 2)
            platform::glEntry<PFNGLPROGRAMUNIFORM2FVPROC>("glProgramUniform2fv")(to, dst, 1, f);
          else if (components == 3)
            platform::glEntry<PFNGLPROGRAMUNIFORM3FVPROC>("glProgramUniform3fv")(to, dst, 1, f);
          else
            platform::glEntry<PFNGLPROGRAMUNIFORM4FVPROC>("glProgramUniform4fv")(to, dst, 1, f);
          break;
        }
        case GL_FLOAT_MAT4:
          platform::glEntry<PFNGLGETUNIFORMFVPROC>("glGetUniformfv")(from, src, f);
          platform::glEntry<PFNGLPROGRAMUNIFORMMATRIX4FVPROC>("glProgramUniformMatrix4fv")(
              to, dst, 1, GL_FALSE, f);
          break;
        case GL_INT:
        case GL_SAMPLER_2D:
          platform::glEntry<PFNGLGETUNIFORMIVPROC>("glGetUniformiv")(from, src, n);
          platform::glEntry<PFNGLPROGRAMUNIFORM1IPROC>("glProgramUniform1i")(to, dst, n[0]);
          break;
        default:
          break;
      }
    }
  }
}

// Its function ignores every link failure. inspectLoadedPrograms still finds and maps those
// failures by checking each program's link status.
render::LinkFailureHandler linkFailuresMappedBelow() {
  return {[](void*, int, const char*) {}, nullptr};
}

}  // namespace studio
