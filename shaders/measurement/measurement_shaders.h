#pragma once

// The march-statistics tool's own snippets, which no shipped program holds:
// the G-buffer program built again with them counts its march's steps.
namespace shaders::measurement {

// Joined before the marcher: the step counters (marchStatSteps,
// marchStatBefore, marchStatLimit) and the marcher's per-step hook.
extern const char* const kMarchCounters;

// Joined after the marcher: ConeDepth, the march of a cone through a tile of
// pixels.
extern const char* const kConeMarch;

// In place of the G-buffer's main: every pixel's counts and its tile's cone
// (MARCH_STATS defined to the tile's size), or the march alone.
extern const char* const kMarchStatsMain;
extern const char* const kMarchOnlyMain;

}  // namespace shaders::measurement
