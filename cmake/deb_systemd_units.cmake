# Run by cpack as it stages the Debian package: puts the systemd template
# service and timer where Debian 12's systemd looks for a package's units.
# `cmake --install` never runs it. file(INSTALL) puts the staging folder,
# DESTDIR, in front by itself; the path is absolute, outside the package's
# /usr prefix, as Debian 12 keeps units under /lib.
file(INSTALL ${CPACK_MAPSORT_SYSTEMD_UNITS}
     DESTINATION /lib/systemd/system
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
