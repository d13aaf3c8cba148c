# tests/gpu_tests.cmake: the GPU bridge's tests, on three levels.
#  1. gpu_unit_tests: the bridge library itself, its host functions called
#     directly, over a stand-in libwgpu_native.so that records what it is passed
#     and answers as each test scripts it; gpu_e2e_tests runs the real mallowbox
#     on the stand-in too (LD_LIBRARY_PATH is searched before the run path).
#  2. gpu_e2e_tests on the real wgpu-native and software Vulkan, as shipped.
#  3. gpu_e2e_tests on the real wgpu-native through mallowbox-gpu-test, the same
#     sandbox with a bridge that lets the software adapter through.
# Each bridge test needs a process of its own (the bridge starts once per
# process), which is how ctest runs the discovered tests.

# The stand-in, in a folder of its own (never bin/), and a second build that
# lacks wgpuDevicePoll.
set(STANDIN_DIR "${mallowbox_BINARY_DIR}/standin")
set(STANDIN_NOPOLL_DIR "${mallowbox_BINARY_DIR}/standin-nopoll")
foreach(variant standin standin_nopoll)
  add_library(wgpu_${variant} SHARED gpu/standin.cpp)
  target_include_directories(wgpu_${variant} PRIVATE "${WGPU_DIR}/include")
  target_link_libraries(wgpu_${variant} PRIVATE Threads::Threads)
  set_target_properties(wgpu_${variant} PROPERTIES OUTPUT_NAME wgpu_native)
endforeach()
set_target_properties(wgpu_standin PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${STANDIN_DIR}")
set_target_properties(wgpu_standin_nopoll PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${STANDIN_NOPOLL_DIR}")
target_compile_definitions(wgpu_standin_nopoll PRIVATE STANDIN_WITHOUT_POLL)

add_c_guest(gpu_probe SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/guests/gpu_probe.c"
            FLAGS -I${CMAKE_CURRENT_SOURCE_DIR}/guests
            DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/guests/gpu_probe_protocol.h"
                    "${CMAKE_CURRENT_SOURCE_DIR}/guests/probe_protocol.h"
                    "${CMAKE_CURRENT_SOURCE_DIR}/guests/import_list.h")

# The sandbox with the software-accepting bridge: tests only, never installed.
list(TRANSFORM MALLOWBOX_CORE_SOURCES PREPEND "${mallowbox_SOURCE_DIR}/" OUTPUT_VARIABLE gpu_test_sandbox_sources)
add_executable(mallowbox-gpu-test "${mallowbox_SOURCE_DIR}/sandbox/main.cpp" ${gpu_test_sandbox_sources})
target_include_directories(mallowbox-gpu-test PRIVATE "${mallowbox_SOURCE_DIR}/sandbox")
target_link_libraries(mallowbox-gpu-test PRIVATE wasmtime Threads::Threads mallowbox_gpu_soft)
add_dependencies(mallowbox-gpu-test runtime_libraries)

# Level 1, in-process: linked against the stand-in, which is found through its own
# folder, not bin/ (where the real library lives).
file(GLOB gpu_unit_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/gpu/unit/*.cpp")
add_executable(gpu_unit_tests ${gpu_unit_sources})
target_include_directories(gpu_unit_tests PRIVATE gpu "${WGPU_DIR}/include" "${mallowbox_SOURCE_DIR}/sandbox")
target_link_libraries(gpu_unit_tests PRIVATE mallowbox_gpu wgpu_standin GTest::gtest_main)
set_target_properties(gpu_unit_tests PROPERTIES INSTALL_RPATH "${STANDIN_DIR}")
gtest_discover_tests(gpu_unit_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)

# Levels 1 to 3 through the real sandbox.
file(GLOB gpu_e2e_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/gpu/e2e/*.cpp")
add_executable(gpu_e2e_tests ${gpu_e2e_sources} support/harness.cpp support/probe.cpp)
target_include_directories(gpu_e2e_tests PRIVATE support guests gpu)
target_compile_definitions(gpu_e2e_tests PRIVATE MALLOWBOX_BIN_DIR="${MALLOWBOX_BIN}" GUEST_DIR="${GUEST_DIR}"
                           STANDIN_DIR="${STANDIN_DIR}" STANDIN_NOPOLL_DIR="${STANDIN_NOPOLL_DIR}")
target_link_libraries(gpu_e2e_tests PRIVATE mallowbox_parent GTest::gtest_main)
add_dependencies(gpu_e2e_tests mallowbox mallowbox-gpu-test wgpu_standin wgpu_standin_nopoll guest_gpu_probe
                 guest_gpu_demo)
gtest_discover_tests(gpu_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
