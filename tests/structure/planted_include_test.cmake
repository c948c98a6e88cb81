# The folder check finds what it is there to find: on a copy of the tree's
# sources it passes, and with one include against the order planted in
# the copy (one case at a time) it fails, naming the file and the header.
#   cmake -DROOT=<source tree> -DCHECK=<check_includes.cmake> -DWORK=<scratch dir> -P planted_include_test.cmake
set(tree "${WORK}/tree")
file(REMOVE_RECURSE "${WORK}")
foreach(folder deliverables base scene render pipeline panel operator host authoring tools)
  file(COPY "${ROOT}/${folder}" DESTINATION "${tree}" FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp")
endforeach()

function(run_check result output)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${tree} -P "${CHECK}"
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  set(${result} "${code}" PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

function(fail text)
  file(REMOVE_RECURSE "${WORK}")
  message(FATAL_ERROR "${text}")
endfunction()

run_check(code out)
if(NOT code EQUAL 0)
  fail("the unchanged copy does not pass:\n${out}")
endif()

# file planted in the copy | the header it includes | what the check says
set(cases
  "tools/job/planted.cpp|tools/cli/subcommand.h|includes tools/cli/subcommand.h"
  "tools/job/planted.h|tools/studio/server.h|includes tools/studio/server.h"
  "tools/media/planted.cpp|tools/job/options.h|includes tools/job/options.h"
  "tools/media/planted.cpp|host/host.h|includes host/host.h"
  "tools/studio/planted.cpp|tools/cli/subcommand.h|includes tools/cli/subcommand.h"
  "tools/job/planted.cpp|tools/options.h|includes tools/options.h"
  "tools/planted.cpp|tools/job/options.h|is outside the tools' folders"
  "host/planted.cpp|tools/job/options.h|includes tools/job/options.h"
  "authoring/planted.cpp|tools/media/media.h|includes tools/media/media.h"
  "base/planted.h|host/host.h|includes host/host.h")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 file)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  file(WRITE "${tree}/${file}" "#include <vector>\n\n#include \"${header}\"\n")
  run_check(code out)
  file(REMOVE "${tree}/${file}")
  if(code EQUAL 0)
    fail("${file} including ${header} passed the folder check")
  endif()
  string(FIND "${out}" "${file} ${expected}" at)
  if(at EQUAL -1)
    fail("${file} including ${header}: the check does not say '${file} ${expected}':\n${out}")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
message(STATUS "every planted include was found")
