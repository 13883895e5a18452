#pragma once

#include <string>
#include <vector>

// The selected attachment against the same pass drawn otherwise, measured on
// the CPU: the largest difference, the PSNR and a heat map to show.
namespace studio {

struct Difference {
  bool made = false;
  double largest = 0.0;  // of any colour channel
  double psnr = 0.0;     // dB, against the reference's peak (at least 1); infinite when equal
  std::string against;   // "the built-in snippets" or "t=..."
};

// mine against theirs, both RGBA floats of the same texel count. Colour only:
// alpha carries distances or bit patterns. A NaN equals a NaN; a NaN against
// a number is an infinite difference. heat becomes RGBA8, one texel per
// texel: black where equal, through red and yellow to white at the largest.
Difference measureDifference(const std::vector<float>& mine, const std::vector<float>& theirs,
                             std::vector<unsigned char>& heat);

}  // namespace studio
