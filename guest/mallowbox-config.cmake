# guest/mallowbox-config.cmake: the SDK as a CMake package. find_package(mallowbox)
# finds it installed (cmake --install <mallowbox build> --prefix P, then P in
# CMAKE_PREFIX_PATH) or in a mallowbox tree (-Dmallowbox_DIR=<mallowbox>/guest).
include("${CMAKE_CURRENT_LIST_DIR}/mallowbox_guest.cmake")
