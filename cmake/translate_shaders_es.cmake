# Makes the browser's shader texts (GLSL ES 3.00, for WebGL2) from the same
# snippet files NN_role.glsl and loading_bar.glsl that the desktop embeds, so
# there is never a second copy to keep in step. Invoked at build time with
# -DSRC_DIR=... -DOUT=...
#
# What changes, and why:
# - the version line becomes "#version 300 es" with high precision and a few
#   helpers (only a program's first snippet has a version line, so every
#   program gets them exactly once);
# - GLSL ES has no uniform initializers: "uniform T uName = value;" loses its
#   value, which goes into a table that the WebGL layer sets on every program
#   built from that snippet right after linking;
# - GLSL ES has no findLSB: calls go to a helper;
# - WebGL has no GL_CLAMP: filtered reads of uImages[N] go through a helper
#   that applies the legacy clamp's black border when the WebGL layer says
#   the texture bound there is one of the clamped render targets.
include("${CMAKE_CURRENT_LIST_DIR}/glsl_sources.cmake")
snippet_files("${SRC_DIR}" snippet_files)

# Bilinear filtering with GL_CLAMP: coordinates clamp to [0, 1] and taps past
# the edge read a black, transparent border. That equals the clamp-to-edge
# result scaled, per axis, by the weight of the taps inside the texture.
set(prelude [=[#version 300 es
precision highp float;
precision highp int;
precision highp sampler2D;
uniform int uClampMask;
vec4 demoTextureImage(sampler2D s, int unit, vec2 uv) {
    vec4 c = texture(s, uv);
    if (((uClampMask >> unit) & 1) == 0) return c;
    vec2 n = vec2(textureSize(s, 0));
    vec2 u = clamp(uv, 0.0, 1.0);
    vec2 inside = clamp(min(u * n, (1.0 - u) * n) + 0.5, 0.0, 1.0);
    return c * inside.x * inside.y;
}
int demoFindLSB(uint v) {
    if (v == 0u) return -1;
    int n = 0;
    while ((v & 1u) == 0u) { v >>= 1; ++n; }
    return n;
}
int demoFindLSB(int v) { return demoFindLSB(uint(v)); }
]=])

set(defaults "")
set(default_count 0)

# Translates one snippet's text in place; appends its uniform values to
# `defaults` under snippet number `number` (-1: the loading bar).
function(translate text_var number)
  set(text "${${text_var}}")
  string(REGEX REPLACE "#version [0-9]+[^\n]*\n" "${prelude}" text "${text}")
  string(REGEX REPLACE "findLSB[ ]*\\(" "demoFindLSB(" text "${text}")
  string(REGEX REPLACE "([^A-Za-z0-9_])texture[ ]*\\([ ]*uImages\\[[ ]*([0-9]+)[ ]*\\][ ]*,"
                       "\\1demoTextureImage(uImages[\\2], \\2," text "${text}")
  # Matched without the semicolon, which would split the CMake list.
  string(REGEX MATCHALL "uniform[ ]+[A-Za-z0-9_]+[ ]+[A-Za-z0-9_]+[ ]*=[^;]*" inits "${text}")
  foreach(init IN LISTS inits)
    if(NOT init MATCHES "^uniform[ ]+(float|vec2|vec3|vec4)[ ]+([A-Za-z0-9_]+)[ ]*=[ ]*([^;]*)$")
      message(FATAL_ERROR "snippet ${number}: cannot move the initializer of '${init}'")
    endif()
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    set(value "${CMAKE_MATCH_3}")
    if(type STREQUAL "float")
      set(components 1)
    else()
      string(SUBSTRING "${type}" 3 1 components)
    endif()
    if(value MATCHES "^vec[234][ ]*\\((.*)\\)[ ]*$")
      set(value "${CMAKE_MATCH_1}")
    endif()
    string(REPLACE "," ";" numbers "${value}")
    set(list "")
    foreach(v IN LISTS numbers)
      string(STRIP "${v}" v)
      if(NOT v MATCHES "^[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?$")
        message(FATAL_ERROR "snippet ${number}: '${init}' is not made of number literals")
      endif()
      if(NOT v MATCHES "[.eE]")
        set(v "${v}.0")
      endif()
      list(APPEND list "${v}f")
    endforeach()
    list(LENGTH list given)
    if(given EQUAL 1 AND components GREATER 1)
      set(one "${list}")
      foreach(i RANGE 2 ${components})
        list(APPEND list "${one}")
      endforeach()
    elseif(NOT given EQUAL components)
      message(FATAL_ERROR "snippet ${number}: '${init}' gives ${given} values for ${type}")
    endif()
    string(REPLACE ";" ", " list "${list}")
    string(APPEND defaults "    {${number}, \"${name}\", ${components}, {${list}}},\n")
    math(EXPR default_count "${default_count} + 1")
    string(REPLACE "${init};" "uniform ${type} ${name};" text "${text}")
  endforeach()
  set(${text_var} "${text}" PARENT_SCOPE)
  set(defaults "${defaults}" PARENT_SCOPE)
  set(default_count "${default_count}" PARENT_SCOPE)
endfunction()

set(body "// Generated from shaders/*.glsl at build time for WebGL2; edit those files instead.\n")
string(APPEND body "#include \"embedded_shaders.h\"\n#include \"webgl_shader_defaults.h\"\n\nnamespace shaders {\n\n")
append_snippets(body snippet_files translate)

file(READ "${SRC_DIR}/loading_bar.glsl" bar)
check_raw_string("${bar}" loading_bar.glsl)
translate(bar -1)
string(APPEND body "const char* const kLoadingBarSource = R\"glsl(${bar})glsl\";\n\n")
if(default_count EQUAL 0)
  string(APPEND defaults "    {-2, \"\", 0, {0.0f, 0.0f, 0.0f, 0.0f}},\n")
endif()
string(APPEND body "const UniformDefault kUniformDefaults[] = {\n${defaults}};\n")
string(APPEND body "const int kUniformDefaultCount = ${default_count};\n\n}  // namespace shaders\n")

write_if_changed("${OUT}" "${body}")
