# cmake -DOUTPUT=header -DCONFIG=text -DFILES="a|b|..." -P make_build_id.cmake
# Writes the header defining SOLVANE_OFFICE_BUILD_ID (build_id.cmake), and
# leaves it untouched when the identifier is the same.
string(REPLACE "|" ";" files "${FILES}")
set(text "${CONFIG}")
foreach(file IN LISTS files)
  file(SHA256 ${file} digest)
  string(APPEND text "|${digest}")
endforeach()
string(SHA256 id "${text}")
string(SUBSTRING ${id} 0 32 id)
set(content "// Made by sheet/office/make_build_id.cmake: the build identifier that a
// program and the office engine's module must share (office_module.h).
#define SOLVANE_OFFICE_BUILD_ID \"${id}\"
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
