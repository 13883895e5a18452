#pragma once

#include <string>
#include <vector>

#include "content_tables.h"
#include "runtime.h"

// The snippet texts the studio builds its programs from: files in a folder
// (reloaded when they change) or the copies embedded in the executable. Owns
// a copy of the content tables whose source table points at these texts.
namespace studio {

struct ReloadOutcome {
  std::vector<int> changedSnippets;
  std::vector<int> rebuiltPrograms;  // built and now in use
  std::vector<int> failedPrograms;   // failed; the previous program stays in use
  bool staticTargetsRedone = false;
  std::vector<std::string> refused;  // one line per snippet file not read
};

// Snippet files beyond this size are not read (the largest shipped snippet is
// under 20 KB; the driver takes minutes and gigabytes over megabytes of text).
constexpr long long kMaxSnippetBytes = 256 * 1024;

class ShaderLibrary {
 public:
  // folder empty or without snippet files: the embedded copies, never reloaded.
  explicit ShaderLibrary(const std::string& folder);

  const content::ContentTables& tables() const { return tables_; }
  bool readsFiles() const { return readsFiles_; }
  const std::string& folder() const { return folder_; }
  // "NN_role.glsl" for snippet n.
  std::string fileName(int snippet) const;
  // Messages from loading the folder (missing files and the like).
  const std::vector<std::string>& notes() const { return notes_; }

  // With the demo loaded from tables(): reads the link status of every program
  // and records the errors of those that failed, in snippet terms. A failed
  // program is replaced by the one built from the built-in snippets (the last
  // good one the studio knows); returns those programs.
  std::vector<int> inspectLoadedPrograms(int clientWidth, int clientHeight);

  // True when some snippet file's time or size differs from the last reading:
  // poll() then has work to do.
  bool filesChanged() const;
  // True while a file read lately may still change without its time or
  // size showing it: poll() then compares its text again.
  bool filesSettling() const;

  // Rereads the files; rebuilds every program that uses a changed one, keeping
  // the previous program when the new one fails; regenerates the load-time
  // textures when a program they depend on was rebuilt. Needs the demo's
  // context current and its client size.
  ReloadOutcome poll(int clientWidth, int clientHeight);

  // The current error of each failed program, in snippet file names and lines
  // ("" for a program without error).
  const std::string& programError(int program) const { return errors_[program]; }
  bool anyError() const;
  // Whether program p runs the built-in snippets because its text failed at
  // start and has not built since.
  bool builtInInUse(int program) const { return builtIn_[static_cast<size_t>(program)]; }

  // Turns a driver log for program p (line numbers within the joined text)
  // into one naming the snippet files and their own lines.
  std::string mapLog(int program, const std::string& log) const;

  // Program p built from the built-in snippets (0 when the driver refuses
  // it); the caller owns it.
  unsigned buildBuiltIn(int program) const;

  // Which programs use snippet s.
  std::vector<int> programsUsing(int snippet) const;

 private:
  struct FileState {
    std::string path;
    long long mtime = -1;
    long long size = -1;
    // Read within a second of its last change: a write in the same clock
    // tick, of the same size, would leave time and size as they are, so
    // the text is compared again until the file has been still a while.
    bool settling = false;
  };

  // Reads the snippet's file when it changed (or force); false when its text
  // stays as it was. A file over kMaxSnippetBytes is refused with a line in
  // refused_.
  bool readFile(int snippet, bool force);
  // Builds program p from the current texts; false with the mapped log.
  bool build(int program, const content::ContentTables& from, unsigned& result,
             std::string& error) const;
  // Rebuilds the load-time textures when a program they depend on changed.
  bool redoStaticTargets(const std::vector<int>& changedPrograms, int clientWidth,
                         int clientHeight);

  std::string folder_;
  bool readsFiles_ = false;
  std::vector<std::string> texts_;  // one per snippet
  std::vector<FileState> files_;
  std::vector<std::string> notes_;
  std::vector<std::string> refused_;  // since the last poll
  std::vector<std::string> errors_;  // by program
  std::vector<bool> builtIn_;        // by program
  const char* sources_[content::kSourceCount] = {};
  content::ContentTables tables_{};
};

// Gives program `to` the uniform values that program `from` holds. The demo's
// programs keep values from earlier frames (a channel set in one shot and not
// in the next): a program built afresh would differ for that alone. Needs the
// context that owns both.
void copyUniforms(unsigned from, unsigned to);

// For the load options of tables from a library: the runtime's own link
// failure reports are numbered in the joined text's lines, which name no
// file, and the library reports the same errors mapped onto the snippet files
// (inspectLoadedPrograms), so the runtime's are left out.
render::LinkFailureHandler linkFailuresMappedBelow();

}  // namespace studio
