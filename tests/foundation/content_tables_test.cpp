// The content tables: the invariants their readers rely on, and a render
// graph that fits the programs it runs (checked on the shipped tables and on
// copies broken on purpose).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "content_tables.h"
#include "embedded_shaders.h"
#include "gl.h"

using namespace content;

namespace {

// First texture number of each target (index = target number), from the
// attachment counts in target order.
std::vector<int> firstTextureOfTarget(const ContentTables& c) {
  std::vector<int> first(c.targetCount + 2, 0);
  for (int t = 1; t <= c.targetCount; ++t) {
    first[t + 1] = first[t] + c.targets[t - 1].attachmentCount;
  }
  return first;
}

}  // namespace

TEST(EmbeddedShaders, EverySnippetEndsWithANewline) {
  for (int i = 0; i < shaders::kSnippetCount; ++i) {
    std::string text = shaders::kSnippets[i];
    ASSERT_FALSE(text.empty()) << "snippet " << i;
    EXPECT_EQ(text.back(), '\n') << "snippet " << i;
  }
}

TEST(ContentTables, ShippedViewPointsAtTheTables) {
  const ContentTables& c = shippedContent();
  EXPECT_EQ(c.sourceTable, kSourceTable);
  EXPECT_EQ(c.programSourceList, kProgramSourceList);
  EXPECT_EQ(c.programs, kProgramTable);
  EXPECT_EQ(c.targets, kTargetTable);
  EXPECT_EQ(c.targetCount, kTargetCount);
  EXPECT_EQ(c.passes, kPassTable);
  EXPECT_EQ(c.passInputs, kPassInputTable);
  EXPECT_EQ(c.constantUniforms, kConstantUniformTable);
  EXPECT_EQ(c.passCount, kPassCount);
  EXPECT_EQ(c.passList, kPassList);
  EXPECT_EQ(c.passListWords, kPassListWords);
  EXPECT_EQ(c.shots, kShotTable);
  EXPECT_EQ(c.shotCount, kShotCount);
  EXPECT_EQ(c.channels, kChannelTable);
  EXPECT_EQ(c.channelRecordCount, kChannelRecordCount);
  EXPECT_EQ(c.curvePool, kCurvePool);
  EXPECT_EQ(c.curvePoolSize, kCurvePoolSize);
}

