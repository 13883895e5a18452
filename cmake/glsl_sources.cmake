# Helpers for the build-time scripts that turn GLSL files into C++ sources
# (the desktop's and the browser's snippet tables, the studio's view shader).

# The snippet files NN_role.glsl of src_dir in order, into out_var; their count
# must be the one stated in embedded_shaders.h.
function(snippet_files src_dir out_var)
  file(GLOB files "${src_dir}/[0-9][0-9]_*.glsl")
  list(SORT files)
  list(LENGTH files count)
  file(STRINGS "${src_dir}/embedded_shaders.h" count_line REGEX "kSnippetCount = [0-9]+;")
  string(REGEX MATCH "kSnippetCount = ([0-9]+)" unused "${count_line}")
  if(NOT count EQUAL CMAKE_MATCH_1)
    message(FATAL_ERROR "expected ${CMAKE_MATCH_1} snippet files in ${src_dir}, found ${count}")
  endif()
  set(${out_var} "${files}" PARENT_SCOPE)
endfunction()

# Stops the build when text could not sit inside an R"glsl(...)glsl" literal.
function(check_raw_string text what)
  if(text MATCHES "\\)glsl\"")
    message(FATAL_ERROR "${what} contains the raw-string terminator )glsl\"")
  endif()
endfunction()

# Appends the snippets as kSnippet0, kSnippet1, ... and the table kSnippets to
# body_var. When transform names a function, each text goes through it first
# as transform(text_var number). A macro, so that what transform sets in its
# caller's scope reaches the script.
macro(append_snippets body_var files transform)
  set(_index 0)
  foreach(_path IN LISTS ${files})
    get_filename_component(_name "${_path}" NAME)
    string(SUBSTRING "${_name}" 0 2 _number)
    math(EXPR _number "${_number} + 0")
    if(NOT _number EQUAL _index)
      message(FATAL_ERROR "snippet ${_name} is out of sequence: expected number ${_index}")
    endif()
    file(READ "${_path}" _text)
    check_raw_string("${_text}" "${_name}")
    if(NOT "${transform}" STREQUAL "")
      cmake_language(CALL ${transform} _text ${_index})
    endif()
    string(APPEND ${body_var}
           "// ${_name}\nstatic const char kSnippet${_index}[] = R\"glsl(${_text})glsl\";\n\n")
    math(EXPR _index "${_index} + 1")
  endforeach()
  string(APPEND ${body_var} "const char* const kSnippets[kSnippetCount] = {\n")
  math(EXPR _last "${_index} - 1")
  foreach(_i RANGE 0 ${_last})
    string(APPEND ${body_var} "    kSnippet${_i},\n")
  endforeach()
  string(APPEND ${body_var} "};\n\n")
endmacro()

# Writes body to path only when it differs, so that unrelated edits rebuild
# nothing.
function(write_if_changed path body)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL body)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${body}")
endfunction()
