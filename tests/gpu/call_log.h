#pragma once

// Helpers over the recording stand-in's call list.
#include <string>
#include <vector>

#include "recording_gl.h"

namespace calllog {

// The calls of one drawn pass: from its glUseProgram to its glRecti.
struct Pass {
  std::vector<recgl::Call> calls;
  const recgl::Call* find(const std::string& name, int nth = 0) const {
    for (const auto& c : calls) {
      if (c.name == name && nth-- == 0) return &c;
    }
    return nullptr;
  }
  int count(const std::string& name) const {
    int n = 0;
    for (const auto& c : calls) n += c.name == name;
    return n;
  }
  // The setter call that follows the location lookup of name.
  const recgl::Call* setterOf(const std::string& name) const {
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
      if (calls[i].name == "glGetUniformLocation" && calls[i].text == name) return &calls[i + 1];
    }
    return nullptr;
  }
};

inline std::vector<Pass> passes(const std::vector<recgl::Call>& calls) {
  std::vector<Pass> out;
  bool open = false;
  for (const auto& c : calls) {
    if (c.name == "glUseProgram") {
      out.emplace_back();
      open = true;
    }
    if (open) out.back().calls.push_back(c);
    if (c.name == "glRecti") open = false;
  }
  return out;
}

inline int count(const std::vector<recgl::Call>& calls, const std::string& name) {
  int n = 0;
  for (const auto& c : calls) n += c.name == name;
  return n;
}

// Calls that went through an entry-point lookup (everything past GL 1.1).
inline int entryPointCalls(const std::vector<recgl::Call>& calls) {
  static const char* const direct[] = {"glViewport",      "glBindTexture", "glRecti",
                                       "glTexImage2D",    "glTexParameteri", "glGenTextures",
                                       "glClear",         "glClearColor",  "glFinish"};
  int n = 0;
  for (const auto& c : calls) {
    bool isDirect = false;
    for (const char* d : direct) isDirect = isDirect || c.name == d;
    n += !isDirect;
  }
  return n;
}

}  // namespace calllog
