#pragma once

// The snippet ids (shaders::snippet::CommonHeader, ...) and kSnippetCount,
// generated from the file names.
#include "snippet_ids.h"

// Shader texts compiled into the executable from the files in shaders/.
namespace shaders {

// Snippet n is the text of shaders/NN_<role>.glsl with NN = n, byte for byte.
extern const char* const kSnippets[kSnippetCount];

// The loading bar's one-string fragment shader (shaders/loading_bar.glsl).
extern const char* const kLoadingBarSource;

}  // namespace shaders
