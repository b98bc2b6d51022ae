# A cross build's sandboxed tests, under emulation: the simulated terminal stays a program of this
# machine and only the code under test is the target's, run inside the sandbox by qemu-user. The
# simulator is built here from the same sources for this machine (TALVO_HOST_TOOLS), in host-sim/
# of the cross build, so a cross build needs no other build first.
include(ExternalProject)
set(_talvo_host_sim_dir ${CMAKE_BINARY_DIR}/host-sim)
ExternalProject_Add(talvo_host_sim
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${_talvo_host_sim_dir}
  CMAKE_ARGS -DTALVO_HOST_TOOLS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${_talvo_host_sim_dir} --target talvo-sim
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${_talvo_host_sim_dir}/simulator/talvo-sim)

# Stands for talvo-sim in TalvoSim.cmake's functions; itself run natively, and built first.
add_executable(talvo-sim IMPORTED GLOBAL)
set_target_properties(talvo-sim PROPERTIES IMPORTED_LOCATION ${_talvo_host_sim_dir}/simulator/talvo-sim
                      CROSSCOMPILING_EMULATOR "")
add_dependencies(talvo-sim talvo_host_sim)
# Tests that cannot hold under the emulator say why (TALVO_EMULATED).
add_compile_definitions(TALVO_EMULATED)

# What a sandboxed command of this build starts with, inside the sandbox: the target's own driver
# stand-ins (simulator/gpio, simulator/flash_torch) go into the emulated program, and the host ones
# talvo-sim preloads, which cannot load there, are taken out of qemu's own environment. (qemu
# splits -E at commas, so the build tree's path must hold none.)
set(TALVO_SIM_GUEST env -u LD_PRELOAD ${CMAKE_CROSSCOMPILING_EMULATOR}
    "-E" "LD_PRELOAD=$<TARGET_FILE:talvo-gpio>:$<TARGET_FILE:talvo-flash-torch>")
# Programs that a test starts (the copiers) run under the same emulator, without the stand-ins.
set(TALVO_TARGET_LAUNCHER env -u LD_PRELOAD ${CMAKE_CROSSCOMPILING_EMULATOR})
# Under qemu-user on a 64-bit kernel, 32-bit glibc's readdir fails with EOVERFLOW where the file
# system hands out 64-bit directory offsets (ext4's hashes); bionic's readdir has 64-bit offsets on
# every ABI. The runs' storage goes on tmpfs, whose offsets are small.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TALVO_SIM_ENVIRONMENT TMPDIR=/dev/shm)
endif()
include(TalvoSim)