// Walks every table and checks the invariants the readers rely on.
TEST(ContentTables, InvariantsHold) {
  const ContentTables& c = shippedContent();

  // Sources: snippets are the embedded texts, then the channel names.
  for (int i = 0; i < shaders::kSnippetCount; ++i) {
    EXPECT_EQ(c.sourceTable[i], shaders::kSnippets[i]) << "source " << i;
  }
  EXPECT_STREQ(c.sourceTable[7], "\n");

  // Programs: contiguous runs covering the whole list, snippets only.
  int expectedOffset = 0;
  for (int p = 0; p < kProgramCount; ++p) {
    EXPECT_GE(c.programs[p].sourceCount, 1) << "program " << p;
    EXPECT_EQ(c.programs[p].sourceOffset, expectedOffset) << "program " << p;
    expectedOffset += c.programs[p].sourceCount;
  }
  EXPECT_EQ(expectedOffset, kProgramSourceListSize);
  for (int i = 0; i < kProgramSourceListSize; ++i) {
    EXPECT_GE(c.programSourceList[i], 0) << "list entry " << i;
    EXPECT_LT(c.programSourceList[i], kFirstChannelName) << "list entry " << i;
  }

  // Targets.
  int textures = 0;
  for (int t = 0; t < c.targetCount; ++t) {
    EXPECT_GE(c.targets[t].attachmentCount, 1) << "target " << t + 1;
    EXPECT_LE(c.targets[t].attachmentCount, kMaxAttachments) << "target " << t + 1;
    EXPECT_GE(c.targets[t].divisor, 1) << "target " << t + 1;
    textures += c.targets[t].attachmentCount;
  }
  EXPECT_EQ(textures, kTextureCount);
  for (int k = 0; k < kMaxAttachments; ++k) {
    EXPECT_EQ(kAttachmentList[k], static_cast<uint32_t>(GL_COLOR_ATTACHMENT0 + k));
  }

  // Passes: programs, targets and inputs in range; no input is attached to
  // the pass's own target.
  const std::vector<int> first = firstTextureOfTarget(c);
  for (int p = 0; p < c.passCount; ++p) {
    const PassDesc& pass = c.passes[p];
    EXPECT_GE(pass.program, 0) << "pass " << p;
    EXPECT_LT(pass.program, kProgramCount) << "pass " << p;
    ASSERT_GE(pass.target, 0) << "pass " << p;
    ASSERT_LE(pass.target, c.targetCount) << "pass " << p;
    const PassInputs& in = c.passInputs[p];
    EXPECT_GE(in.count, 0) << "pass " << p;
    EXPECT_LE(in.count, kMaxPassInputs) << "pass " << p;
    for (int i = 0; i < in.count; ++i) {
      EXPECT_GE(in.texture[i], 0) << "pass " << p << " input " << i;
      EXPECT_LT(in.texture[i], kTextureCount) << "pass " << p << " input " << i;
      if (pass.target != 0) {
        const bool own = in.texture[i] >= first[pass.target] && in.texture[i] < first[pass.target + 1];
        EXPECT_FALSE(own) << "pass " << p << " reads texture " << in.texture[i] << " of its own target";
      }
    }
  }

  // Shots: ascending ends, pass lists non-empty and in range, whole records.
  for (int s = 0; s < c.shotCount; ++s) {
    const ShotDesc& shot = c.shots[s];
    if (s > 0) {
      EXPECT_LT(c.shots[s - 1].end, shot.end) << "shot " << s;
    }
    ASSERT_GE(shot.passListOffset, 0);
    ASSERT_LT(shot.passListOffset, c.passListWords);
    const int count = c.passList[shot.passListOffset];
    EXPECT_GE(count, 1) << "shot " << s;
    ASSERT_LE(shot.passListOffset + count, c.passListWords - 1) << "shot " << s;
    for (int i = 1; i <= count; ++i) {
      EXPECT_GE(c.passList[shot.passListOffset + i], 0);
      EXPECT_LT(c.passList[shot.passListOffset + i], c.passCount);
    }
    EXPECT_EQ(shot.channelOffset % kChannelRecordWords, 0) << "shot " << s;
    EXPECT_LE(shot.channelCount, kMaxChannels) << "shot " << s;
    EXPECT_LE(shot.channelOffset / kChannelRecordWords + shot.channelCount, c.channelRecordCount);
  }

  // Channels and their curves.
  for (int r = 0; r < c.channelRecordCount; ++r) {
    const ChannelDesc& ch = c.channels[r];
    EXPECT_GE(ch.nameIndex, kFirstChannelName) << "channel record " << r;
    EXPECT_LT(ch.nameIndex, kSourceCount) << "channel record " << r;
    EXPECT_GE(ch.componentCount, 1) << "channel record " << r;
    EXPECT_LE(ch.componentCount, 4) << "channel record " << r;
    for (int k = 0; k < 4; ++k) {
      const CurveRef& curve = ch.curves[k];
      if (k >= ch.componentCount) {
        EXPECT_EQ(curve.poolOffset, 0) << "record " << r << " curve " << k;
        EXPECT_EQ(curve.floatCount, 0) << "record " << r << " curve " << k;
        continue;
      }
      SCOPED_TRACE("channel record " + std::to_string(r) + " curve " + std::to_string(k));
      EXPECT_EQ(curve.floatCount % 4, 0);
      ASSERT_GE(curve.poolOffset, 0);
      ASSERT_GE(curve.floatCount, 0);
      ASSERT_LE(curve.poolOffset + curve.floatCount, c.curvePoolSize);
      const float* keys = c.curvePool + curve.poolOffset;
      const int n = curve.floatCount / 4;
      for (int key = 1; key < n; ++key) {
        EXPECT_LE(keys[4 * (key - 1) + 1], keys[4 * key + 1]) << "key " << key;
      }
      if (n > 0) {
        EXPECT_EQ(keys[0], 0.0f) << "first in-tangent";
        EXPECT_EQ(keys[4 * n - 1], 0.0f) << "last out-tangent";
      }
    }
  }
}

// The benches compare frames at these times, so each must land in its own
// shot, early to late, the middle one halfway.
TEST(ContentTables, SampleTimesLieInsideTheirShot) {
  const ContentTables& c = shippedContent();
  for (int s = 0; s < c.shotCount; ++s) {
    const std::array<float, 3> t = sampleTimes(c, s);
    EXPECT_LT(c.shots[s].start, t[0]) << "shot " << s;
    EXPECT_LT(t[0], t[1]) << "shot " << s;
    EXPECT_LT(t[1], t[2]) << "shot " << s;
    EXPECT_FLOAT_EQ(t[1], (c.shots[s].start + c.shots[s].end) / 2) << "shot " << s;
    for (float time : t) EXPECT_EQ(findShot(c, time), s) << "shot " << s << " at " << time;
  }
}

