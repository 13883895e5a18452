// Developer aid: renders the scene pass (the G-buffer's colour attachment)
// at given times to binary PPM files for a look by eye.
//   scene_look WIDTH HEIGHT TIME OUT.ppm [TIME OUT.ppm ...]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gl_harness.h"
#include "scene_fixture.h"

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 3) % 2 != 0) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT TIME OUT.ppm [TIME OUT.ppm ...]\n", argv[0]);
    return 2;
  }
  const int width = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  std::string error;
  if (!gltest::ensureContext(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  for (int a = 3; a + 1 < argc; a += 2) {
    const float time = std::strtof(argv[a], nullptr);
    gltest::RunSpec spec;
    spec.sources = {gltest::programSource(2)};
    spec.width = width;
    spec.height = height;
    spec.outputs = 3;
    spec.uniforms = scenetest::frameUniforms(time, width, height);
    gltest::RunResult result = gltest::run(spec);
    if (!result.linked) {
      std::fprintf(stderr, "%s\n", result.log.c_str());
      return 1;
    }
    FILE* out = std::fopen(argv[a + 1], "wb");
    if (!out) return 1;
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    const gltest::Image& image = result.outputs[0];
    for (int y = height - 1; y >= 0; --y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) {
          // Plain clamp with a display gamma; no tone mapping.
          const float v = std::pow(std::clamp(image.at(x, y)[c], 0.0f, 1.0f), 1.0f / 2.2f);
          std::fputc(static_cast<int>(v * 255.0f + 0.5f), out);
        }
    std::fclose(out);
  }
  return 0;
}
