# A cross build's tests run the terminal's programs under qemu-user inside the simulated terminal,
# which runs on this machine: it is built here from the same sources for this machine
# (TALVO_HOST_TOOLS), in host-sim/ of the cross build.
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

# What TalvoSim.cmake runs the tests with, and the target that builds it.
set(TALVO_SIM_EXECUTABLE ${_talvo_host_sim_dir}/simulator/talvo-sim)
set(TALVO_SIM_TARGET talvo_host_sim)
# Programs that a test starts run under the same emulator; the host's preloaded driver stand-ins
# are for processes of this machine, not for the emulated one.
set(TALVO_TARGET_LAUNCHER ${CMAKE_CROSSCOMPILING_EMULATOR} -U LD_PRELOAD)
# Under qemu-user on a 64-bit kernel, 32-bit glibc's readdir fails with EOVERFLOW where the file
# system hands out 64-bit directory offsets (ext4's hashes); bionic's readdir has 64-bit offsets on
# every ABI. The runs' storage goes on tmpfs, whose offsets are small.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TALVO_SIM_ENVIRONMENT TMPDIR=/dev/shm)
endif()
include(TalvoSim)
