# Included by shaders/CMakeLists.txt in the browser build: demo_shaders holds
# the GLSL ES 3.00 texts made from the same snippet files at build time.
add_custom_command(
  OUTPUT "${embedded}"
  COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${CMAKE_CURRENT_SOURCE_DIR} -DOUT=${embedded}
          -P ${PROJECT_SOURCE_DIR}/cmake/translate_shaders_es.cmake
  DEPENDS ${shader_files} ${CMAKE_CURRENT_SOURCE_DIR}/embedded_shaders.h
          ${PROJECT_SOURCE_DIR}/cmake/translate_shaders_es.cmake
  COMMENT "Making the GLSL ES shader texts")
add_library(demo_shaders STATIC "${embedded}")
target_include_directories(demo_shaders PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}"
                           PRIVATE "${PROJECT_SOURCE_DIR}/gpu")
