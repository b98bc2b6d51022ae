# cmake -DSOURCE= -DWORK= -DABI= -DLEVEL= -DCXX= -DREADELF= -P ndk_branch.cmake
# Configures and builds the project as the NDK would (ANDROID set, by
# cmake/toolchains/android-debian.cmake on Debian's cross compilers, with a stand-in sysroot
# holding the NDK's jni.h, android/log.h and a liblog.so), then checks that the build made the
# four deliverables and nothing else, and that each needs only liblog and the C library's own
# libraries (the C++ runtime linked in). The symbols are checked on the cross builds' artifacts:
# here GCC's static libstdc++ brings glibc's own internals, which the NDK's libc++ does not.
cmake_minimum_required(VERSION 3.18)
set(sysroot ${WORK}/sysroot)
set(build ${WORK}/build)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${sysroot}/usr/include/android ${sysroot}/usr/lib)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The NDK's jni.h is libnativehelper's; its android/log.h and liblog are the platform's.
find_file(jni_h nativehelper/jni.h PATHS /usr/include/android NO_DEFAULT_PATH REQUIRED)
find_file(log_h android/log.h PATHS /usr/include/android NO_DEFAULT_PATH REQUIRED)
file(COPY ${jni_h} DESTINATION ${sysroot}/usr/include)
file(COPY ${log_h} DESTINATION ${sysroot}/usr/include/android)
run("building the stand-in liblog.so" ${CXX} -shared -fPIC -O2 -I${sysroot}/usr/include
    -Wl,-soname,liblog.so -o ${sysroot}/usr/lib/liblog.so ${SOURCE}/platform/liblog/android_log.cpp)

run("configuring the NDK branch" ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/toolchains/android-debian.cmake
    -DANDROID_ABI=${ABI} -DANDROID_PLATFORM=${LEVEL} -DTALVO_FAKE_NDK_SYSROOT=${sysroot})
run("building the NDK branch" ${CMAKE_COMMAND} --build ${build} -j4)

# Exactly the deliverables among the build's programs and shared libraries.
set(expected libTalvo-Mid.so libmerrow.so musiccopy shadercopy)
file(GLOB_RECURSE outputs LIST_DIRECTORIES false ${build}/*)
set(made "")
foreach(f ${outputs})
  if(f MATCHES "/CMakeFiles/")
    continue()
  endif()
  get_filename_component(name ${f} NAME)
  file(READ ${f} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46" AND NOT name MATCHES "[.](o|a)$")
    list(APPEND made ${name})
    list(APPEND artifacts ${f})
  endif()
endforeach()
list(SORT made)
if(NOT made STREQUAL expected)
  message(FATAL_ERROR "the NDK branch made [${made}], not the four deliverables [${expected}]")
endif()

# Nothing beyond the system libraries: no shared C++ runtime or compiler runtime.
foreach(f ${artifacts})
  run("reading ${f}" ${READELF} -d ${f})
  string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${run_output}")
  foreach(n ${needed})
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" lib "${n}")
    if(NOT lib MATCHES "^(liblog[.]so|libc[.]so.*|libm[.]so.*|libdl[.]so.*|ld-linux.*)$")
      message(FATAL_ERROR "${f} needs ${lib}, which the terminal does not have")
    endif()
  endforeach()
endforeach()

message(STATUS "NDK branch for ${ABI}: ${made}")
