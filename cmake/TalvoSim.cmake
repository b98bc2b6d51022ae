# Tests that run on the simulated terminal, each in a sandbox of its own.
#
# talvo_sim_gtest(<target> [LABELS label...] [FILTER gtest-filter])
#   Registers every GoogleTest case of <target> as its own CTest test, run as
#   `talvo-sim run -- <binary> --gtest_filter=<case>`, so cases run in parallel, one terminal each.
#   Discovery (--gtest_list_tests) runs in a sandbox too, after the build. FILTER leaves out the
#   cases that are registered another way (a negative filter such as -Suite.Case).
#
# talvo_sim_test(NAME <name> COMMAND <command> [args...] [LABELS label...])
#   A plain command run inside the sandbox; use $<TARGET_FILE:tgt> for built programs.
#
# In a cross build, talvo-sim is this machine's (cmake/TalvoHostSim.cmake, which also sets
# TALVO_SIM_GUEST, what the command inside the sandbox starts with, and TALVO_SIM_ENVIRONMENT).
include_guard(GLOBAL)

function(talvo_sim_gtest target)
  cmake_parse_arguments(ARG "" "FILTER" "LABELS" ${ARGN})
  add_dependencies(${target} talvo-sim)
  set(runner $<TARGET_FILE:talvo-sim> run -- ${TALVO_SIM_GUEST})
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR "${runner}")
  # A hang fails its case within two minutes; listing the cases may be slow on a loaded machine.
  set(filter "")
  if(ARG_FILTER)
    set(filter TEST_FILTER ${ARG_FILTER})
  endif()
  set(props TIMEOUT 120)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(TALVO_SIM_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${TALVO_SIM_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${filter} PROPERTIES ${props})
endfunction()

function(talvo_sim_test)
  cmake_parse_arguments(ARG "" "NAME" "COMMAND;LABELS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_COMMAND)
    message(FATAL_ERROR "talvo_sim_test needs NAME and COMMAND")
  endif()
  add_test(NAME ${ARG_NAME} COMMAND talvo-sim run -- ${TALVO_SIM_GUEST} ${ARG_COMMAND})
  if(ARG_LABELS)
    set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(TALVO_SIM_ENVIRONMENT)
    set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${TALVO_SIM_ENVIRONMENT}")
  endif()
endfunction()
