# Checks that the folders depend one way: each folder includes only headers
# of the folders listed for it (and the system's own).
#   cmake -DROOT=<source tree> -P check_includes.cmake
#
# The plug-ins: deliverables <- base <- scene <- render <- pipeline | panel
# <- operator. Beside them the reference host (host), the scene and object
# file tools (authoring) and the tools wing, whose folders go one way too:
# cli (the kvr program) -> studio -> job -> media. A header's folder is its
# first path component, or its first two below tools/.
set(allowed_deliverables deliverables)
set(allowed_base deliverables base)
set(allowed_scene deliverables base scene)
set(allowed_render deliverables base scene render)
set(allowed_pipeline deliverables base scene render pipeline)
set(allowed_panel deliverables base panel)
set(allowed_operator deliverables base scene render pipeline panel operator)
set(allowed_host deliverables base host)
set(allowed_authoring deliverables base scene operator authoring)
set(below_tools deliverables base host authoring)
set(allowed_tools/media tools/media)
set(allowed_tools/job ${below_tools} tools/media tools/job)
set(allowed_tools/studio ${below_tools} tools/media tools/job tools/studio)
set(allowed_tools/cli ${below_tools} tools/media tools/job tools/studio tools/cli)
set(folders deliverables base scene render pipeline panel operator host authoring
            tools/media tools/job tools/studio tools/cli)

set(faults "")

# Every source of the tools wing lives in one of its folders.
file(GLOB loose "${ROOT}/tools/*.h" "${ROOT}/tools/*.cpp")
foreach(source IN LISTS loose)
  file(RELATIVE_PATH shown "${ROOT}" "${source}")
  list(APPEND faults "${shown} is outside the tools' folders (cli, studio, job, media)")
endforeach()

foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+/" top "${header}")
      if(top STREQUAL "")
        continue()  # a macro-named or same-folder header
      endif()
      string(REGEX REPLACE "/$" "" top "${top}")
      if(top STREQUAL "tools")
        string(REGEX MATCH "^tools/[^/]+/" top "${header}")
        string(REGEX REPLACE "/$" "" top "${top}")
      endif()
      list(FIND allowed_${folder} "${top}" found)
      if(top STREQUAL "" OR found EQUAL -1)
        file(RELATIVE_PATH shown "${ROOT}" "${source}")
        list(APPEND faults "${shown} includes ${header}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes against the folders' order:\n  ${text}")
endif()
message(STATUS "every folder includes only the folders below it")
