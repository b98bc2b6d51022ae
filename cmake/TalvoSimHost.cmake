# A cross build's sandboxed tests, under emulation: the simulated terminal stays a host program
# (the host build's talvo-sim provides the lines, the sandbox and the storage) and only the code
# under test is the target's, run inside it by qemu-user. Included by a cross build that has an
# emulator; sets TALVO_SIM_HOST_FOUND.
#
# The target's own driver stand-ins (simulator/gpio, simulator/flash_torch) are preloaded into the
# emulated program: the host ones talvo-sim preloads cannot load there, so they are taken out of
# qemu's own environment first.

set(TALVO_SIM_HOST "${PROJECT_SOURCE_DIR}/build/default/simulator/talvo-sim" CACHE FILEPATH
    "The host build's talvo-sim, on which a cross build's sandboxed tests run (build the default preset first)")
set(TALVO_SIM_HOST_FOUND OFF)
# Tests that cannot hold under the emulator say why (TALVO_EMULATED).
add_compile_definitions(TALVO_EMULATED)

if(NOT EXISTS "${TALVO_SIM_HOST}")
  message(WARNING "no host talvo-sim at ${TALVO_SIM_HOST}: only the unit tests are registered "
                  "(build the default preset first, or set TALVO_SIM_HOST)")
  return()
endif()
set(TALVO_SIM_HOST_FOUND ON)

# Stands for talvo-sim in TalvoSim.cmake's functions; itself run natively.
add_executable(talvo-sim IMPORTED GLOBAL)
set_target_properties(talvo-sim PROPERTIES IMPORTED_LOCATION "${TALVO_SIM_HOST}" CROSSCOMPILING_EMULATOR "")

# What a sandboxed command of this build starts with, inside the sandbox. (qemu splits -E at
# commas, so the build tree's path must hold none.)
set(TALVO_SIM_GUEST env -u LD_PRELOAD ${CMAKE_CROSSCOMPILING_EMULATOR}
    "-E" "LD_PRELOAD=$<TARGET_FILE:talvo-gpio>:$<TARGET_FILE:talvo-flash-torch>")
