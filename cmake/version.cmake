# The release's version is the project's version and nothing else: this
# header carries it to the VERSIONINFO resource and the options dialog, and
# the package takes its name from the same variable.
set(ZEB_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${ZEB_GENERATED_DIR}/zeb_version.h @ONLY CONTENT [[
// Generated from the project's version in CMakeLists.txt.
#ifndef ZEB_VERSION_H
#define ZEB_VERSION_H
#define ZEB_VERSION_MAJOR @PROJECT_VERSION_MAJOR@
#define ZEB_VERSION_MINOR @PROJECT_VERSION_MINOR@
#define ZEB_VERSION_PATCH @PROJECT_VERSION_PATCH@
#define ZEB_VERSION_TEXT "@PROJECT_VERSION@"
#endif
]])