// The offsets, texture numbers and ids that the tables compute for
// themselves, against the words the shipped player carries.
TEST(ContentTables, ComputedOffsetsAreTheShippedWords) {
  const int32_t sourceOffsets[] = {0,  4,  7,  17, 27, 32, 37, 42, 47, 51, 58,
                                   60, 62, 63, 67, 71, 75, 79, 80, 81, 85};
  const int32_t sourceCounts[] = {4, 3, 10, 10, 5, 5, 5, 5, 4, 7, 2, 2, 1, 4, 4, 4, 4, 1, 1, 4, 1};
  ASSERT_EQ(kProgramCount, 21);
  for (int p = 0; p < kProgramCount; ++p) {
    EXPECT_EQ(kProgramTable[p].sourceOffset, sourceOffsets[p]) << "program " << p;
    EXPECT_EQ(kProgramTable[p].sourceCount, sourceCounts[p]) << "program " << p;
  }
  // The program rows flattened: the shipped list, word for word.
  const int32_t sourceList[] = {
      0,  1,  2,  3,  0,  1,  4,  0,  5,  1,  2,  6,  7,  8,  9,  10, 11, 0,  5,  1,  2,  6,
      7,  8,  9,  10, 12, 13, 14, 15, 16, 17, 13, 18, 15, 16, 17, 13, 14, 19, 16, 17, 13, 18,
      19, 16, 17, 0,  5,  9,  20, 0,  5,  1,  2,  7,  21, 22, 23, 24, 23, 25, 26, 13, 14, 15,
      17, 13, 18, 15, 17, 13, 14, 19, 17, 13, 18, 19, 17, 27, 28, 0,  1,  2,  29, 30,
  };
  ASSERT_EQ(kProgramSourceListSize, 86);
  EXPECT_EQ(std::vector<int32_t>(std::begin(kProgramSourceList), std::end(kProgramSourceList)),
            std::vector<int32_t>(std::begin(sourceList), std::end(sourceList)));
  EXPECT_EQ(kProgramTable[program::GBuffer].outputCount, 3);

  const int32_t channelOffsets[] = {0, 130, 260, 390};
  ASSERT_EQ(kShotCount, 4);
  for (int s = 0; s < kShotCount; ++s) {
    EXPECT_EQ(kShotTable[s].channelOffset, channelOffsets[s]) << "shot " << s;
    EXPECT_EQ(kShotTable[s].passListOffset, 0) << "shot " << s;
    EXPECT_EQ(kShotTable[s].channelCount, 13) << "shot " << s;
  }
  EXPECT_EQ(kPassList[0], 46);

  // Target 1 owns texture 0, target 2 texture 1, target 3 textures 2 to 4,
  // target t from 4 to 17 texture t + 1.
  EXPECT_EQ(firstTextureOf(1), 0);
  EXPECT_EQ(firstTextureOf(2), 1);
  EXPECT_EQ(firstTextureOf(3), 2);
  for (int t = 4; t <= 17; ++t) EXPECT_EQ(firstTextureOf(t), t + 1) << "target " << t;
  for (int t = 1; t <= 17; ++t)
    EXPECT_EQ(textureOf(shippedContent(), t, 0), firstTextureOf(t)) << "target " << t;
  EXPECT_EQ(textureOf(shippedContent(), 3, 2), 4);

  // The curves each channel names, as {poolOffset, floatCount} words in
  // channel-table order (components up to each channel's count), and the
  // pool's size, from the packing of the authored keys.
  const int32_t curveWords[] = {
      21, 8, 28, 8, 35, 8, 166, 4, 169, 4, 35, 4, 172, 4, 35, 4,
      178, 8, 0, 0, 235, 16, 178, 8, 35, 4, 35, 4, 0, 8, 7, 8,
      14, 8, 62, 8, 69, 8, 76, 8, 166, 4, 169, 4, 35, 4, 172, 4,
      175, 4, 178, 8, 0, 0, 250, 16, 206, 8, 178, 4, 35, 4, 41, 8,
      48, 8, 55, 8, 103, 8, 110, 8, 76, 8, 166, 4, 169, 4, 35, 4,
      172, 4, 175, 4, 184, 8, 0, 0, 250, 16, 206, 8, 178, 4, 35, 4,
      82, 8, 89, 8, 96, 8, 138, 8, 145, 12, 156, 12, 166, 4, 169, 4,
      35, 4, 172, 4, 175, 4, 191, 16, 228, 8, 265, 8, 206, 16, 178, 4,
      221, 8, 117, 8, 124, 8, 131, 8,
  };
  std::vector<int32_t> packedWords;
  for (int r = 0; r < kChannelRecordCount; ++r)
    for (int k = 0; k < kChannelTable[r].componentCount; ++k) {
      packedWords.push_back(kChannelTable[r].curves[k].poolOffset);
      packedWords.push_back(kChannelTable[r].curves[k].floatCount);
    }
  EXPECT_EQ(packedWords, std::vector<int32_t>(std::begin(curveWords), std::end(curveWords)));
  EXPECT_EQ(kCurvePoolSize, 273);

  const std::pair<int, int> ids[] = {
      {kSourceCount, 44},          {kFirstChannelName, 31},     {kTargetCount, 17},
      {kFramebufferSlots, 18},     {kTextureCount, 19},         {kPassCount, 46},
      {kPassListWords, 47},        {kChannelRecordCount, 52},   {texture::LensDirt, 0},
      {texture::Noise, 1},         {texture::GBufferColor, 2},  {texture::GBufferPosition, 3},
      {texture::GBufferMaterial, 4}, {texture::WorkA, 5},       {texture::WorkB, 6},
      {texture::bloomResult(1), 7}, {texture::bloomScratch(6), 18},
      {target::GBuffer, 3},        {target::Bloom6Scratch, 17}, {program::GBuffer, 2},
      {program::Downsample, 12},   {program::Antialiasing, 20}, {pass::GBuffer, 2},
      {pass::BloomLevel1, 12},     {pass::BloomCombine, 42},    {pass::Antialiasing, 45},
      {channel::Origin, 31},       {channel::Exposure, 38},     {channel::Kaleido, 43},
  };
  for (size_t i = 0; i < std::size(ids); ++i)
    EXPECT_EQ(ids[i].first, ids[i].second) << "entry " << i;
}

