# The build identifier that a program and the office engine's module must
# share (office_module.h): the SHA-256 of what crosses between them (the
# headers of the sheet interface, the error type and the clean-up registry,
# the module's own header and the symbols the programs export to it) and of
# the configuration that decides their layout (version, compiler, build
# type, flags, sanitizers). Included from sheet/CMakeLists.txt; the header
# is made at build time, so an edit of one of those files changes it
# without a new configuration.
set(SOLVANE_OFFICE_BUILD_ID_DIR ${CMAKE_CURRENT_BINARY_DIR}/office_build_id)
set(build_id_header ${SOLVANE_OFFICE_BUILD_ID_DIR}/sheet/office/office_build_id.h)
set(build_id_files
  ${PROJECT_SOURCE_DIR}/interpret/cell_writer.h
  ${PROJECT_SOURCE_DIR}/interpret/error.h
  ${PROJECT_SOURCE_DIR}/sheet/cleanup.h
  ${PROJECT_SOURCE_DIR}/sheet/sheet.h
  ${PROJECT_SOURCE_DIR}/sheet/office/office_module.h
  ${PROJECT_SOURCE_DIR}/sheet/office/program_symbols.list)
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(build_id_config
  "${PROJECT_VERSION}|${CMAKE_CXX_COMPILER_ID}|${CMAKE_CXX_COMPILER_VERSION}|${CMAKE_BUILD_TYPE}|"
  "${CMAKE_CXX_FLAGS}|${CMAKE_CXX_FLAGS_${build_type}}|${SOLVANE_SANITIZE}")
string(JOIN "" build_id_config ${build_id_config})
list(JOIN build_id_files "|" build_id_file_list)
set(build_id_stamp ${SOLVANE_OFFICE_BUILD_ID_DIR}/stamp)
add_custom_command(
  OUTPUT ${build_id_stamp}
  BYPRODUCTS ${build_id_header}
  COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${build_id_header}" "-DCONFIG=${build_id_config}"
          "-DFILES=${build_id_file_list}" -P ${CMAKE_CURRENT_LIST_DIR}/make_build_id.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${build_id_stamp}
  DEPENDS ${build_id_files} ${CMAKE_CURRENT_LIST_DIR}/make_build_id.cmake
          ${CMAKE_CURRENT_LIST_DIR}/build_id.cmake
  COMMENT "Making the office engine's build identifier"
  VERBATIM)
add_custom_target(solvane_office_build_id DEPENDS ${build_id_stamp})
