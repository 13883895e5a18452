# Included by player/CMakeLists.txt in the browser build: player.js and
# player.wasm for the page platform/web/index.html, and the build-time check
# of every shader text with glslangValidator.
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
find_program(NODE_EXECUTABLE NAMES node nodejs REQUIRED)

add_executable(player ${PROJECT_SOURCE_DIR}/player/web_main.cpp
                      ${PROJECT_SOURCE_DIR}/tools/web_automation.cpp
                      ${PROJECT_SOURCE_DIR}/tools/web_query.cpp
                      ${PROJECT_SOURCE_DIR}/tools/capture_options.cpp
                      ${PROJECT_SOURCE_DIR}/tools/common/frame_size.cpp
                      ${PROJECT_SOURCE_DIR}/tools/common/frame_range.cpp)
target_link_libraries(player PRIVATE demo_player platform_player)
target_include_directories(player PRIVATE ${PROJECT_SOURCE_DIR}/tools ${PROJECT_SOURCE_DIR}/tools/common)
demo_warnings(player)
# Asyncify: each presented frame returns to the browser until its next
# animation frame, so the player's start-up sequence and loop run unchanged
# without blocking the page.
target_link_options(player PRIVATE
  -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536
  -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2
  -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=web -sEXIT_RUNTIME=0)
set_target_properties(player PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} SUFFIX ".js")

add_executable(webgl_shader_dump ${PROJECT_SOURCE_DIR}/tools/webgl_shader_dump.cpp)
target_link_libraries(webgl_shader_dump PRIVATE demo_content demo_shaders)
# One file: Emscripten 3.1.6 would fetch() a separate .wasm, which newer Node
# versions answer with an error for a plain path.
target_link_options(webgl_shader_dump PRIVATE -sNODERAWFS=1 -sENVIRONMENT=node -sSINGLE_FILE=1)
demo_warnings(webgl_shader_dump)
set(shader_dir ${CMAKE_BINARY_DIR}/shaders-es)
set(shader_stamp ${shader_dir}/checked.txt)
add_custom_command(
  OUTPUT ${shader_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${shader_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${shader_dir}
  COMMAND ${NODE_EXECUTABLE} $<TARGET_FILE:webgl_shader_dump> ${shader_dir}
  COMMAND ${CMAKE_COMMAND} -DDIR=${shader_dir} -DGLSLANG=${GLSLANG_VALIDATOR}
          -DSTAMP=${shader_stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_shaders_es.cmake
  DEPENDS webgl_shader_dump ${PROJECT_SOURCE_DIR}/cmake/check_shaders_es.cmake
  COMMENT "Checking the GLSL ES shaders with glslangValidator")
add_custom_target(web_shader_check ALL DEPENDS ${shader_stamp})
add_dependencies(player web_shader_check)
