# Cross-compiling a static THROVA for another Linux architecture with
# Debian's cross compilers, for the tests that run it beside the native
# build (s390x under qemu-user: big-endian; i686: 32-bit long):
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
#         -DTHROVA_CROSS_TRIPLET=s390x-linux-gnu
# The triplet names the compiler (<triplet>-g++) and the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${THROVA_CROSS_TRIPLET}")
set(CMAKE_CXX_COMPILER ${THROVA_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${THROVA_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# One static program that runs without the architecture's libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
