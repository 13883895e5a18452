# Helpers for the build-time scripts that turn GLSL files into C++ sources
# (the desktop's and the browser's snippet tables, the studio's view shader).

# The snippet files NN_role.glsl of src_dir in order, into out_var. They are
# numbered 00, 01, ... without a gap; the number is the snippet's index.
function(snippet_files src_dir out_var)
  file(GLOB files "${src_dir}/[0-9][0-9]_*.glsl")
  list(SORT files)
  set(index 0)
  foreach(path IN LISTS files)
    get_filename_component(name "${path}" NAME)
    string(SUBSTRING "${name}" 0 2 number)
    math(EXPR number "${number} + 0")
    if(NOT number EQUAL index)
      message(FATAL_ERROR "snippet ${name} is out of sequence: expected number ${index}")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out_var} "${files}" PARENT_SCOPE)
endfunction()

# Writes the header that counts the snippets (shaders::kSnippetCount) and
# names each by its role: 00_common_header.glsl is snippet::CommonHeader = 0.
# The count and the names follow the files, so adding one cannot leave a
# stale number behind.
function(write_snippet_ids files path)
  set(body "// Generated from the names of shaders/NN_role.glsl at configure time.\n")
  string(APPEND body "#pragma once\n\n#include <cstdint>\n\nnamespace shaders {\n\n")
  string(APPEND body "namespace snippet {\nenum : int32_t {\n")
  set(count 0)
  foreach(path IN LISTS files)
    get_filename_component(role "${path}" NAME_WE)
    string(SUBSTRING "${role}" 3 -1 role)
    if(NOT role MATCHES "^[a-z][a-z0-9_]*$")
      message(FATAL_ERROR "snippet ${path}: its role must be lower case letters, digits and _")
    endif()
    string(REPLACE "_" ";" words "${role}")
    set(id "")
    foreach(word IN LISTS words)
      string(SUBSTRING "${word}" 0 1 first)
      string(SUBSTRING "${word}" 1 -1 rest)
      string(TOUPPER "${first}" first)
      string(APPEND id "${first}${rest}")
    endforeach()
    string(APPEND body "  ${id} = ${count},\n")
    math(EXPR count "${count} + 1")
  endforeach()
  string(APPEND body "};\n}  // namespace snippet\n\n")
  string(APPEND body "constexpr int kSnippetCount = ${count};\n\n}  // namespace shaders\n")
  write_if_changed("${path}" "${body}")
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
