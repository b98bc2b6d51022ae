# Stands in for the NDK's toolchain file where there is no NDK, to exercise the build's NDK branch:
# it sets what the NDK's sets (ANDROID, ANDROID_ABI, ANDROID_PLATFORM, ANDROID_STL) on Debian's
# cross compilers. TALVO_FAKE_NDK_SYSROOT plays the NDK's sysroot: its usr/include is searched
# after the compiler's own headers, and libraries (liblog) are found in its usr/lib.
# Checks configuration, building and symbols; the programs made here link glibc, not bionic.
set(ANDROID TRUE)
if(NOT ANDROID_ABI)
  set(ANDROID_ABI arm64-v8a)
endif()
if(NOT ANDROID_PLATFORM)
  set(ANDROID_PLATFORM 21)
endif()
if(NOT ANDROID_STL)
  set(ANDROID_STL c++_static)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ANDROID_ABI ANDROID_PLATFORM ANDROID_STL TALVO_FAKE_NDK_SYSROOT)

if(ANDROID_ABI STREQUAL "arm64-v8a")
  set(_triple aarch64-linux-gnu)
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
elseif(ANDROID_ABI STREQUAL "armeabi-v7a")
  set(_triple arm-linux-gnueabihf)
  set(CMAKE_SYSTEM_PROCESSOR armv7-a)
else()
  message(FATAL_ERROR "ANDROID_ABI ${ANDROID_ABI}: arm64-v8a or armeabi-v7a")
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_triple}-g++)
set(CMAKE_FIND_ROOT_PATH ${TALVO_FAKE_NDK_SYSROOT} /usr/${_triple})
# As the NDK's: nothing of this machine's own headers or libraries.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(TALVO_FAKE_NDK_SYSROOT)
  set(CMAKE_C_FLAGS_INIT "-idirafter ${TALVO_FAKE_NDK_SYSROOT}/usr/include")
  set(CMAKE_CXX_FLAGS_INIT "-idirafter ${TALVO_FAKE_NDK_SYSROOT}/usr/include")
endif()
# c++_static: GCC's counterpart links libstdc++ and libgcc into each artifact.
if(ANDROID_STL STREQUAL "c++_static")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
endif()
