#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

// Runs one fragment program on Mesa's software renderer (headless backend)
// into RGBA32F targets and reads the floats back. Shared by the shader tests.
namespace gltest {

// Brings up the headless context once per process. False with a message when
// no OpenGL 4.2 compatibility context can be had.
bool ensureContext(std::string* error = nullptr);

struct Image {
  int width = 0;
  int height = 0;
  std::vector<float> rgba;  // row 0 is the bottom row (window coordinates)
  const float* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  float* at(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// An input texture, bound to texture unit i and to uImages[i] (i = position
// in RunSpec::inputs). Linear filtering; wrapped as the frame targets are
// (gpu::kTargetWrapMode) unless repeat, or wrap names another mode.
struct InputTexture {
  Image image;
  bool repeat = false;
  bool nearest = false;
  unsigned wrap = 0;  // a GL wrap mode for both axes; 0: as above
};

struct Uniform {
  std::string name;
  std::vector<float> values;  // 1..4 floats, or 16 for a mat4 (storage order)
  bool isInt = false;         // glUniform1i with values[0]
};

struct RunSpec {
  std::vector<std::string> sources;  // joined in order, as the player joins snippets
  int width = 1;
  int height = 1;
  int outputs = 1;  // colour attachments, read back in order
  std::vector<InputTexture> inputs;
  std::vector<Uniform> uniforms;
};

struct RunResult {
  bool linked = false;
  std::string log;             // program info log when the link failed
  std::vector<Image> outputs;  // one per attachment
  unsigned glError = 0;        // glGetError after the draw and readback
};

// Programs are cached by their joined source text for the life of the
// process (Mesa compiles at the first draw, which is the slow part), so a
// uniform set in an earlier run keeps its value: set every uniform a case
// relies on, or change the source to get a fresh program.
RunResult run(const RunSpec& spec);

// Snippet n of the shipped shader texts.
std::string snippet(int n);

// Several snippets joined in the given order, e.g. snippets({0, 1, 2}).
std::string snippets(std::initializer_list<int> numbers);

// Shipped program p's snippet numbers, in the order the content tables list
// them.
std::vector<int> programSnippets(int program);

// Shipped program p's fragment shader as the player builds it: its snippets
// from the content tables, joined in order. Tests that mean "program P" take
// its text from here, so they follow the tables.
std::string programSource(int program);

// Program p without its last snippet (its main function), for tests that
// write their own main. standIns replaces snippets of the program by number,
// e.g. the scene by a stand-in whose answers are known; a number that is not
// in the program throws std::invalid_argument.
std::string programLibrary(int program, const std::map<int, std::string>& standIns = {});

}  // namespace gltest
