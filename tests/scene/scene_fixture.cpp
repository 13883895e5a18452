/*
 * Connects the scene tests to the GL harness. evaluate writes the points into a nearest-filtered
 * float texture and runs a one-pass program that reads each point back at its pixel and outputs
 * the caller's expression. It then unpacks the first output image. frameUniforms asks the renderer
 * for the frame at a given time and turns its channels and camera into named uniforms.
 * decodeNormal and packNormalReference convert between three floats and a normal packed into the
 * bits of one float.
 */
#include "scene_fixture.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "camera.h"
#include "content_tables.h"
#include "runtime.h"

namespace scenetest {

std::vector<Vec4> evaluate(const std::string& library, const std::string& expr,
                           const std::vector<Vec4>& points, std::string* log,
                           const std::vector<gltest::Uniform>& uniforms) {
  const int width = 64;
  // Point i lands at pixel (i % 64, i / 64); height rounds up, so 130 points make 3 rows, and the
  // spare texels stay zero.
  const int height = static_cast<int>((points.size() + width - 1) / width);
  gltest::RunSpec spec;
  spec.sources = {library, "void main() {\n    vec4 P = texelFetch(uImages[0], ivec2(gl_FragCoord.xy), 0);\n"
                           "    outColor0 = " + expr + ";\n}\n"};
  spec.width = width;
  spec.height = height;
  gltest::InputTexture in;
  in.nearest = true;
  in.image.width = width;
  in.image.height = height;
  in.image.rgba.assign(static_cast<size_t>(width) * height * 4, 0.0f);
  for (size_t i = 0; i < points.size(); ++i)
    for (int c = 0; c < 4; ++c) in.image.rgba[i * 4 + c] = points[i][c];
  spec.inputs.push_back(in);
  spec.uniforms = uniforms;
  gltest::RunResult result = gltest::run(spec);
  if (log) *log = result.log;
  std::vector<Vec4> out;
  // A failed link returns an empty vector; the harness log has already been copied to *log when
  // one was given.
  if (!result.linked) return out;
  for (size_t i = 0; i < points.size(); ++i) {
    const float* v = &result.outputs[0].rgba[i * 4];
    out.push_back({v[0], v[1], v[2], v[3]});
  }
  return out;
}

std::vector<gltest::Uniform> frameUniforms(float time, int width, int height) {
  // The renderer's own evaluation of the frame, so the scene tests see what
  // a frame uploads.
  const content::ContentTables& tables = content::shippedContent();
  const render::FrameState frame = render::beginFrame(tables, width, height, time, time);
  EXPECT_GE(frame.shot, 0) << "no shot covers " << time;
  std::vector<gltest::Uniform> uniforms;
  for (int c = 0; c < frame.inputs.channelCount; ++c) {
    const content::ChannelDesc& channel = frame.inputs.channels[c];
    const float* value = frame.channels.value[c];
    // Each channel becomes a uniform named through the source table and sized by its component
    // count.
    uniforms.push_back({tables.sourceTable[channel.nameIndex],
                        std::vector<float>(value, value + channel.componentCount)});
  }
  const timeline::CameraMatrices& m = frame.camera;
  uniforms.push_back({"uV", std::vector<float>(m.uV.m, m.uV.m + 16)});
  uniforms.push_back({"uFrustum", std::vector<float>(m.uFrustum.m, m.uFrustum.m + 16)});
  uniforms.push_back({"uResolution", {static_cast<float>(width), static_cast<float>(height)}});
  uniforms.push_back({"uSeconds", {time}});
  uniforms.push_back({"uBeats", {time}});
  return uniforms;
}

std::array<float, 3> decodeNormal(float packed) {
  // The float only carries bits: x is in bits 0-14, y in bits 15-29, and bit 30 flags a negative
  // z. Each field maps 0 to -1 and 32767 to 32767 / 16383.5 - 1 = 1.
  const int32_t w = std::bit_cast<int32_t>(packed);
  float c[2] = {static_cast<float>(w & 32767) / 16383.5f - 1.0f,
                static_cast<float>((w >> 15) & 32767) / 16383.5f - 1.0f};
  for (float& v : c) v = std::fmin(std::fmax(v, -1.0f), 1.0f);
  float z = std::sqrt(std::fmax(0.0f, 1.0f - (c[0] * c[0] + c[1] * c[1])));
  if ((w >> 30) == 1) z = -z;
  // Renormalising absorbs the quantisation, and also the case where x and y alone exceed unit
  // length and z was clamped to 0.
  const float len = std::sqrt(c[0] * c[0] + c[1] * c[1] + z * z);
  return {c[0] / len, c[1] / len, z / len};
}

int packNormalReference(float x, float y, float z) {
  // Truncates: x = 1 gives 32767, x = -1 gives 0 and x = 0 gives 16383.
  const int px = static_cast<int>(x * 16383.5f + 16383.5f) & 32767;
  const int py = static_cast<int>(y * 16383.5f + 16383.5f) & 32767;
  // Only z's sign is stored; decodeNormal rebuilds its size from x and y.
  const int pz = z < 0.0f ? (1 << 30) : 0;
  return pz | (py << 15) | px;
}

}  // namespace scenetest
