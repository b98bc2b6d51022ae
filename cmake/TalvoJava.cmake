# The Java side of the build: JDK 17 (pinned), JNI headers, JUnit 5, and
# talvo_java_classes() / talvo_junit_test() for compiling and testing Java code.
include_guard(GLOBAL)

# talvo_jni_signature_checks(<target>): the compile-time signature check of a registration table,
# libnativehelper's jni_macros.h (header-only, from this machine). In an NDK build it is searched
# after the sysroot, so that jni.h and android/log.h stay the NDK's own.
function(talvo_jni_signature_checks target)
  find_path(TALVO_NATIVEHELPER_INCLUDE_DIR nativehelper/jni_macros.h PATH_SUFFIXES android
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  if(ANDROID)
    target_compile_options(${target} PRIVATE -idirafter ${TALVO_NATIVEHELPER_INCLUDE_DIR})
  else()
    target_include_directories(${target} PRIVATE ${TALVO_NATIVEHELPER_INCLUDE_DIR})
  endif()
endfunction()

if(ANDROID)
  # The NDK's jni.h is in its sysroot; there is no Java to build.
  add_library(talvo::jni INTERFACE IMPORTED GLOBAL)
  return()
endif()

# More than one JDK may be installed; the build and the tests use JDK 17 only.
set(TALVO_JDK_HOME "" CACHE PATH "Home of the JDK 17 to build and test with (default: found)")
if(NOT TALVO_JDK_HOME)
  if(DEFINED ENV{JAVA_HOME} AND EXISTS "$ENV{JAVA_HOME}/bin/javac")
    list(APPEND _talvo_jdk_candidates "$ENV{JAVA_HOME}")
  endif()
  # Debian's JDK packages install under /usr/lib/jvm.
  file(GLOB _talvo_debian_jdks LIST_DIRECTORIES true /usr/lib/jvm/java-17-openjdk*)
  list(APPEND _talvo_jdk_candidates ${_talvo_debian_jdks})
  foreach(home ${_talvo_jdk_candidates})
    if(EXISTS "${home}/bin/javac")
      execute_process(COMMAND "${home}/bin/javac" -version OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
      if(_out MATCHES "javac 17[.]")
        set(TALVO_JDK_HOME "${home}" CACHE PATH "" FORCE)
        break()
      endif()
    endif()
  endforeach()
endif()
if(NOT TALVO_JDK_HOME)
  message(FATAL_ERROR "JDK 17 not found: install openjdk-17-jdk-headless or set TALVO_JDK_HOME")
endif()

find_program(TALVO_JAVAC javac HINTS "${TALVO_JDK_HOME}/bin" NO_DEFAULT_PATH REQUIRED)
find_program(TALVO_JAVA java HINTS "${TALVO_JDK_HOME}/bin" NO_DEFAULT_PATH REQUIRED)
find_path(TALVO_JNI_INCLUDE_DIR jni.h HINTS "${TALVO_JDK_HOME}/include" NO_DEFAULT_PATH REQUIRED)
find_path(TALVO_JNI_MD_INCLUDE_DIR jni_md.h HINTS "${TALVO_JNI_INCLUDE_DIR}/linux" NO_DEFAULT_PATH REQUIRED)
if(NOT TARGET talvo::jni)
  add_library(talvo::jni INTERFACE IMPORTED GLOBAL)
  set_target_properties(talvo::jni PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${TALVO_JNI_INCLUDE_DIR};${TALVO_JNI_MD_INCLUDE_DIR}")
endif()

# Debian's junit5 package puts its jars in /usr/share/java.
find_file(TALVO_JUNIT_CONSOLE junit-platform-console-standalone.jar PATHS /usr/share/java)

# The lines of a JNI warning (an extended regular expression, for grep -E and Python's re alike).
# -Xcheck:jni reports many mistakes only as warnings and lets the run pass; HotSpot prints them
# on standard output.
set(TALVO_JNI_WARNINGS "^WARNING( in native method|: JNI|: Calling other JNI)|FATAL ERROR in native method"
    CACHE INTERNAL "lines by which a JVM reports a JNI warning")

# The runner fails a JVM run that printed a JNI warning.
set(TALVO_JUNIT_RUNNER ${CMAKE_BINARY_DIR}/java/talvo-junit-run CACHE INTERNAL "JVM runner that fails on JNI warnings")
file(CONFIGURE OUTPUT ${TALVO_JUNIT_RUNNER} @ONLY CONTENT [=[#!/bin/sh
# talvo-junit-run JAVA ARGS...: runs the JVM, echoes its output, and fails when
# it printed a JNI warning.
out=$(mktemp) || exit 2
"$@" >"$out" 2>&1
status=$?
cat "$out"
if grep -E -q '@TALVO_JNI_WARNINGS@' "$out"; then
  echo "talvo-junit-run: the JVM printed JNI warnings" >&2
  [ $status -eq 0 ] && status=1
fi
rm -f "$out"
exit $status
]=])
file(CHMOD ${TALVO_JUNIT_RUNNER} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Class path entries: class-directory targets become their directories, paths stay.
function(_talvo_classpath out)
  set(cp "")
  foreach(item ${ARGN})
    if(TARGET ${item})
      list(APPEND cp "$<TARGET_PROPERTY:${item},TALVO_CLASS_DIR>")
    else()
      list(APPEND cp ${item})
    endif()
  endforeach()
  set(${out} ${cp} PARENT_SCOPE)
endfunction()

# talvo_jvm_command(<var> [CLASSPATH <targets or paths>] [NATIVE_LIBS <library targets>] [JVM_ARGS <args>])
# Sets <var> to the JDK 17 JVM with -Xcheck:jni, java.library.path at the native libraries and the
# class path; the caller adds the main class (or -jar) and its arguments.
function(talvo_jvm_command out)
  cmake_parse_arguments(V "" "" "CLASSPATH;NATIVE_LIBS;JVM_ARGS" ${ARGN})
  set(libdirs "")
  foreach(lib ${V_NATIVE_LIBS})
    list(APPEND libdirs "$<TARGET_FILE_DIR:${lib}>")
  endforeach()
  list(JOIN libdirs ":" libpath)
  set(cmd ${TALVO_JAVA} -Xcheck:jni "-Djava.library.path=${libpath}" ${V_JVM_ARGS})
  if(V_CLASSPATH)
    _talvo_classpath(cp ${V_CLASSPATH})
    list(JOIN cp ":" cp)
    list(APPEND cmd -cp "${cp}")
  endif()
  set(${out} ${cmd} PARENT_SCOPE)
endfunction()

# talvo_java_classes(<target> SOURCES <files> [CLASSPATH <targets or paths>])
# Compiles the sources into a class directory; <target> carries it as TALVO_CLASS_DIR.
function(talvo_java_classes target)
  cmake_parse_arguments(J "" "" "SOURCES;CLASSPATH" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.classes)
  _talvo_classpath(cp ${dir} ${J_CLASSPATH})
  set(deps "")
  foreach(item ${J_CLASSPATH})
    if(TARGET ${item})
      list(APPEND deps ${item})
    endif()
  endforeach()
  set(sources "")
  foreach(src ${J_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND sources ${abs})
  endforeach()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${TALVO_JAVAC} -Xlint:all -Werror -encoding UTF-8 -d ${dir}
            -cp "$<JOIN:${cp},:>" ${sources}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${deps}
    COMMAND_EXPAND_LISTS
    COMMENT "Compiling Java classes of ${target}")
  add_custom_target(${target} ALL DEPENDS ${stamp})
  set_target_properties(${target} PROPERTIES TALVO_CLASS_DIR ${dir})
endfunction()

# talvo_junit_test(NAME <name> SOURCES <test files> [CLASSPATH <targets or paths>]
#                  [NATIVE_LIBS <library targets>] [JVM_ARGS <args>] [LABELS <labels>])
# Compiles JUnit 5 tests and registers a CTest test that runs them with the console
# launcher in a JDK 17 JVM with -Xcheck:jni inside `talvo-sim run`, with
# java.library.path at the native libraries; a JNI warning fails the test.
function(talvo_junit_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;CLASSPATH;NATIVE_LIBS;JVM_ARGS;LABELS" ${ARGN})
  if(NOT TALVO_JUNIT_CONSOLE)
    message(WARNING "JUnit 5 console launcher not found (package junit5): ${T_NAME} not registered")
    return()
  endif()
  talvo_java_classes(${T_NAME}_classes SOURCES ${T_SOURCES} CLASSPATH ${T_CLASSPATH} ${TALVO_JUNIT_CONSOLE})
  _talvo_classpath(cp ${T_NAME}_classes ${T_CLASSPATH})
  foreach(lib ${T_NATIVE_LIBS})
    add_dependencies(${T_NAME}_classes ${lib})
  endforeach()
  talvo_jvm_command(jvm NATIVE_LIBS ${T_NATIVE_LIBS} JVM_ARGS ${T_JVM_ARGS})
  add_test(NAME ${T_NAME}
    COMMAND $<TARGET_FILE:talvo-sim> run -- ${TALVO_JUNIT_RUNNER} ${jvm}
            -jar ${TALVO_JUNIT_CONSOLE} --disable-banner --disable-ansi-colors --details=tree --fail-if-no-tests
            "--class-path=$<JOIN:${cp},:>" "--scan-class-path=$<TARGET_PROPERTY:${T_NAME}_classes,TALVO_CLASS_DIR>"
    COMMAND_EXPAND_LISTS)
  set_tests_properties(${T_NAME} PROPERTIES LABELS "java;${T_LABELS}")
endfunction()

find_program(TALVO_JAR jar HINTS "${TALVO_JDK_HOME}/bin" NO_DEFAULT_PATH REQUIRED)
find_program(TALVO_JAVADOC javadoc HINTS "${TALVO_JDK_HOME}/bin" NO_DEFAULT_PATH REQUIRED)
# Every public and protected element must carry its comment, with every parameter, result and
# exception: the first that does not fails the Javadoc build.
set(TALVO_JAVADOC_CHECKS -Xdoclint:all -Werror CACHE INTERNAL "javadoc options that refuse undocumented elements")

# Paths relative to a root, made absolute.
function(_talvo_rooted out root)
  set(files "")
  foreach(src ${ARGN})
    list(APPEND files ${root}/${src})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# talvo_java_jar(<target> SOURCE_ROOT <dir> SOURCES <files relative to the root>
#                [GENERATED_ROOT <dir> GENERATED <files relative to it>])
# Compiles the sources on their own (so the jar needs nothing else) into <target>.jar and packs the
# sources into <target>-sources.jar, both in the current binary directory; the generated sources
# (made by the build) go into both beside them. <target> carries the jar's path as TALVO_JAR_FILE.
function(talvo_java_jar target)
  cmake_parse_arguments(J "" "SOURCE_ROOT;GENERATED_ROOT" "SOURCES;GENERATED" ${ARGN})
  _talvo_rooted(files ${J_SOURCE_ROOT} ${J_SOURCES})
  set(generated "")
  set(pack_generated "")
  foreach(src ${J_GENERATED})
    list(APPEND generated ${J_GENERATED_ROOT}/${src})
    list(APPEND pack_generated -C ${J_GENERATED_ROOT} ${src})
  endforeach()
  talvo_java_classes(${target}_classes SOURCES ${files} ${generated})
  set(classes ${CMAKE_CURRENT_BINARY_DIR}/${target}_classes.classes)
  set(jar ${CMAKE_CURRENT_BINARY_DIR}/${target}.jar)
  set(sources_jar ${CMAKE_CURRENT_BINARY_DIR}/${target}-sources.jar)
  add_custom_command(OUTPUT ${jar} ${sources_jar}
    COMMAND ${TALVO_JAR} --create --file ${jar} -C ${classes} .
    COMMAND ${TALVO_JAR} --create --file ${sources_jar} ${J_SOURCES} ${pack_generated}
    WORKING_DIRECTORY ${J_SOURCE_ROOT}
    DEPENDS ${target}_classes ${CMAKE_CURRENT_BINARY_DIR}/${target}_classes.stamp ${files} ${generated}
    COMMENT "Packing ${target}.jar and its sources")
  add_custom_target(${target} ALL DEPENDS ${jar} ${sources_jar})
  set_target_properties(${target} PROPERTIES TALVO_JAR_FILE ${jar} TALVO_SOURCES_JAR_FILE ${sources_jar})
endfunction()

# talvo_javadoc(<target> OUTPUT <dir> SOURCE_ROOT <dir> SOURCES <files relative to the root>
#               [GENERATED <absolute paths of generated sources>])
# One Javadoc site for the given sources, checked with TALVO_JAVADOC_CHECKS.
function(talvo_javadoc target)
  cmake_parse_arguments(D "" "OUTPUT;SOURCE_ROOT" "SOURCES;GENERATED" ${ARGN})
  _talvo_rooted(files ${D_SOURCE_ROOT} ${D_SOURCES})
  list(APPEND files ${D_GENERATED})
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${D_OUTPUT}
    COMMAND ${TALVO_JAVADOC} -quiet ${TALVO_JAVADOC_CHECKS} -encoding UTF-8 -docencoding UTF-8
            -windowtitle "Talvo terminal API" -doctitle "Talvo terminal API" -d ${D_OUTPUT} ${files}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files}
    COMMENT "Javadoc of ${target}")
  add_custom_target(${target} ALL DEPENDS ${stamp})
endfunction()
