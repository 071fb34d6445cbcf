# Installation and packages: the binary under bin/, the manual page under
# share/man/man1/; a Debian package on Linux, a ZIP on Windows.
include(GNUInstallDirs)

# The manual page, with the version from project() above, like everything
# else's, and the limits a run keeps from the tool's own header.
include(${PROJECT_SOURCE_DIR}/cmake/run_limits.cmake)
configure_limited_page(${PROJECT_SOURCE_DIR}/doc/mapsort.1.in ${PROJECT_BINARY_DIR}/mapsort.1)

if(WIN32)
  # The ZIP unpacks to one folder, mapsort, with everything a Windows admin
  # needs, readable in Notepad: the program, the manual as plain text, a
  # README of its own and the licence, all with CR LF line ends. Its
  # README names that folder, C:\tools\mapsort, in its commands.
  install(TARGETS mapsort RUNTIME DESTINATION mapsort)

  # The manual as a terminal shows it, without bold, underlining or other
  # overstrikes such as the bullets' (which plain text can only fake with
  # backspaces), and without hyphenation, so that every message stands
  # whole.
  find_program(MAPSORT_GROFF groff REQUIRED)
  set(windows_texts ${PROJECT_BINARY_DIR}/windows)
  add_custom_command(OUTPUT ${windows_texts}/mapsort.lf.txt
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${windows_texts}
                     COMMAND ${MAPSORT_GROFF} -man -Tascii -P-c -P-b -P-u -P-o -rHY=0
                             ${PROJECT_BINARY_DIR}/mapsort.1 > ${windows_texts}/mapsort.lf.txt
                     DEPENDS ${PROJECT_BINARY_DIR}/mapsort.1
                     VERBATIM)

  # The C++ runtime and MinGW-w64's C runtime are linked into mapsort.exe;
  # their notices go with it. The runtime's copyright file is the one of the
  # package that holds the threads library the compiler links.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread.a
                  OUTPUT_VARIABLE winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${winpthread}" winpthread)
  execute_process(COMMAND dpkg-query -S "${winpthread}"
                  OUTPUT_VARIABLE runtime_package OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE not_found ERROR_QUIET)
  string(REGEX REPLACE ":.*" "" runtime_package "${runtime_package}")
  set(runtime_copyright /usr/share/doc/${runtime_package}/copyright)
  if(not_found OR NOT EXISTS ${runtime_copyright})
    message(FATAL_ERROR "No copyright file found for the MinGW-w64 runtime (${winpthread}); "
                        "the ZIP's LICENSE.txt needs it")
  endif()

  set(windows_files README.txt LICENSE.txt mapsort.txt)
  set(crlf ${PROJECT_SOURCE_DIR}/cmake/crlf_text.cmake)
  add_custom_command(OUTPUT ${windows_texts}/README.txt
                     COMMAND ${CMAKE_COMMAND} -DOUTPUT=${windows_texts}/README.txt
                             -DINPUTS=${PROJECT_SOURCE_DIR}/doc/windows-readme.txt -P ${crlf}
                     DEPENDS ${PROJECT_SOURCE_DIR}/doc/windows-readme.txt ${crlf}
                     VERBATIM)
  add_custom_command(OUTPUT ${windows_texts}/LICENSE.txt
                     COMMAND ${CMAKE_COMMAND} -DOUTPUT=${windows_texts}/LICENSE.txt
                             "-DINPUTS=${PROJECT_SOURCE_DIR}/LICENSE$<SEMICOLON>${PROJECT_SOURCE_DIR}/doc/windows-runtime-licences.txt$<SEMICOLON>${runtime_copyright}"
                             -P ${crlf}
                     DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/doc/windows-runtime-licences.txt ${crlf}
                     VERBATIM)
  add_custom_command(OUTPUT ${windows_texts}/mapsort.txt
                     COMMAND ${CMAKE_COMMAND} -DOUTPUT=${windows_texts}/mapsort.txt
                             -DINPUTS=${windows_texts}/mapsort.lf.txt -P ${crlf}
                     DEPENDS ${windows_texts}/mapsort.lf.txt ${crlf}
                     VERBATIM)
  list(TRANSFORM windows_files PREPEND ${windows_texts}/)
  add_custom_target(windows_texts ALL DEPENDS ${windows_files})
  install(FILES ${windows_files} DESTINATION mapsort)
