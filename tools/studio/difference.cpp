/*
 * Compares two RGBA float images on the CPU over the texel count they share, using only the three
 * colour channels. Each texel keeps its largest channel difference, every channel difference adds
 * to one sum of squares, and the reference's largest finite magnitude sets the peak for the PSNR.
 * A second pass scales each texel's difference by the overall largest and writes it into the RGBA8
 * heat map.
 */
#include "difference.h"

#include <algorithm>
#include <cmath>

namespace studio {

Difference measureDifference(const std::vector<float>& mine, const std::vector<float>& theirs,
                             std::vector<unsigned char>& heat) {
  Difference d;
  const size_t texels = std::min(mine.size(), theirs.size()) / 4;
  heat.assign(texels * 4, 0);
  std::vector<double> perTexel(texels, 0.0);
  // peak starts at 1, so a dark reference is still measured against a peak of at least one.
  double squares = 0.0, peak = 1.0;
  for (size_t i = 0; i < texels; ++i) {
    for (size_t c = 0; c < 3; ++c) {
      const double a = mine[i * 4 + c];
      const double b = theirs[i * 4 + c];
      double diff = std::fabs(a - b);
      if (std::isnan(diff)) diff = std::isnan(a) && std::isnan(b) ? 0.0 : HUGE_VAL;
      perTexel[i] = std::max(perTexel[i], diff);
      squares += diff * diff;
      if (std::isfinite(b)) peak = std::max(peak, std::fabs(b));
    }
  }
  d.made = true;
  for (double v : perTexel) d.largest = std::max(d.largest, v);
  const double mse = texels > 0 ? squares / static_cast<double>(texels * 3) : 0.0;
  // Example: a peak of 1 and a mean square error of 0.0001 give 10 × log10(10000) = 40 dB;
  // identical images give an infinite PSNR.
  d.psnr = mse > 0.0 ? 10.0 * std::log10(peak * peak / mse) : HUGE_VAL;
  for (size_t i = 0; i < texels; ++i) {
    // When the largest difference is zero or infinite, every texel that differs at all shows at
    // full scale.
    const double v = d.largest > 0.0 && std::isfinite(d.largest)
                         ? perTexel[i] / d.largest
                         : (perTexel[i] > 0.0 ? 1.0 : 0.0);
    // x runs from 0 to 3: red fills over the first unit, green over the second and blue over the
    // third. Example: v = 0.5 gives x = 1.5, so red 255, green 128 and blue 0.
    const double x = std::clamp(std::isfinite(v) ? v : 1.0, 0.0, 1.0) * 3.0;
    heat[i * 4 + 0] = static_cast<unsigned char>(std::lround(std::clamp(x, 0.0, 1.0) * 255));
    heat[i * 4 + 1] = static_cast<unsigned char>(std::lround(std::clamp(x - 1.0, 0.0, 1.0) * 255));
    heat[i * 4 + 2] = static_cast<unsigned char>(std::lround(std::clamp(x - 2.0, 0.0, 1.0) * 255));
    heat[i * 4 + 3] = 255;
  }
  return d;
}

}  // namespace studio
