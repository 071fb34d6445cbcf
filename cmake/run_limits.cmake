# The limits a run keeps, read from src/run_limits.h, where each is a line
# "inline constexpr int NAME = NUMBER;": the manual page's source names
# them @NAME@, as the message table does, and says them as these numbers.
set(run_limits_header ${PROJECT_SOURCE_DIR}/src/run_limits.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${run_limits_header})
file(STRINGS ${run_limits_header} limit_lines REGEX "^inline constexpr int [A-Z_]+ = [0-9]+;")
set(MAPSORT_RUN_LIMITS)
foreach(line IN LISTS limit_lines)
  string(REGEX REPLACE "^inline constexpr int ([A-Z_]+) = ([0-9]+);.*" "\\1" name "${line}")
  string(REGEX REPLACE "^inline constexpr int ([A-Z_]+) = ([0-9]+);.*" "\\2" value "${line}")
  set(${name} ${value})
  list(APPEND MAPSORT_RUN_LIMITS ${name})
endforeach()

# A page is filled from the limits and the project's version; a name it
# gives that is neither would come out empty, so it stops the build.
function(configure_limited_page source target)
  file(READ ${source} page)
  string(REGEX MATCHALL "@[A-Z_]+@" used "${page}")
  foreach(hole IN LISTS used)
    string(REPLACE "@" "" name "${hole}")
    if(NOT name IN_LIST MAPSORT_RUN_LIMITS AND NOT name STREQUAL "PROJECT_VERSION")
      message(FATAL_ERROR "${source} names ${hole}, which is no limit in ${run_limits_header}")
    endif()
  endforeach()
  configure_file(${source} ${target} @ONLY)
endfunction()
