const float FAR = 400.0;
const int STEPS = 400;
// Defining the weight switches ambient occlusion on in the marcher.
#define AO_WEIGHT 0.5
#define AO_RADIUS 0.1
