#pragma once

// Shader texts compiled into the executable from the files in shaders/.
namespace shaders {

constexpr int kSnippetCount = 31;

// Snippet n is the text of shaders/NN_<role>.glsl with NN = n, byte for byte.
extern const char* const kSnippets[kSnippetCount];

// The loading bar's one-string fragment shader (shaders/loading_bar.glsl).
extern const char* const kLoadingBarSource;

}  // namespace shaders
