# Turns one GLSL file into a C++ source defining `const char* const NAME`, so
# the studio carries its own shader and reads no file for it at run time.
# Invoked at build time with -DSRC=... -DOUT=... -DNAME=...
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/glsl_sources.cmake")
file(READ "${SRC}" text)
check_raw_string("${text}" "${SRC}")
get_filename_component(file "${SRC}" NAME)
set(body "// Generated from ${file} at build time; edit that file instead.\n")
string(APPEND body "namespace studio {\nextern const char* const ${NAME};\n")
string(APPEND body "const char* const ${NAME} = R\"glsl(${text})glsl\";\n}  // namespace studio\n")
write_if_changed("${OUT}" "${body}")
