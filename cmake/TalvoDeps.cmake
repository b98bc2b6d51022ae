# Third-party parts, all from Debian packages (scripts/deps.sh installs them).
find_package(Threads REQUIRED)
if(CMAKE_CROSSCOMPILING)
  # The terminal's processors have no Debian GoogleTest or liblog here: GoogleTest is built from
  # the sources that Debian's libgtest-dev ships, and the logger is platform/'s stand-in.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)  # defines GTest::gtest_main
  find_path(ANDROID_LOG_INCLUDE_DIR android/log.h PATH_SUFFIXES android REQUIRED)
  add_library(talvo_android_log STATIC ${PROJECT_SOURCE_DIR}/platform/liblog/android_log.cpp)
  target_include_directories(talvo_android_log PUBLIC ${ANDROID_LOG_INCLUDE_DIR})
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
