// Hook for reshaping the linear fog factor; the scene keeps it linear.
float FogRemap(float fog) {
    return fog;
}