// ---------------------------------------------------------------------------
// The render graph against the programs it runs. Each program's text is
// assembled from the tables as the player assembles it and scanned for what
// the graph relies on: the uniforms it declares (with their types and
// sampler-array lengths) and the colour outputs it writes.

namespace {

std::string programText(const ContentTables& c, int program) {
  std::string text;
  const ProgramDesc& desc = c.programs[program];
  for (int k = 0; k < desc.sourceCount; ++k) text += c.sourceTable[c.programSourceList[desc.sourceOffset + k]];
  return text;
}

struct ProgramInterface {
  std::map<std::string, std::string> uniformTypes;  // "float", "vec3", "sampler2D", ...
  std::map<std::string, int> arrayLengths;          // uniform arrays only
  std::set<std::string> readUniforms;               // named again after their declaration
  std::set<int> outputLocations;                    // colour outputs the program writes
  std::vector<std::string> unreadable;              // directives the scan does not follow
};

// Identifiers, numbers and single punctuation characters.
std::vector<std::string> tokenize(const std::string& text) {
  std::vector<std::string> tokens;
  const auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
  const auto number = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.'; };
  for (size_t i = 0; i < text.size();) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else if (word(text[i])) {
      const bool digits = std::isdigit(static_cast<unsigned char>(text[i]));
      size_t end = i;
      while (end < text.size() && (digits ? number(text[end]) : word(text[end]))) ++end;
      tokens.push_back(text.substr(i, end - i));
      i = end;
    } else {
      tokens.push_back(std::string(1, text[i++]));
    }
  }
  return tokens;
}

