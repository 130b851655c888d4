# The Debian packages that scripts/package builds with CPack, one a
# component: solvane (the programs and all that goes with them) and
# solvane-office (the office engine's module). Their dependencies come from
# the binaries (dpkg-shlibdeps); the programs need no office, so the
# office engine is only recommended.

# The Debian changelog (packaging/changelog) is the one source of the
# package's revision and of the release's date; its version must be the
# project's.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog changelog_lines)
list(GET changelog_lines 0 changelog_top)
if(NOT changelog_top MATCHES "^solvane \\(([^-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: its first line names no solvane (VERSION-REVISION)")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog is of version ${CMAKE_MATCH_1}, the project of ${PROJECT_VERSION}")
endif()
set(SOLVANE_PACKAGE_REVISION ${CMAKE_MATCH_2})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/changelog ${CMAKE_CURRENT_LIST_DIR}/metainfo.xml.in
             ${PROJECT_SOURCE_DIR}/LICENSE)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    list(FIND months ${CMAKE_MATCH_2} month)
    break()
  endif()
endforeach()
math(EXPR month "${month} + 1")
string(LENGTH "${day}" day_digits)
string(LENGTH "${month}" month_digits)
if(day_digits EQUAL 1)
  set(day 0${day})
endif()
if(month_digits EQUAL 1)
  set(month 0${month})
endif()
set(release_date ${year}-${month}-${day})

