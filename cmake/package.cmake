# cmake/package.cmake: what cmake --install puts under a prefix, and the two ways a
# front end finds it there (find_package(mallowbox), pkg-config mallowbox-parent):
#   bin/                mallowbox, mallowbox-run, mallowbox-play, mallowbox-cc
#   lib/                libmallowbox_parent.a and libmallowbox_parent.so
#   lib/mallowbox/      libwasmtime.so and libwgpu_native.so, which the sandbox loads
#                       (its run path: $ORIGIN/../lib/mallowbox); mallowbox-cc --check
#                       validates modules with the first
#   include/mallowbox/  the parent library's headers
#   share/mallowbox/    the guest SDK (guest/CMakeLists.txt) and the CMake package
#   lib/pkgconfig/      mallowbox-parent.pc
# The layout is fixed: mallowbox-cc, the sandbox and the shared library find their
# neighbours by it, wherever the prefix is put.
include(CMakePackageConfigHelpers)

install(TARGETS mallowbox mallowbox_parent mallowbox_parent_shared EXPORT mallowbox-targets
        RUNTIME DESTINATION bin LIBRARY DESTINATION lib ARCHIVE DESTINATION lib)
install(TARGETS mallowbox-run mallowbox-play RUNTIME DESTINATION bin)
install(FILES ${MALLOWBOX_PARENT_HEADERS} DESTINATION include/mallowbox)
install(FILES "${WASMTIME_DIR}/lib/libwasmtime.so" DESTINATION lib/mallowbox)
if(EXISTS "${WGPU_DIR}/lib/libwgpu_native.so")
  install(FILES "${WGPU_DIR}/lib/libwgpu_native.so" DESTINATION lib/mallowbox)
endif()

# mallowbox-config.cmake (guest/) includes the targets when it finds them beside it.
install(EXPORT mallowbox-targets NAMESPACE mallowbox:: DESTINATION share/mallowbox)
write_basic_package_version_file("${mallowbox_BINARY_DIR}/mallowbox-config-version.cmake"
                                 COMPATIBILITY SameMinorVersion)
install(FILES "${mallowbox_BINARY_DIR}/mallowbox-config-version.cmake" DESTINATION share/mallowbox)

configure_file("${CMAKE_CURRENT_LIST_DIR}/mallowbox-parent.pc.in" "${mallowbox_BINARY_DIR}/mallowbox-parent.pc" @ONLY)
install(FILES "${mallowbox_BINARY_DIR}/mallowbox-parent.pc" DESTINATION lib/pkgconfig)
