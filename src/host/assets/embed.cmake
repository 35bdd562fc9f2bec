# Writes a C++ header holding files as string constants, so the program serves them without
# reading anything at run time. Run as
#   cmake -DOUTPUT=out.h -DFILES="kName=path;kOther=path" -P embed.cmake
# Every byte is written as a \x escape, so no content can end or bend the literal.
if(NOT OUTPUT OR NOT FILES)
  message(FATAL_ERROR "embed.cmake needs OUTPUT and FILES")
endif()

set(text "#pragma once\n// Generated at build time from the files in src/host/assets; edit those.\n#include <string_view>\n\nnamespace quor::host::assets::embedded {\n")
foreach(entry IN LISTS FILES)
  string(FIND "${entry}" "=" eq)
  if(eq LESS 1)
    message(FATAL_ERROR "embed.cmake: \"${entry}\" is not NAME=PATH")
  endif()
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  # 32 bytes a line, each as \xNN.
  string(REPEAT "[0-9a-f]" 64 line)
  string(REGEX REPLACE "(${line})" "\\1|" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(REGEX REPLACE "\\|$" "" escaped "${escaped}")
  string(REPLACE "|" "\"\n    \"" escaped "${escaped}")
  get_filename_component(base "${path}" NAME)
  string(APPEND text "\n// ${base}\ninline constexpr char ${name}Data[] =\n    \"${escaped}\";\ninline constexpr std::string_view ${name}{${name}Data, sizeof ${name}Data - 1};\n")
endforeach()
string(APPEND text "\n}  // namespace quor::host::assets::embedded\n")

# Rewritten only when it changes, so an unchanged file rebuilds nothing.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
