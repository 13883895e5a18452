# Turns one GLSL file into a C++ source defining `const char* const NAME`, so
# the studio carries its own shader and reads no file for it at run time.
# Invoked at build time with -DSRC=... -DOUT=... -DNAME=...
file(READ "${SRC}" text)
if(text MATCHES "\\)glsl\"")
  message(FATAL_ERROR "${SRC} contains the raw-string terminator )glsl\"")
endif()
get_filename_component(file "${SRC}" NAME)
set(body "// Generated from ${file} at build time; edit that file instead.\n")
string(APPEND body "namespace studio {\nextern const char* const ${NAME};\n")
string(APPEND body "const char* const ${NAME} = R\"glsl(${text})glsl\";\n}  // namespace studio\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${body}")
