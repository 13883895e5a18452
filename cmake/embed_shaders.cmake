# Turns the snippet files NN_role.glsl (NN = 00, 01, ...) and loading_bar.glsl into
# one C++ source, so the executable carries every shader text and reads no
# file at run time. Invoked at build time with -DSRC_DIR=... -DOUT=...
include("${CMAKE_CURRENT_LIST_DIR}/glsl_sources.cmake")

# The count and the ids come from the same file names (snippet_ids.h).
snippet_files("${SRC_DIR}" snippet_files)

set(body "// Generated from shaders/*.glsl at build time; edit those files instead.\n")
string(APPEND body "#include \"embedded_shaders.h\"\n\nnamespace shaders {\n\n")
append_snippets(body snippet_files "")

file(READ "${SRC_DIR}/loading_bar.glsl" bar)
check_raw_string("${bar}" loading_bar.glsl)
string(APPEND body "const char* const kLoadingBarSource = R\"glsl(${bar})glsl\";\n\n}  // namespace shaders\n")

write_if_changed("${OUT}" "${body}")
