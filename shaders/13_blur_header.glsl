#version 410
layout(location = 0) out vec4 c;
uniform vec2 uResolution;
uniform sampler2D uImages[1];
