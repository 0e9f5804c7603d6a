# Install rules: headers, the libraries, an exported CMake package
# (find_package(Telvora) -> Telvora::telvora, and Telvora::gst where it was
# built) and a pkg-config file per library.
include(CMakePackageConfigHelpers)

set(TELVORA_INSTALL_TARGETS telvora)
if(TARGET telvora-gst)
  list(APPEND TELVORA_INSTALL_TARGETS telvora-gst)
  set(TELVORA_HAVE_GST ON)
  # libtelvora-gst finds the libtelvora beside it wherever the two are
  # installed: a program linked with --as-needed that calls only telvora-gst
  # has no entry of its own for libtelvora to be found by.
  set_target_properties(telvora-gst PROPERTIES INSTALL_RPATH "$ORIGIN")
else()
  set(TELVORA_HAVE_GST OFF)
endif()

# telvora-gst's headers only with telvora-gst.
set(TELVORA_HEADER_EXCLUDES)
if(NOT TELVORA_HAVE_GST)
  set(TELVORA_HEADER_EXCLUDES PATTERN gst EXCLUDE)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/telvora
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp" ${TELVORA_HEADER_EXCLUDES})

# The targets carry their include directory ($<INSTALL_INTERFACE>) already.
install(TARGETS ${TELVORA_INSTALL_TARGETS} EXPORT TelvoraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(TELVORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Telvora)
install(EXPORT TelvoraTargets
  NAMESPACE Telvora::
  FILE TelvoraTargets.cmake
  DESTINATION ${TELVORA_CMAKE_DIR})

# Static libraries take their private dependencies to the consumer's link:
# the exported targets name them ($<LINK_ONLY:PkgConfig::CURL>, ...), and the
# package configuration makes those targets again with pkg-config. The
# modules of each PkgConfig:: target the libraries link, as the top-level
# CMakeLists.txt finds them:
set(TELVORA_PKG_CURL libcurl)
set(TELVORA_PKG_RE2 re2)
set(TELVORA_PKG_PUGIXML pugixml)
set(TELVORA_PKG_MHD libmicrohttpd)
set(TELVORA_PKG_ZLIB zlib)
set(TELVORA_PKG_BROTLIDEC libbrotlidec)
set(TELVORA_PKG_GST gstreamer-1.0>=1.22 gstreamer-video-1.0>=1.22 gstreamer-app-1.0>=1.22)
set(TELVORA_PKG_CAIRO cairo)

# The PkgConfig:: targets `target` links, in link order.
function(telvora_pkg_dependencies target out)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  set(found)
  foreach(library IN LISTS libraries)
    if(library MATCHES "^PkgConfig::(.+)$")
      set(prefix ${CMAKE_MATCH_1})
      if(NOT DEFINED TELVORA_PKG_${prefix})
        message(FATAL_ERROR "${target} links ${library}: name its modules (TELVORA_PKG_${prefix}) "
          "in ${CMAKE_CURRENT_LIST_FILE}, so a static install can find it")
      endif()
      list(APPEND found ${prefix})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Module lists in pkg-config's words ("gstreamer-1.0 >= 1.22"), for the .pc files.
function(telvora_pc_modules out)
  set(text "")
  foreach(prefix IN LISTS ARGN)
    foreach(module IN LISTS TELVORA_PKG_${prefix})
      string(REPLACE ">=" " >= " module "${module}")
      string(APPEND text " ${module}")
    endforeach()
  endforeach()
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The link flags of modules as pkg-config gave them to this build (their
# shared libraries), without the linker's own search directories, and
# Threads::Threads's.
function(telvora_pc_link_flags out)
  set(flags)
  foreach(prefix IN LISTS ARGN)
    foreach(flag IN LISTS ${prefix}_LDFLAGS)
      if(flag MATCHES "^-L(.+)$" AND CMAKE_MATCH_1 IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
        continue()
      endif()
      list(APPEND flags ${flag})
    endforeach()
  endforeach()
  list(APPEND flags -pthread)
  list(REMOVE_DUPLICATES flags)
  list(JOIN flags " " flags)
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# libtelvora's .pc names its dependencies by their link flags, not as
# Requires.private modules: `pkg-config --static` would then ask for the
# whole static closure of libcurl and libmicrohttpd (-lnghttp2, -lldap,
# -lunistring, ...), whose development files Debian does not install with
# theirs, while a static libtelvora links the shared libraries as they are.
telvora_pkg_dependencies(telvora TELVORA_CORE_PKG)
telvora_pc_link_flags(TELVORA_PC_LIBS_PRIVATE ${TELVORA_CORE_PKG})
if(TELVORA_HAVE_GST)
  telvora_pkg_dependencies(telvora-gst TELVORA_GST_PKG)
  telvora_pc_modules(TELVORA_GST_PC_REQUIRES_PRIVATE ${TELVORA_GST_PKG})
  # What telvora brings already is found once.
  list(REMOVE_ITEM TELVORA_GST_PKG ${TELVORA_CORE_PKG})
endif()

# The lines of TelvoraConfig.cmake that make the PkgConfig:: targets again:
# only a static install needs them.
get_target_property(TELVORA_LIBRARY_TYPE telvora TYPE)
set(TELVORA_STATIC OFF)
set(TELVORA_CONFIG_CORE_DEPENDENCIES "")
set(TELVORA_CONFIG_GST_DEPENDENCIES "")
if(TELVORA_LIBRARY_TYPE STREQUAL "STATIC_LIBRARY")
  set(TELVORA_STATIC ON)
  foreach(prefix IN LISTS TELVORA_CORE_PKG)
    string(APPEND TELVORA_CONFIG_CORE_DEPENDENCIES
      "  _telvora_pkg_target(${prefix} ${TELVORA_PKG_${prefix}})\n")
  endforeach()
  foreach(prefix IN LISTS TELVORA_GST_PKG)
    string(APPEND TELVORA_CONFIG_GST_DEPENDENCIES
      "    _telvora_pkg_target(${prefix} ${TELVORA_PKG_${prefix}})\n")
  endforeach()
endif()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TelvoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TelvoraConfig.cmake
  INSTALL_DESTINATION ${TELVORA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TelvoraConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/TelvoraConfig.cmake
  ${PROJECT_BINARY_DIR}/TelvoraConfigVersion.cmake
  DESTINATION ${TELVORA_CMAKE_DIR})

# The .pc files find their prefix from where they lie, so an install moved to
# another prefix (cmake --install --prefix) still works.
file(RELATIVE_PATH TELVORA_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
set(TELVORA_PC_PREFIX "\${pcfiledir}/${TELVORA_PC_TO_PREFIX}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TELVORA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/telvora.pc.in ${PROJECT_BINARY_DIR}/telvora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/telvora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TELVORA_HAVE_GST)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/telvora-gst.pc.in ${PROJECT_BINARY_DIR}/telvora-gst.pc
    @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/telvora-gst.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
