#define uUseAlpha
