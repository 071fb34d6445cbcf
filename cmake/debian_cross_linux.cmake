# What every cross build for Linux with Debian's cross compilers shares.
# The including toolchain file sets:
#   MAPSORT_CROSS_PROCESSOR  the processor, as CMake names it
#   MAPSORT_CROSS_TRIPLET    the compilers' prefix and the folder of their own
#                            libraries under /usr
#   MAPSORT_CROSS_MULTIARCH  the multiarch folder of packages (GoogleTest)
#                            under /usr/lib
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${MAPSORT_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${MAPSORT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MAPSORT_CROSS_TRIPLET}-g++)

set(CMAKE_LIBRARY_ARCHITECTURE ${MAPSORT_CROSS_MULTIARCH})
set(CMAKE_FIND_ROOT_PATH /usr/${MAPSORT_CROSS_TRIPLET} /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
