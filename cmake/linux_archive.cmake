# Makes mapsort-VERSION-linux-PROCESSOR.tar.gz, for any Linux: one folder,
# NAME, holding the stripped static program, its manual page, the systemd
# units, the README and the licences (mapsort's own, and the copyright file
# with those of the libraries linked into the program). File times are
# SOURCE_DATE_EPOCH, else the last commit's, and the archive's owners root,
# so that two builds of one source give the same bytes.
# Usage: cmake -DNAME=... -DPROGRAM=... -DSTRIP=... -DOBJCOPY=... -DMANUAL=...
#              -DSOURCE=source folder -DOUTPUT=build folder -P linux_archive.cmake
set(staging "${OUTPUT}/linux-archive")
set(folder "${staging}/${NAME}")
file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${folder}")

file(COPY_FILE "${PROGRAM}" "${folder}/mapsort")
execute_process(COMMAND "${STRIP}" "${folder}/mapsort" COMMAND_ERROR_IS_FATAL ANY)
# The compiler's and the C library's version strings, which stripping keeps.
execute_process(COMMAND "${OBJCOPY}" --remove-section=.comment "${folder}/mapsort" COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${folder}/mapsort" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                           WORLD_READ WORLD_EXECUTE)
foreach(text "${MANUAL}" "${SOURCE}/systemd/mapsort@.service" "${SOURCE}/systemd/mapsort@.timer"
        "${SOURCE}/README.md" "${SOURCE}/LICENSE" "${SOURCE}/doc/copyright")
  get_filename_component(name "${text}" NAME)
  file(COPY_FILE "${text}" "${folder}/${name}")
  file(CHMOD "${folder}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch)
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY "${SOURCE}"
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  set(epoch 0)
endif()
execute_process(COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner --mode=u+rwX,go+rX,go-w --mtime=@${epoch}
                        -C "${staging}" -cf - "${NAME}"
                COMMAND gzip -9 -n
                OUTPUT_FILE "${OUTPUT}/${NAME}.tar.gz"
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${staging}")