else()
  install(TARGETS mapsort RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The compiler's and the C library's version strings, which every object
  # linked in carries in its .comment section, are of no use in the
  # installed program; stripping keeps them, so they go here.
  if(CMAKE_OBJCOPY)
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/mapsort\"
                                  COMMAND_ERROR_IS_FATAL ANY)")
  endif()

  # Compressed, as man and Debian expect them; -n keeps the bytes the same
  # from build to build.
  set(manual_page ${PROJECT_BINARY_DIR}/mapsort.1.gz)
  # Debian's name for the changelog of a package whose version has a
  # Debian revision.
  set(changelog ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
  add_custom_command(OUTPUT ${manual_page}
                     COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/mapsort.1 > ${manual_page}
                     DEPENDS ${PROJECT_BINARY_DIR}/mapsort.1
                     VERBATIM)
  add_custom_command(OUTPUT ${changelog}
                     COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/doc/changelog > ${changelog}
                     DEPENDS ${PROJECT_SOURCE_DIR}/doc/changelog
                     VERBATIM)
  add_custom_target(manual_page ALL DEPENDS ${manual_page} ${changelog})
  install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The archive for any Linux, as the static program runs on every Linux of
  # its processor: mapsort-VERSION-linux-PROCESSOR.tar.gz, one folder of
  # that name holding the stripped program, its manual page, the systemd
  # units, the README and the licences. The same bytes from build to build.
  if(MAPSORT_STATIC)
    set(archive_name mapsort-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
    add_custom_target(linux_archive
                      COMMAND ${CMAKE_COMMAND} -DNAME=${archive_name} -DPROGRAM=$<TARGET_FILE:mapsort>
                              -DSTRIP=${CMAKE_STRIP} -DOBJCOPY=${CMAKE_OBJCOPY}
                              -DMANUAL=${PROJECT_BINARY_DIR}/mapsort.1 -DSOURCE=${PROJECT_SOURCE_DIR}
                              -DOUTPUT=${PROJECT_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/linux_archive.cmake
                      DEPENDS mapsort manual_page
                      VERBATIM)
  endif()
endif()

set(CPACK_PACKAGE_NAME mapsort)
set(CPACK_PACKAGE_VENDOR "The mapsort developers")
# The project has no public address. A package's maintainer is whoever
# hands it out: Debian's tools take that person from DEBFULLNAME and
# DEBEMAIL, and so does this. Without them, the field says plainly that
# there is no address, in the form mail addresses that exist nowhere take
# (RFC 2606's .invalid), rather than one that looks real.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(default_maintainer "mapsort developers (no public address) <nobody@mapsort.invalid>")
endif()
set(MAPSORT_PACKAGE_MAINTAINER "${default_maintainer}" CACHE STRING
    "Maintainer of the Debian package: the name and address of whoever hands it out")
set(CPACK_PACKAGE_CONTACT "${MAPSORT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep a server's list of allowed maps in alphabetical order")
set(CPACK_PACKAGE_DESCRIPTION "mapsort reads the map names in allowedmaps.txt, in the current folder,
sorts them alphabetically with letter case ignored, and replaces the list
with the sorted list, one name per line. It is safe on a live server: a
full disk, a kill, a power cut or another program saving the list at the
same moment leaves the old list or the sorted one, never a mix, with the
list's owner, mode and extended attributes kept. A failure is reported in
one line; unless that line says otherwise, the list is left as it was.")
set(CPACK_STRIP_FILES ON)
# Packages the same from one build to the next: file times in them are the
# last commit's (see cpack_project.cmake.in).
configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack_project.cmake.in
               ${PROJECT_BINARY_DIR}/cpack_project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_project.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "mapsort-${PROJECT_VERSION}-windows-x86_64")
  # The folder inside is the one install() names, mapsort, whatever the
  # version: an upgrade replaces it, and the scheduled task goes on.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # mapsort_<version>-<revision>_<arch>.deb
  # The Debian revision counts builds of one version: a package rebuilt
  # from the same version installs over the one installed only with a
  # higher revision. doc/changelog's latest entry is of the default one.
  set(MAPSORT_DEB_REVISION 1 CACHE STRING "Debian revision of the package: 1 for a version's first package")
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${MAPSORT_DEB_REVISION})
  # Reload systemd as the package's units come, change and go, and stop its
  # timers before a removal (cmake/deb/).
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/deb/postinst
                                         ${PROJECT_SOURCE_DIR}/cmake/deb/prerm
                                         ${PROJECT_SOURCE_DIR}/cmake/deb/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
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

  if(MAPSORT_STATIC)
    # The static binary carries the C library, the C++ library and GCC's
    # support library; Built-Using names the Debian sources they came from,
    # so that those stay available as long as the package is. The archives
    # are the ones this compiler links, so a cross build names the cross
    # toolchain's sources.
    set(built_using "")
    foreach(archive libc.a libstdc++.a libgcc.a libgcc_eh.a)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
                      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT IS_ABSOLUTE "${path}")
        continue() # not a library this compiler has
      endif()
      file(REAL_PATH "${path}" path)
      execute_process(COMMAND dpkg-query -S "${path}"
                      OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE failed ERROR_QUIET)
      if(failed)
        message(STATUS "No Debian package holds ${path}: Built-Using leaves it out")
        continue()
      endif()
      string(REGEX REPLACE ":[^:]*$" "" owner "${owner}") # "libc6-dev:amd64: /usr/lib/..."
      execute_process(COMMAND dpkg-query -W "--showformat=\${source:Package} (= \${source:Version})" ${owner}
                      OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed AND source)
        list(APPEND built_using "${source}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES built_using)
    list(SORT built_using)
    list(JOIN built_using ", " built_using)
    if(built_using)
      # CPack writes no Built-Using field of its own: a step after it adds
      # the field to the package it made.
      set(CPACK_MAPSORT_BUILT_USING "${built_using}")
      set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_built_using.cmake)
    endif()
    # Debian's checker takes any static program for a mistake; this one is
    # static on purpose, and says why. Only the package needs that, not an
    # install under /usr/local: cpack alone runs this script.
    set(CPACK_MAPSORT_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/doc/lintian-overrides)
    set(CPACK_MAPSORT_DATAROOTDIR ${CMAKE_INSTALL_DATAROOTDIR})
    list(APPEND CPACK_INSTALL_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_lintian_overrides.cmake)
  endif()
  # The systemd units that run the tool on a timer call /usr/bin/mapsort,
  # where the package puts it: they go in the package only, not in an
  # install under /usr/local, whose tool is elsewhere.
  set(CPACK_MAPSORT_SYSTEMD_UNITS ${PROJECT_SOURCE_DIR}/systemd/mapsort@.service
                                  ${PROJECT_SOURCE_DIR}/systemd/mapsort@.timer)
  list(APPEND CPACK_INSTALL_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_systemd_units.cmake)
endif()

include(CPack)
