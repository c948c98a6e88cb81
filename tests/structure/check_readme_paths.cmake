# Checks that the build makes the files the README and scripts/demo name
# ("The plug-ins are `build/plugins/<Name>.so`, the program is
# `build/tools/kvr`"), so that a change of the build's layout cannot leave
# the two commands and the README's examples pointing at nothing.
#   cmake -DROOT=<source tree> -DBUILD=<build tree> -P check_readme_paths.cmake
file(READ "${ROOT}/README.md" readme)
string(REGEX MATCHALL "build/tools/[a-z_]+" named "${readme}")
file(STRINGS "${ROOT}/scripts/demo" demo REGEX "build/tools/")
string(REGEX MATCHALL "build/tools/[a-z_]+" demo_named "${demo}")
list(APPEND named ${demo_named} "build/plugins/KVR9.so")
list(REMOVE_DUPLICATES named)
set(missing "")
foreach(path IN LISTS named)
  string(REGEX REPLACE "^build/" "" inside "${path}")
  if(NOT EXISTS "${BUILD}/${inside}")
    list(APPEND missing "${path}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "the README or scripts/demo name files the build does not make:\n  ${text}")
endif()
message(STATUS "the build makes every file the README and scripts/demo name")
