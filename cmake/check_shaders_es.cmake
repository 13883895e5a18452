# Checks every fragment shader in DIR with the reference GLSL ES front end
# (glslangValidator, GLSLANG=path); any error stops the build.
file(GLOB shaders "${DIR}/*.frag")
list(LENGTH shaders count)
if(count EQUAL 0)
  message(FATAL_ERROR "no shaders to check in ${DIR}")
endif()
foreach(shader IN LISTS shaders)
  execute_process(COMMAND "${GLSLANG}" -S frag "${shader}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "GLSL ES check failed for ${shader}:\n${output}")
  endif()
endforeach()
file(WRITE "${STAMP}" "${count} shaders checked\n")
