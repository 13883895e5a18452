// Build step of the browser build: writes the fragment shader of every
// program (as the WebGL layer joins it) and of the loading bar into a
// folder, one file each, for the reference GLSL ES front end to check.
// Runs under Node.
#include <cstdio>
#include <string>

#include "content_tables.h"
#include "embedded_shaders.h"

namespace {

bool write(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: webgl_shader_dump FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const content::ContentTables& tables = content::shippedContent();
  for (int p = 0; p < content::kProgramCount; ++p) {
    const content::ProgramDesc& desc = tables.programs[p];
    std::string text;
    for (int i = 0; i < desc.sourceCount; ++i)
      text += tables.sourceTable[tables.programSourceList[desc.sourceOffset + i]];
    char name[32];
    std::snprintf(name, sizeof name, "/program_%02d.frag", p);
    if (!write(folder + name, text)) {
      std::fprintf(stderr, "webgl_shader_dump: cannot write %s%s\n", folder.c_str(), name);
      return 1;
    }
  }
  if (!write(folder + "/loading_bar.frag", shaders::kLoadingBarSource)) {
    std::fprintf(stderr, "webgl_shader_dump: cannot write %s/loading_bar.frag\n", folder.c_str());
    return 1;
  }
  return 0;
}
