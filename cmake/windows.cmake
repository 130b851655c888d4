# The Windows build (cmake/mingw-w64-x86_64.cmake, scripts/windows-test):
# what differs from the Linux one, included from the top-level CMakeLists.txt.
#
# The office engine is not built for Windows: a workbook the embedded engines
# decline gets an error that says what is unusual about it. Tests run under
# Wine, through cmake/wine-run.in as the cross-compiling emulator.

if(SOLVANE_SANITIZE OR SOLVANE_FUZZ)
  message(FATAL_ERROR "The sanitizers and the fuzz targets are for the Linux build only")
endif()
set(SOLVANE_OFFICE OFF CACHE BOOL "" FORCE)

# Windows 10 and later: the APIs of the platform floor, file names in UTF-16.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN U_STATIC_IMPLEMENTATION XML_STATIC)
# Programs that link no Qt are one file each: the C++ runtime and every
# library linked in. Those with Qt share its DLLs' C++ runtime, shipped
# beside them (a target's or its folder's SOLVANE_SHARED_RUNTIME).
define_property(TARGET PROPERTY SOLVANE_SHARED_RUNTIME INHERITED
                BRIEF_DOCS "Links the mingw runtime as DLLs, as Qt's DLLs do")
define_property(DIRECTORY PROPERTY SOLVANE_SHARED_RUNTIME INHERITED
                BRIEF_DOCS "Links the mingw runtime as DLLs, as Qt's DLLs do")
add_link_options(
  "$<$<AND:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>,$<NOT:$<BOOL:$<TARGET_PROPERTY:SOLVANE_SHARED_RUNTIME>>>>:-static>")
# Every program carries the manifest: long paths (longPathAware), UTF-8 as
# the process's code page (its arguments and the narrow C runtime calls), the
# DPI awareness Qt expects.
enable_language(RC)
add_library(solvane_windows_manifest OBJECT ${CMAKE_CURRENT_LIST_DIR}/solvane_manifest.rc)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/solvane_manifest.rc APPEND PROPERTY OBJECT_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/solvane.manifest)
link_libraries(
  $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:$<TARGET_OBJECTS:solvane_windows_manifest>>)

# ICU's static libraries under their mingw names, and its stub data: the
# programs use only the case mapping and the UTF-8 conversions, which are
# compiled into the common library.
find_library(ICU_UC_LIBRARY_RELEASE NAMES sicuuc icuuc)
find_library(ICU_DATA_LIBRARY_RELEASE NAMES sicudt icudt icudata)
find_package(ICU REQUIRED COMPONENTS uc data)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)

# gtest_discover_tests lists a test program's tests when ctest runs it: a
# first start of Wine takes longer than the five seconds a listing at build
# time is given.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
set(SOLVANE_WINE "/usr/lib/wine/wine64" CACHE FILEPATH "Wine, which runs the tests")
set(SOLVANE_WINEPREFIX "${PROJECT_BINARY_DIR}/wineprefix" CACHE PATH
    "The Wine prefix the tests run in (made at the first start)")
get_filename_component(qt_bin "${Qt6_DIR}/../../../bin" ABSOLUTE)
if(DEFINED ENV{SOLVANE_WINDOWS_DEPS})
  set(qt_bin "$ENV{SOLVANE_WINDOWS_DEPS}/bin")
endif()
set(SOLVANE_WINE_DLL_DIRS ${SOLVANE_MINGW_RUNTIME_DIRS} ${qt_bin})
list(TRANSFORM SOLVANE_WINE_DLL_DIRS PREPEND "'")
list(TRANSFORM SOLVANE_WINE_DLL_DIRS APPEND "'")
list(JOIN SOLVANE_WINE_DLL_DIRS " " SOLVANE_WINE_DLL_DIRS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${PROJECT_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)

# nlohmann/json is header-only: Debian's nlohmann-json3-dev serves the Windows
# build too, through a copy of its headers (the build must not search the
# host's /usr/include) and a package configuration of the build's own.
set(SOLVANE_HOST_NLOHMANN_JSON /usr/include/nlohmann CACHE PATH
    "The headers of Debian's nlohmann-json3-dev")
if(EXISTS ${SOLVANE_HOST_NLOHMANN_JSON}/json.hpp)
  set(json_dir ${PROJECT_BINARY_DIR}/windows-nlohmann-json)
  file(COPY ${SOLVANE_HOST_NLOHMANN_JSON} DESTINATION ${json_dir}/include)
  file(STRINGS ${SOLVANE_HOST_NLOHMANN_JSON}/detail/abi_macros.hpp json_version_lines
       REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) ")
  string(REGEX REPLACE ".*MAJOR ([0-9]+).*MINOR ([0-9]+).*PATCH ([0-9]+).*" "\\1.\\2.\\3"
         json_version "${json_version_lines}")
  file(WRITE ${json_dir}/nlohmann_jsonConfig.cmake
       "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
       "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
       "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
       "    INTERFACE_INCLUDE_DIRECTORIES \"${json_dir}/include\")\n"
       "endif()\n")
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${json_dir}/nlohmann_jsonConfigVersion.cmake
                                   VERSION ${json_version} COMPATIBILITY SameMajorVersion
                                   ARCH_INDEPENDENT)
  set(nlohmann_json_DIR ${json_dir} CACHE PATH "" FORCE)
endif()

# Qt's host tools (moc, uic, rcc) are Debian's qt6-base-dev of the same version.
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH OUTPUT_VARIABLE build_multiarch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QT_HOST_PATH /usr CACHE PATH "Where Qt's host tools are installed")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${build_multiarch}/cmake CACHE PATH
    "The CMake folder of Qt's host tools")