std::string withoutComments(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
      out += '\n';
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

// Follows #define / #ifdef / #ifndef / #else / #endif, which is all the
// snippets use; any other directive is reported so that the scan is extended
// rather than silently wrong.
ProgramInterface scanProgramText(const std::string& source) {
  ProgramInterface result;
  std::set<std::string> defined;
  std::vector<bool> active;  // one per open #if, whether its text compiles
  std::string compiled;
  std::istringstream lines(withoutComments(source));
  std::string line;
  const auto on = [&] { return std::all_of(active.begin(), active.end(), [](bool b) { return b; }); };
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string directive, name;
    words >> directive >> name;
    if (directive.empty() || directive[0] != '#') {
      if (on()) compiled += line + "\n";
    } else if (directive == "#version") {
      // declares nothing
    } else if (directive == "#define") {
      if (on()) defined.insert(name);
    } else if (directive == "#ifdef" || directive == "#ifndef") {
      active.push_back((defined.count(name) != 0) == (directive == "#ifdef"));
    } else if (directive == "#else" && !active.empty()) {
      active.back() = !active.back();
    } else if (directive == "#endif" && !active.empty()) {
      active.pop_back();
    } else {
      result.unreadable.push_back(line);
    }
  }
  // Declarations, from the tokens of the text that compiles.
  const std::vector<std::string> tokens = tokenize(compiled);
  const auto at = [&](size_t i) { return i < tokens.size() ? tokens[i] : std::string(); };
  std::map<std::string, int> mentions;
  for (const std::string& token : tokens) ++mentions[token];
  int nextLocation = 0;  // an output without a location takes the next one
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "uniform") {
      const std::string type = at(i + 1), name = at(i + 2);
      result.uniformTypes[name] = type;
      if (at(i + 3) == "[") result.arrayLengths[name] = std::stoi(at(i + 4));
      if (mentions[name] > 1) result.readUniforms.insert(name);
    }
    // "out type name ;" declares an output; in a parameter list a comma or
    // a parenthesis follows the name instead.
    if (tokens[i] == "out" && at(i + 3) == ";") {
      int location = nextLocation;
      if (i >= 6 && tokens[i - 6] == "layout" && tokens[i - 4] == "location") location = std::stoi(tokens[i - 2]);
      result.outputLocations.insert(location);
      nextLocation = location + 1;
    }
  }
  return result;
}

// Scans each distinct program text once.
const ProgramInterface& scanProgram(const std::string& source) {
  static std::map<std::string, ProgramInterface> scanned;
  auto found = scanned.find(source);
  if (found == scanned.end()) found = scanned.emplace(source, scanProgramText(source)).first;
  return found->second;
}

std::string uniformType(int componentCount) {
  switch (componentCount) {
    case 1: return "float";
    case 2: return "vec2";
    case 3: return "vec3";
    default: return "vec4";
  }
}

// Channels that no program declares: the camera rig turns them into uV and
// uFrustum, with these component counts.
const std::map<std::string, int> kCameraChannels = {{"uOrigin", 3}, {"uAngles", 3}, {"uFovBias", 1}};

// Pixel size of a target (0: the window) for a client size.
std::pair<int, int> targetSize(const ContentTables& c, int target, int clientWidth, int clientHeight) {
  if (target == 0) return {clientWidth, clientHeight};
  const TargetDesc& t = c.targets[target - 1];
  const int w = t.width != 0 ? t.width : clientWidth;
  const int h = t.width != 0 ? t.height : clientHeight;
  return {w / t.divisor, h / t.divisor};
}

