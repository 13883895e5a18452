# Turns the march-statistics tool's own snippets (shaders/measurement/*.glsl)
# into one C++ source, which only that tool and its tests link: the shipped
# programs never carry them. Invoked at build time with -DSRC_DIR=... -DOUT=...
include("${CMAKE_CURRENT_LIST_DIR}/glsl_sources.cmake")

set(body "// Generated from shaders/measurement/*.glsl at build time; edit those files instead.\n")
string(APPEND body "#include \"measurement_shaders.h\"\n\nnamespace shaders::measurement {\n\n")
foreach(entry kMarchCounters:march_counters kConeMarch:cone_march
              kMarchStatsMain:march_stats_main kMarchOnlyMain:march_only_main)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  file(READ "${SRC_DIR}/${file}.glsl" text)
  check_raw_string("${text}" "${file}.glsl")
  string(APPEND body "// ${file}.glsl\nconst char* const ${name} = R\"glsl(${text})glsl\";\n\n")
endforeach()
string(APPEND body "}  // namespace shaders::measurement\n")
write_if_changed("${OUT}" "${body}")
