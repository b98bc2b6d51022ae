# Third-party parts, all from Debian packages (scripts/deps.sh installs them).
find_package(Threads REQUIRED)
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