// Everything wrong with the graph, one line each; empty for sound tables.
std::vector<std::string> graphProblems(const ContentTables& c) {
  std::vector<std::string> problems;
  const auto problem = [&](const std::string& text) { problems.push_back(text); };
  std::vector<ProgramInterface> programs;
  for (int p = 0; p < kProgramCount; ++p) {
    programs.push_back(scanProgram(programText(c, p)));
    for (const std::string& line : programs.back().unreadable)
      problem("program " + std::to_string(p) + ": the scan cannot follow '" + line + "'");
    // A pass draws as many attachments as its program's row says it writes.
    std::set<int> rowSays;
    for (int k = 0; k < c.programs[p].outputCount; ++k) rowSays.insert(k);
    if (programs.back().outputLocations != rowSays)
      problem("program " + std::to_string(p) + ": writes outputs at " +
              std::to_string(programs.back().outputLocations.size()) + " locations, not at 0 to " +
              std::to_string(c.programs[p].outputCount - 1) + " as its row says");
  }
  const std::vector<int> first = firstTextureOfTarget(c);
  const auto targetOfTexture = [&](int texture) {
    int t = 1;
    while (t < c.targetCount && first[t + 1] <= texture) ++t;
    return t;
  };

  // Static targets are drawn at load, by the passes into them.
  std::set<int> drawnAtLoad;
  for (int s = 0; s < c.shotCount; ++s) {
    const int32_t* list = c.passList + c.shots[s].passListOffset;
    for (int i = 1; i <= list[0]; ++i) {
      const PassDesc& pass = c.passes[list[i]];
      if (pass.target < 1 || c.targets[pass.target - 1].isStatic == 0) continue;
      for (int k = 0; k < c.targets[pass.target - 1].attachmentCount; ++k)
        if (programs[pass.program].outputLocations.count(k)) drawnAtLoad.insert(first[pass.target] + k);
    }
  }
  // The scene programs sample the noise texture with no pass binding it, so
  // it has to be made at load.
  if (!drawnAtLoad.count(kNoiseTexture))
    problem("the noise texture " + std::to_string(kNoiseTexture) + " is not drawn at load");

  for (int s = 0; s < c.shotCount; ++s) {
    const std::string shot = "shot " + std::to_string(s) + ": ";
    const int32_t* list = c.passList + c.shots[s].passListOffset;
    std::set<int> defined = drawnAtLoad;
    std::set<std::string> readByDrawnPrograms;
    std::map<std::string, std::set<std::string>> typesByName;  // what the drawn programs declare
    int lastTarget = -1;
    for (int i = 1; i <= list[0]; ++i) {
      const int id = list[i];
      const PassDesc& pass = c.passes[id];
      if (pass.target >= 1 && c.targets[pass.target - 1].isStatic != 0) continue;  // not drawn in a frame
      const std::string where = shot + "pass " + std::to_string(id) + ": ";
      const ProgramInterface& program = programs[pass.program];
      lastTarget = pass.target;
      for (const auto& [name, type] : program.uniformTypes) typesByName[name].insert(type);
      readByDrawnPrograms.insert(program.readUniforms.begin(), program.readUniforms.end());

      // Inputs: received by the program's sampler array, and defined now.
      const PassInputs& in = c.passInputs[id];
      if (in.count > 0) {
        const auto length = program.arrayLengths.find("uImages");
        const int received = length == program.arrayLengths.end() ? 0 : length->second;
        if (in.count > received)
          problem(where + std::to_string(in.count) + " inputs but the program's uImages holds " +
                  std::to_string(received));
      }
      for (int k = 0; k < in.count; ++k) {
        if (!defined.count(in.texture[k]))
          problem(where + "reads texture " + std::to_string(in.texture[k]) +
                  ", which nothing earlier in the frame or at load has written");
      }

      // The pass draws the first outputCount attachments of its target and
      // defines those its program writes; a draw buffer without an output is
      // left undefined, and the attachments past the draw buffers keep what
      // they held.
      if (pass.target >= 1) {
        const int drawn = std::min(c.targets[pass.target - 1].attachmentCount, c.programs[pass.program].outputCount);
        for (int k = 0; k < drawn; ++k) {
          if (programs[pass.program].outputLocations.count(k))
            defined.insert(first[pass.target] + k);
          else
            defined.erase(first[pass.target] + k);
        }
      }

      // Constant uniforms reach a uniform of this program, of their width.
      const ConstantUniformList& constants = c.constantUniforms[id];
      for (int k = 0; k < constants.count; ++k) {
        const ConstantUniform& u = constants.entries[k];
        const std::string name = c.sourceTable[u.nameIndex];
        const auto declared = program.uniformTypes.find(name);
        if (declared == program.uniformTypes.end())
          problem(where + "sets constant uniform " + name + ", which its program does not declare");
        else if (declared->second != uniformType(u.componentCount))
          problem(where + "sets constant uniform " + name + " as " + uniformType(u.componentCount) +
                  " but its program declares " + declared->second);
        if (u.poolOffset < 0 || u.poolOffset + std::min(std::max(u.componentCount, 1), 4) > c.curvePoolSize)
          problem(where + "constant uniform " + name + " runs past the curve pool");
      }

      // Pyramid steps halve; no pass reads its first input at another size.
      if (in.count > 0 && pass.target >= 1) {
        const int source = targetOfTexture(in.texture[0]);
        for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{800, 600}, std::pair{1281, 723}}) {
          const auto [sw, sh] = targetSize(c, source, w, h);
          const auto [tw, th] = targetSize(c, pass.target, w, h);
          if (!(tw == sw && th == sh) && !(tw == sw / 2 && th == sh / 2))
            problem(where + "draws " + std::to_string(tw) + "x" + std::to_string(th) + " from a " +
                    std::to_string(sw) + "x" + std::to_string(sh) + " input with a " +
                    std::to_string(w) + "x" + std::to_string(h) + " window: neither the same size nor half");
        }
      }
    }
    if (lastTarget != 0) problem(shot + "the last pass drawn does not draw into the window");

    // Channels: each one reaches a uniform of its width that a program the
    // shot draws reads, or is one the camera rig reads.
    const ChannelDesc* channels = c.channels + c.shots[s].channelOffset / kChannelRecordWords;
    std::set<std::string> seen;
    for (int k = 0; k < c.shots[s].channelCount; ++k) {
      const std::string name = c.sourceTable[channels[k].nameIndex];
      const std::string type = uniformType(channels[k].componentCount);
      if (!seen.insert(name).second) problem(shot + "channel " + name + " appears twice");
      const auto camera = kCameraChannels.find(name);
      if (camera != kCameraChannels.end()) {
        if (channels[k].componentCount != camera->second)
          problem(shot + "camera channel " + name + " has " + std::to_string(channels[k].componentCount) +
                  " components");
        continue;
      }
      if (!readByDrawnPrograms.count(name))
        problem(shot + "channel " + name + " reaches no program the shot draws that reads it");
      for (const std::string& declared : typesByName[name])
        if (declared != type) problem(shot + "channel " + name + " is a " + type + " but a program declares " + declared);
    }
    for (const auto& camera : kCameraChannels)
      if (!seen.count(camera.first)) problem(shot + "no " + camera.first + " channel for the camera");
  }
  return problems;
}

