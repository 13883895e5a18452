// Hook for drawing over the picture before depth of field and the later effects.
void PreFxOverlay(inout vec4 color)
{
}
