# Run by cpack as it stages the Debian package: puts the lintian overrides
# where Debian's checker looks for them. `cmake --install` never runs it.
# file(INSTALL) puts the staging folder, DESTDIR, in front by itself.
file(INSTALL "${CPACK_MAPSORT_LINTIAN_OVERRIDES}"
     DESTINATION "${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_MAPSORT_DATAROOTDIR}/lintian/overrides"
     RENAME mapsort)