// A writable copy of the shipped tables, to break on purpose.
struct EditableContent {
  std::vector<const char*> sources{kSourceTable, kSourceTable + kSourceCount};
  std::vector<int32_t> programSourceList{kProgramSourceList, kProgramSourceList + kProgramSourceListSize};
  std::vector<ProgramDesc> programs{kProgramTable, kProgramTable + kProgramCount};
  std::vector<TargetDesc> targets{kTargetTable, kTargetTable + kTargetCount};
  std::vector<PassDesc> passes{kPassTable, kPassTable + kPassCount};
  std::vector<PassInputs> inputs{kPassInputTable, kPassInputTable + kPassCount};
  std::vector<ConstantUniformList> constants{kConstantUniformTable, kConstantUniformTable + kPassCount};
  std::vector<int32_t> passList{kPassList, kPassList + kPassListWords};
  std::vector<ShotDesc> shots{kShotTable, kShotTable + kShotCount};
  std::vector<ChannelDesc> channels{kChannelTable, kChannelTable + kChannelRecordCount};
  std::vector<float> pool{kCurvePool, kCurvePool + kCurvePoolSize};
  std::vector<ConstantUniform> constantEntries;  // storage for added constant uniforms
  std::list<std::string> texts;                 // storage for replaced snippet texts

  // Replaces every use of `name` after its declaration in the last snippet
  // of pass `pass`'s program by `value`.
  void stopReading(int pass, const std::string& name, const std::string& value) {
    const ProgramDesc& program = programs[passes[pass].program];
    const int snippet = programSourceList[program.sourceOffset + program.sourceCount - 1];
    std::string text = sources[snippet];
    const size_t declaration = text.find("uniform float " + name);
    for (size_t at = text.find(name, declaration + 15 + name.size()); at != std::string::npos;
         at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
    texts.push_back(text);
    sources[snippet] = texts.back().c_str();
  }
  void setConstant(int pass, ConstantUniform u) {
    constantEntries.assign(1, u);
    constants[pass] = {1, constantEntries.data()};
  }
  void dropPass(int pass) {
    passList.erase(std::find(passList.begin() + 1, passList.end(), pass));
    --passList[0];
  }
  ContentTables view() const {
    return {sources.data(),  programSourceList.data(), programs.data(),
            targets.data(),  static_cast<int32_t>(targets.size()),
            passes.data(),   inputs.data(),
            constants.data(), static_cast<int32_t>(passes.size()),
            passList.data(), static_cast<int32_t>(passList.size()),
            shots.data(),    static_cast<int32_t>(shots.size()),
            channels.data(), static_cast<int32_t>(channels.size()),
            pool.data(),     static_cast<int32_t>(pool.size())};
  }
};

int channelIndex(const char* name) {
  for (int i = kFirstChannelName; i < kSourceCount; ++i)
    if (std::string(kSourceTable[i]) == name) return i;
  ADD_FAILURE() << "no channel name " << name;
  return 0;
}

}  // namespace

