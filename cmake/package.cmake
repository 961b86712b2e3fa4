# The release package, made by CPack's ZIP generator from this build: the
# module without its symbols, flthost, the help page, the notes for Windows
# users, the licence and the third-party notices. The module's debug information goes
# into a file of its own that the stripped module names in its debug link;
# CPack puts it beside the zip, not into it.

set(ZEB_PACKAGE_NAME zebmpeg-${PROJECT_VERSION}-win32)
set(ZEB_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
set(ZEB_SYMBOLS_FILE ${ZEB_RELEASE_DIR}/${ZEB_PACKAGE_NAME}.flt.debug)

# objcopy stamps what it writes with the current time unless SOURCE_DATE_EPOCH
# names one; 0 is what the linker writes too.
set(zeb_objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
add_custom_command(
  OUTPUT ${ZEB_RELEASE_DIR}/zebmpeg.flt ${ZEB_SYMBOLS_FILE} ${ZEB_RELEASE_DIR}/flthost.exe
  COMMAND ${zeb_objcopy} --only-keep-debug $<TARGET_FILE:zebmpeg> ${ZEB_SYMBOLS_FILE}
  COMMAND ${zeb_objcopy} --strip-all --add-gnu-debuglink=${ZEB_SYMBOLS_FILE} $<TARGET_FILE:zebmpeg>
          ${ZEB_RELEASE_DIR}/zebmpeg.flt
  COMMAND ${zeb_objcopy} --strip-all $<TARGET_FILE:flthost> ${ZEB_RELEASE_DIR}/flthost.exe
  DEPENDS zebmpeg flthost
  COMMENT "Stripping the module and flthost for the package"
  VERBATIM)
# The help page that Help opens beside the module: the users' part of
# docs/dialog.md, its pictures inside it.
set(ZEB_HELP_PAGE ${ZEB_RELEASE_DIR}/zebmpeg-help.html)
add_custom_command(
  OUTPUT ${ZEB_HELP_PAGE}
  COMMAND python3 ${CMAKE_SOURCE_DIR}/dialog/make_help_page.py ${CMAKE_SOURCE_DIR}/docs/dialog.md ${ZEB_HELP_PAGE}
  DEPENDS ${CMAKE_SOURCE_DIR}/dialog/make_help_page.py ${CMAKE_SOURCE_DIR}/docs/dialog.md
          ${CMAKE_SOURCE_DIR}/docs/options-simple.png ${CMAKE_SOURCE_DIR}/docs/options-advanced.png
          ${CMAKE_SOURCE_DIR}/docs/add-preset.png
  COMMENT "Making the help page from docs/dialog.md"
  VERBATIM)
add_custom_target(zeb_release_files ALL
  DEPENDS ${ZEB_RELEASE_DIR}/zebmpeg.flt ${ZEB_SYMBOLS_FILE} ${ZEB_RELEASE_DIR}/flthost.exe ${ZEB_HELP_PAGE})

# The texts are read on Windows, where older text viewers such as Notepad
# want CR LF line ends. Written only when they change, like configure_file.
function(zeb_write_text file text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${file}.new "${text}")
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.new)
endfunction()

# The notices come from what the engine build kept in its prefix: the Debian
# versions, the checked source sums and each package's licence files.
function(zeb_write_notices file)
  set(prefix ${ZEB_ENGINES_PREFIX})
  if(NOT EXISTS ${prefix}/SOURCES OR NOT IS_DIRECTORY ${prefix}/licenses)
    message(FATAL_ERROR "${prefix} holds no licence files or source sums: "
                        "build the engines again with scripts/build-engines.py")
  endif()
  set(inputs ${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.in ${prefix}/VERSIONS ${prefix}/SOURCES)
  file(STRINGS ${prefix}/VERSIONS versions)
  set(ZEB_LICENSE_TEXTS "")
  set(rule "================================================================================")
  foreach(line IN LISTS versions)
    string(REGEX MATCH "^([^ ]+) ([^ ]+)$" matched "${line}")
    set(package ${CMAKE_MATCH_1})
    set(version ${CMAKE_MATCH_2})
    string(TOUPPER ${package} upper)
    set(ZEB_${upper}_VERSION ${version})
    file(GLOB_RECURSE texts RELATIVE ${prefix}/licenses/${package} ${prefix}/licenses/${package}/*)
    if(NOT texts)
      message(FATAL_ERROR "${prefix}/licenses/${package} is empty")
    endif()
    list(SORT texts)
    foreach(text IN LISTS texts)
      file(READ ${prefix}/licenses/${package}/${text} body)
      string(APPEND ZEB_LICENSE_TEXTS "\n${rule}\n${package} ${version}: ${text}\n${rule}\n\n${body}")
      list(APPEND inputs ${prefix}/licenses/${package}/${text})
    endforeach()
  endforeach()
  # The same lines as sha256sum prints, so that a downloaded copy can be checked with it.
  file(STRINGS ${prefix}/SOURCES sources)
  set(ZEB_SOURCE_SUMS "")
  foreach(line IN LISTS sources)
    string(REGEX MATCH "^[^ ]+ [^ ]+ ([0-9a-f]+) (.+)$" matched "${line}")
    string(APPEND ZEB_SOURCE_SUMS "  ${CMAKE_MATCH_1}  ${CMAKE_MATCH_2}\n")
  endforeach()

  # scripts/build.sh configures before every build, so the revision is the current one.
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} rev-parse HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(ZEB_REVISION "its revision was not recorded: the build was not made in a git clone")
  else()
    execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes ERROR_QUIET)
    set(ZEB_REVISION "commit ${commit}")
    if(NOT changes STREQUAL "")
      string(APPEND ZEB_REVISION ", with changes not yet committed")
    endif()
  endif()

  file(READ ${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.in template)
  string(CONFIGURE "${template}" notices @ONLY)
  zeb_write_text(${file} "${notices}")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs})
endfunction()

zeb_write_notices(${ZEB_RELEASE_DIR}/THIRD-PARTY-NOTICES)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
zeb_write_text(${ZEB_RELEASE_DIR}/LICENSE "${license}")
file(READ ${CMAKE_SOURCE_DIR}/docs/INSTALL.txt.in install)
string(CONFIGURE "${install}" install @ONLY)
zeb_write_text(${ZEB_RELEASE_DIR}/INSTALL.txt "${install}")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/docs/INSTALL.txt.in)

install(PROGRAMS ${ZEB_RELEASE_DIR}/zebmpeg.flt ${ZEB_RELEASE_DIR}/flthost.exe DESTINATION .)
install(FILES ${ZEB_RELEASE_DIR}/INSTALL.txt ${ZEB_RELEASE_DIR}/LICENSE ${ZEB_RELEASE_DIR}/THIRD-PARTY-NOTICES
              ${ZEB_HELP_PAGE} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zebmpeg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${ZEB_PACKAGE_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# Unpacked into an empty folder, the files lie at its top, ready to copy.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_ZEB_SYMBOLS_FILE ${ZEB_SYMBOLS_FILE})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package-symbols.cmake)
include(CPack)
