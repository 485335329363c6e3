# Cross-builds the Windows executables with Debian's MinGW-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The programs then run under Wine (the test command) or on Windows itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KERVO_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model: GoogleTest needs std::mutex, which the win32 model
# of GCC 12 lacks. The programs start no thread; with -static (CMakeLists.txt)
# its winpthreads library is linked in, so no DLL goes beside them.
find_program(CMAKE_CXX_COMPILER NAMES ${KERVO_MINGW_PREFIX}-g++-posix ${KERVO_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${KERVO_MINGW_PREFIX}-gcc-posix ${KERVO_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KERVO_MINGW_PREFIX}-windres)
find_program(CMAKE_AR NAMES ${KERVO_MINGW_PREFIX}-gcc-ar-posix ${KERVO_MINGW_PREFIX}-ar)
find_program(CMAKE_RANLIB NAMES ${KERVO_MINGW_PREFIX}-gcc-ranlib-posix ${KERVO_MINGW_PREFIX}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${KERVO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs that CMake itself runs (gtest_discover_tests) go through Wine.
find_program(KERVO_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(KERVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KERVO_WINE})
endif()

# pkg-config finds libraries of the target system only, never the build
# machine's (libopenmpt there is a Linux library).
set(ENV{PKG_CONFIG_LIBDIR} /usr/${KERVO_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
