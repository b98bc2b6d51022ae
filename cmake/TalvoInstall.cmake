# The install layout under the prefix:
#   lib/libTalvo-Mid.so, lib/libmerrow.so          the terminal's native libraries
#   bin/shadercopy, bin/musiccopy                  the first-boot programs
#   bin/talvo-sim -> ../libexec/talvo-sim/talvo-sim  the simulated terminal, with its preloaded
#   libexec/talvo-sim/                             driver stand-ins beside it (it finds them there)
#   share/java/talvo-api.jar, talvo-sim-control.jar  (and their -sources.jar)
#   share/doc/talvo/javadoc/                       the Javadoc site of both jars
#   share/doc/talvo/app-guide.md, terminal-commands.md  the developers' guide and its tables
# Installed files keep the run path to the libraries they link outside this tree: Debian's
# android-liblog lives in a private folder of its own that the loader does not search. On the
# terminal every library they need is the system's own.
if(NOT ANDROID)
  set_target_properties(Talvo-Mid merrow shadercopy musiccopy PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON)
endif()
install(TARGETS Talvo-Mid merrow LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS shadercopy musiccopy RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT TARGET talvo-sim)
  return()  # an NDK build: the deliverables only
endif()
set_target_properties(talvo-sim PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON)
set(TALVO_SIM_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/talvo-sim)
install(TARGETS talvo-sim RUNTIME DESTINATION ${TALVO_SIM_INSTALL_DIR})
install(TARGETS talvo-flash-torch talvo-gpio talvo-log talvo-lines LIBRARY DESTINATION ${TALVO_SIM_INSTALL_DIR})
file(RELATIVE_PATH _talvo_sim_link_target /${CMAKE_INSTALL_BINDIR} /${TALVO_SIM_INSTALL_DIR}/talvo-sim)
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK \"${_talvo_sim_link_target}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/talvo-sim\" SYMBOLIC)
")
install(FILES ${PROJECT_SOURCE_DIR}/docs/app-guide.md ${TALVO_DOC_TABLES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
