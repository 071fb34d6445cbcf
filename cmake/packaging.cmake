# Installation and packages: the binary under bin/, the manual page under
# share/man/man1/; a Debian package on Linux, a ZIP on Windows.
include(GNUInstallDirs)

if(WIN32)
  # The ZIP unpacks to a folder holding mapsort.exe and its documents.
  install(TARGETS mapsort RUNTIME DESTINATION .)
else()
  install(TARGETS mapsort RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(NOT WIN32)
  # Compressed, as man expects it on Debian; -n keeps the bytes the same
  # from build to build.
  # The version comes from project() above, like everything else's.
  configure_file(${PROJECT_SOURCE_DIR}/doc/mapsort.1.in ${PROJECT_BINARY_DIR}/mapsort.1 @ONLY)
  set(manual_page ${PROJECT_BINARY_DIR}/mapsort.1.gz)
  add_custom_command(OUTPUT ${manual_page}
                     COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/mapsort.1 > ${manual_page}
                     DEPENDS ${PROJECT_BINARY_DIR}/mapsort.1
                     VERBATIM)
  add_custom_target(manual_page ALL DEPENDS ${manual_page})
  install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/doc/copyright DESTINATION .)
endif()

set(CPACK_PACKAGE_NAME mapsort)
set(CPACK_PACKAGE_VENDOR "The mapsort developers")
set(CPACK_PACKAGE_CONTACT "The mapsort developers <mapsort@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep a server's list of allowed maps in alphabetical order")
set(CPACK_PACKAGE_DESCRIPTION "mapsort reads the map names in allowedmaps.txt, in the current folder,
sorts them alphabetically with letter case ignored, and replaces the list
with the sorted list, one name per line. The sorted list is written to a
new file, synced, and put in the list's place in one step, carrying the
list's owner, mode and extended attributes; so a failed or killed run
leaves the old list or the new one, never a mix. Where no new file can take
the list's place (a list with other hard links, a folder the user may not
write), the list is rewritten through the open file after a synced copy of
it is made. A failure is reported in one line; unless that line says
otherwise, the list is left as it was.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "mapsort-${PROJECT_VERSION}-windows-x86_64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # mapsort_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Works out Depends from the shared libraries the binary uses: none for
  # the default static build.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # CPack names the build machine's architecture; a cross build's package
  # (the arm64 preset) is for the machine it was built for.
  if(CMAKE_CROSSCOMPILING)
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
    else()
      message(WARNING "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: the package will be named for this machine's")
    endif()
  endif()
endif()

include(CPack)
