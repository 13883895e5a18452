// Joined before the marcher by the march-statistics tool: how many steps the
// last march took, and how many of them it took until it left
// marchStatLimit behind for good (up to its last sample short of it). The
// first step starts the counts afresh.
int marchStatSteps = 0;
int marchStatBefore = 0;
float marchStatLimit = 0.0;
#define MARCH_STEP(i, t) marchStatSteps = i + 1; marchStatBefore = t < marchStatLimit ? i + 1 : (i == 0 ? 0 : marchStatBefore);