TEST(RenderGraph, ShippedGraphIsSound) {
  for (const std::string& problem : graphProblems(shippedContent())) ADD_FAILURE() << problem;
}

// The checks above find each of these faults.
TEST(RenderGraph, BrokenGraphsAreCaught) {
  struct Fault {
    const char* what;
    std::function<void(EditableContent&)> edit;
    const char* expected;  // part of the problem that names it
  };
  const std::vector<Fault> faults = {
      {"the G-buffer pass is dropped", [](EditableContent& e) { e.dropPass(2); },
       "pass 3: reads texture 2, which nothing"},
      {"the grading pass draws three buffers and writes one; the window pass reads the second",
       [](EditableContent& e) {
         e.programs[program::Grading].outputCount = 3;
         e.inputs[45].texture[0] = 3;
       },
       "pass 45: reads texture 3"},
      {"a program row that miscounts its outputs",
       [](EditableContent& e) { e.programs[program::GBuffer].outputCount = 2; },
       "program 2: writes outputs at 3 locations, not at 0 to 1"},
      {"a combine input is read before its level is blurred",
       [](EditableContent& e) {
         auto& list = e.passList;
         std::rotate(std::find(list.begin(), list.end(), 37), std::find(list.begin(), list.end(), 42),
                     std::find(list.begin(), list.end(), 42) + 1);
       },
       "pass 42: reads texture 17"},
      {"more inputs than the sampler array holds", [](EditableContent& e) { e.inputs[43] = {2, {6, 5}}; },
       "pass 43: 2 inputs but the program's uImages holds 1"},
      {"a constant uniform the program does not declare",
       [](EditableContent& e) { e.setConstant(43, {channelIndex("uBloom"), 0, 1}); },
       "pass 43: sets constant uniform uBloom, which"},
      {"a constant uniform of the wrong width",
       [](EditableContent& e) { e.setConstant(42, {channelIndex("uBloom"), 0, 3}); },
       "pass 42: sets constant uniform uBloom as vec3 but its program declares float"},
      {"a channel whose only program is not drawn", [](EditableContent& e) { e.dropPass(42); },
       "channel uBloom reaches no program"},
      {"a channel that its program declares and never reads",
       [](EditableContent& e) { e.stopReading(42, "uBloom", "0.5"); }, "channel uBloom reaches no program"},
      {"a channel of the wrong width",
       [](EditableContent& e) {
         for (ChannelDesc& ch : e.channels)
           if (ch.nameIndex == channelIndex("uExposure")) ch.componentCount = 2;
       },
       "channel uExposure is a vec2 but a program declares float"},
      {"a camera channel missing",
       [](EditableContent& e) { e.channels[13 + 1].nameIndex = channelIndex("uKaleido"); },
       "shot 1: no uFovBias channel"},
      {"a pyramid level that does not halve", [](EditableContent& e) { e.targets[10 - 1].divisor = 6; },
       "pass 22: draws 320x180 from a 480x270 input"},
      {"a noise texture that is drawn by nothing",
       [](EditableContent& e) {
         const std::vector<int> first = firstTextureOfTarget(e.view());
         for (int id = 0; id < kPassCount; ++id) {
           const int target = e.passes[id].target;
           if (target >= 1 && first[target] <= kNoiseTexture && kNoiseTexture < first[target + 1]) e.dropPass(id);
         }
       },
       "the noise texture 1 is not drawn at load"},
      {"a frame that ends off screen", [](EditableContent& e) { e.passes[45].target = 4; },
       "the last pass drawn does not draw into the window"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    EditableContent content;
    fault.edit(content);
    const std::vector<std::string> problems = graphProblems(content.view());
    const bool found = std::any_of(problems.begin(), problems.end(), [&](const std::string& p) {
      return p.find(fault.expected) != std::string::npos;
    });
    std::string all;
    for (const std::string& p : problems) all += "\n  " + p;
    EXPECT_TRUE(found) << "expected \"" << fault.expected << "\" among:" << all;
  }
}

// Snippets compose into programs: one version line, at the very start.
TEST(RenderGraph, EveryProgramOpensWithTheVersionLineAndHasNoOther) {
  const ContentTables& c = shippedContent();
  for (int p = 0; p < kProgramCount; ++p) {
    const std::string text = programText(c, p);
    EXPECT_EQ(text.rfind("#version 410\n", 0), 0u) << "program " << p;
    EXPECT_EQ(text.find("#version", 1), std::string::npos) << "program " << p;
  }
}
