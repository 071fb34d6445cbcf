# Run by cpack after it made the Debian package: adds the Built-Using field,
# which CPack cannot write, naming the Debian sources of the libraries linked
# into the static binary. The package is unpacked and packed again with
# dpkg-deb, every file's time set to SOURCE_DATE_EPOCH where it is set, so
# the result is the same from one build to the next.
find_program(dpkg_deb dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${dpkg_deb} --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "\n+$" "" control "${control}") # CPack ends it with a blank line
  string(APPEND control "\nBuilt-Using: ${CPACK_MAPSORT_BUILT_USING}\n")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND find "${tree}" -exec touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} {} +
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND ${dpkg_deb} --root-owner-group -Zxz --build "${tree}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