# AppStream metainfo, for software centres; its launchable is the desktop
# entry, installed under the same id (app/CMakeLists.txt).
set(packaging_dir ${PROJECT_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/metainfo.xml.in
               ${packaging_dir}/${SOLVANE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${packaging_dir}/${SOLVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT solvane)

# The copyright file in Debian's machine-readable format, made from LICENSE:
# its copyright line, and the rest as the Expat licence's text.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the licence")
endif()
set(holders ${CMAKE_MATCH_1})
string(REGEX REPLACE "\n\n" "\n.\n" terms "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${packaging_dir}/copyright.new
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Solvane\n"
  "\n"
  "Files: *\n"
  "Copyright: ${holders}\n"
  "License: Expat\n"
  " ${terms}\n")
file(COPY_FILE ${packaging_dir}/copyright.new ${packaging_dir}/copyright ONLY_IF_DIFFERENT)

# The changelog, compressed as Debian keeps it.
find_program(SOLVANE_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${packaging_dir}/changelog.Debian.gz
  COMMAND sh -c "\"$0\" -9 -n -c \"$1\" >\"$2\"" ${SOLVANE_GZIP}
          ${CMAKE_CURRENT_LIST_DIR}/changelog ${packaging_dir}/changelog.Debian.gz
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog
  VERBATIM)
add_custom_target(solvane_changelog ALL DEPENDS ${packaging_dir}/changelog.Debian.gz)

# The example workbooks, for the manual pages' examples.
install(FILES ${PROJECT_SOURCE_DIR}/examples/survey.xls ${PROJECT_SOURCE_DIR}/examples/survey.xlsx
              ${PROJECT_SOURCE_DIR}/examples/survey.ods
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/solvane/examples COMPONENT solvane)

# Each package carries both in its own documentation folder, and the same
# lintian overrides. Its binaries, when stripped, also lose the compiler's
# notes, as Debian's own packages do.
set(binaries_solvane ${CMAKE_INSTALL_BINDIR}/solvane ${CMAKE_INSTALL_BINDIR}/solvane-cli)
set(binaries_office ${SOLVANE_OFFICE_MODULE_DIR}/solvane-office.so)
foreach(component solvane office)
  set(package solvane)
  if(component STREQUAL office)
    set(package solvane-office)
  endif()
  install(FILES ${packaging_dir}/copyright ${packaging_dir}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides RENAME ${package}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
  install(CODE "
    foreach(binary ${binaries_${component}})
      set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${binary}\")
      if(CMAKE_INSTALL_DO_STRIP AND EXISTS \"\${path}\")
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                --remove-section=.note \"\${path}\" COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()" COMPONENT ${component})
endforeach()

set(SOLVANE_PACKAGE_CONTACT "Solvane maintainers <maintainers@solvane.invalid>" CACHE STRING
    "The Maintainer field of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME solvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SOLVANE_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL solvane office)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SOLVANE_PACKAGE_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE solvane)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/" "/\\\\.git/")
set(package_version ${PROJECT_VERSION}-${SOLVANE_PACKAGE_REVISION})

set(CPACK_DEBIAN_SOLVANE_PACKAGE_NAME solvane)
set(CPACK_DEBIAN_SOLVANE_PACKAGE_RECOMMENDS solvane-office)
set(CPACK_DEBIAN_SOLVANE_PACKAGE_SUGGESTS bash-completion)
# Each description is one text: string(CONCAT) keeps the ';' that a list's
# expansion would take for a separator.
string(CONCAT CPACK_DEBIAN_SOLVANE_DESCRIPTION
    "interpret terrain classification codes kept in a spreadsheet workbook\n"
    "Solvane breaks every code of column A of a workbook's sheet Codes into its map\n"
    "components and process groups, one column per slot, in a time-stamped copy\n"
    "of the workbook, and marks the codes that do not fit. It comes as a desktop\n"
    "program, solvane, and a command-line tool, solvane-cli, which can also\n"
    "check a workbook's codes without writing anything.\n"
    ".\n"
    "It reads and writes Excel workbooks (Excel 97-2003 .xls, .xlsx, .xlsm, .xltx\n"
    "and .xltm) and OpenDocument spreadsheets (.ods, .ots and flat .fods)\n"
    "itself; the package solvane-office adds LibreOffice Calc, for the rare\n"
    "workbook its engines decline and the other formats Calc reads.")

set(CPACK_DEBIAN_OFFICE_PACKAGE_NAME solvane-office)
set(CPACK_DEBIAN_OFFICE_PACKAGE_DEPENDS
    "solvane (= ${package_version}), libreoffice-calc-nogui | libreoffice-calc")
string(CONCAT CPACK_DEBIAN_OFFICE_DESCRIPTION
    "LibreOffice engine of Solvane, for the workbooks Solvane does not read itself\n"
    "Solvane interprets the terrain classification codes of a spreadsheet\n"
    "workbook. It reads and writes Excel workbooks and OpenDocument spreadsheets\n"
    "itself; this engine lets solvane and solvane-cli also work on the rare\n"
    "workbook those engines decline (Excel 95 and older, Strict Open XML, Excel\n"
    "binary workbooks, some formulas in the columns a run writes) and on every\n"
    "other spreadsheet LibreOffice Calc reads, running Calc headless, without a\n"
    "window.")
include(CPack)

# The metainfo, as software centres read it.
find_program(SOLVANE_APPSTREAMCLI appstreamcli)
if(SOLVANE_APPSTREAMCLI)
  add_test(NAME metainfo_test COMMAND ${SOLVANE_APPSTREAMCLI} validate --no-net
                                      ${packaging_dir}/${SOLVANE_APP_ID}.metainfo.xml)
endif()

# What the packages and the desktop entry say of the formats, against the
# types shared-mime-info gives each file name.
if(SOLVANE_PYTHON3_FOR_CHECKS AND EXISTS /usr/share/mime/globs2)
  add_test(NAME package_metadata_test
           COMMAND ${SOLVANE_PYTHON3_FOR_CHECKS} ${CMAKE_CURRENT_LIST_DIR}/metadata_test.py
                   ${PROJECT_BINARY_DIR}/CPackConfig.cmake
                   ${packaging_dir}/${SOLVANE_APP_ID}.metainfo.xml
                   ${PROJECT_SOURCE_DIR}/app/solvane.desktop /usr/share/mime/globs2)
endif()
