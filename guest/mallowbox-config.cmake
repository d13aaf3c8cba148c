# guest/mallowbox-config.cmake: mallowbox as a CMake package. find_package(mallowbox)
# finds it installed (cmake --install <mallowbox build> --prefix P, then P in
# CMAKE_PREFIX_PATH): the SDK's mallowbox_add_guest, and the parent library as
# mallowbox::parent (shared) and mallowbox::parent_static, with the sandbox as
# mallowbox::mallowbox. In a mallowbox tree (-Dmallowbox_DIR=<mallowbox>/guest) it
# is the SDK alone; a front end takes a tree in with add_subdirectory instead.
include("${CMAKE_CURRENT_LIST_DIR}/mallowbox_guest.cmake")
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/mallowbox-targets.cmake")
  # The library links Threads; a game's project without C or C++ (project(game
  # NONE)) links nothing and cannot look for it.
  get_property(_mallowbox_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if("CXX" IN_LIST _mallowbox_languages OR "C" IN_LIST _mallowbox_languages)
    include(CMakeFindDependencyMacro)
    find_dependency(Threads)
  endif()
  include("${CMAKE_CURRENT_LIST_DIR}/mallowbox-targets.cmake")
endif()
