# Third-party parts, all from Debian packages (scripts/deps.sh installs them).
find_package(Threads REQUIRED)
if(ANDROID)
  # The NDK's sysroot has the platform's liblog, and its headers are the compiler's own.
  find_library(ANDROID_LOG_LIBRARY log REQUIRED)
  add_library(android::log UNKNOWN IMPORTED)
  set_target_properties(android::log PROPERTIES IMPORTED_LOCATION ${ANDROID_LOG_LIBRARY})
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  # The terminal's processors have no Debian GoogleTest or liblog here: GoogleTest is built from
  # the sources that Debian's libgtest-dev ships, and the logger is platform/'s stand-in, a shared
  # liblog as on the terminal, so the deliverables import the logger's calls as they will there.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)  # defines GTest::gtest_main
  find_path(ANDROID_LOG_INCLUDE_DIR android/log.h PATH_SUFFIXES android REQUIRED)
  add_library(talvo_android_log SHARED ${PROJECT_SOURCE_DIR}/platform/liblog/android_log.cpp)
  target_include_directories(talvo_android_log PUBLIC ${ANDROID_LOG_INCLUDE_DIR})
  set_target_properties(talvo_android_log PROPERTIES OUTPUT_NAME log LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/platform)
  add_library(android::log ALIAS talvo_android_log)
  return()
endif()

find_package(GTest REQUIRED)

# android-liblog installs under an "android" subdirectory of the usual paths.
find_path(ANDROID_LOG_INCLUDE_DIR android/log.h PATH_SUFFIXES android REQUIRED)
find_library(ANDROID_LOG_LIBRARY log PATH_SUFFIXES android REQUIRED)
if(NOT TARGET android::log)
  add_library(android::log UNKNOWN IMPORTED)
  set_target_properties(android::log PROPERTIES
    IMPORTED_LOCATION ${ANDROID_LOG_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${ANDROID_LOG_INCLUDE_DIR})
endif()
