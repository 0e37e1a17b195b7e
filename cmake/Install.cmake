# Where an install puts things, and how installed binaries find the private
# platform library. Components name the Debian packages they end up in:
# pipelane, remcall (the two libraries), dev (headers, .pc and CMake files,
# link-time names) and tools (the programs and their desktop files).

# One library layout whatever the prefix: Debian's multiarch folder, which
# the dynamic linker and pkg-config search under /usr and /usr/local alike.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
      "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)

# libtrxplatform.so holds the process-wide state the libraries and programs
# share; it is no public library, so it lives in a folder of its own that
# only our binaries search, through a RUNPATH relative to themselves.
set(TRX_INSTALL_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/trx5590")
file(RELATIVE_PATH _trx_bin_to_private
  "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}/trx5590")
set(TRX_PROGRAM_RPATH "$ORIGIN/${_trx_bin_to_private}")
set(TRX_LIBRARY_RPATH "$ORIGIN/trx5590")

# udev reads its rules from its own folder only, never from under /usr/local.
find_package(PkgConfig REQUIRED)
pkg_get_variable(_trx_udevdir udev udevdir)
if(NOT _trx_udevdir)
  set(_trx_udevdir /usr/lib/udev)
endif()
set(TRX_UDEV_RULES_DIR "${_trx_udevdir}/rules.d" CACHE PATH
    "Folder the udev rules are installed into (absolute, whatever the prefix)")

# trx_install_program(target): a program into bin/, finding the private
# library beside the public ones.
function(trx_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${TRX_PROGRAM_RPATH}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endfunction()

# trx_install_desktop_app(gui_target id): a window program's desktop entry,
# AppStream metainfo and hicolor icon, data/<id>.desktop, .metainfo.xml and
# .svg beside the caller. The same SVG is compiled into gui_target as the
# resource :/icons/<id>.svg, so that the windows show the icon the desktop does.
function(trx_install_desktop_app gui_target id)
  qt_add_resources(${gui_target} ${gui_target}_icons PREFIX /icons BASE data
    FILES data/${id}.svg)
  install(FILES data/${id}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tools)
  install(FILES data/${id}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT tools)
  install(FILES data/${id}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT tools)
endfunction()

# trx_install_man(page.1.in): a section-1 man page, filled in with the
# version and folders (@PROJECT_VERSION@, @TRX_UDEV_RULES_DIR@) and compressed
# as Debian ships them.
function(trx_install_man template)
  get_filename_component(name "${template}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  set(page "${CMAKE_BINARY_DIR}/man/${name}")
  configure_file("${template}" "${page}" @ONLY)
  add_custom_command(OUTPUT "${page}.gz"
    COMMAND gzip -9nkf "${page}"
    DEPENDS "${page}" VERBATIM)
  add_custom_target(man_${name} ALL DEPENDS "${page}.gz")
  install(FILES "${page}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endfunction()

# trx_install_pkgconfig(template): a pkg-config file for the dev component.
# It is written when installing, so that its prefix is the one installed to
# (cmake --install --prefix, or /usr when CPack builds the package).
function(trx_install_pkgconfig template)
  get_filename_component(name "${template}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  set(out "${CMAKE_BINARY_DIR}/pkgconfig/${name}")
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(pc_${dir} "\\\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  install(CODE "
    set(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(PC_LIBDIR \"${pc_LIBDIR}\")
    set(PC_INCLUDEDIR \"${pc_INCLUDEDIR}\")
    set(PC_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/${template}\" \"${out}\" @ONLY)"
    COMPONENT dev)
  install(FILES "${out}" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endfunction()

# trx_install_cmake_package(name): <name>Config.cmake from <name>Config.cmake.in
# beside the caller, its version file and the export set <name>Targets, under
# lib/.../cmake/<name>, for find_package(<name>).
include(CMakePackageConfigHelpers)
function(trx_install_cmake_package name)
  set(dest "${CMAKE_INSTALL_LIBDIR}/cmake/${name}")
  set(dir "${CMAKE_BINARY_DIR}/cmake-package/${name}")
  configure_package_config_file("${name}Config.cmake.in" "${dir}/${name}Config.cmake"
    INSTALL_DESTINATION "${dest}")
  write_basic_package_version_file("${dir}/${name}ConfigVersion.cmake"
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES "${dir}/${name}Config.cmake" "${dir}/${name}ConfigVersion.cmake"
    DESTINATION "${dest}" COMPONENT dev)
  install(EXPORT ${name}Targets NAMESPACE ${name}:: DESTINATION "${dest}" COMPONENT dev)
endfunction()

# trx_install_public_library(target package): one of the suite's public C
# libraries, lib<target>.so.0. Its exports are limited to the symbols
# <target>.map names, it finds the private library beside itself, and it is
# installed with its chief header include/<target>/<target>.h, <target>.pc(.in)
# and the CMake package <package> (export set <package>Targets), all beside
# the caller. The runtime file goes to the component <target>, the rest to dev.
function(trx_install_public_library target package)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION 0 INSTALL_RPATH "${TRX_LIBRARY_RPATH}")
  set(map "${CMAKE_CURRENT_SOURCE_DIR}/${target}.map")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
  install(TARGETS ${target} EXPORT ${package}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${target} NAMELINK_COMPONENT dev)
  install(FILES include/${target}/${target}.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${target} COMPONENT dev)
  trx_install_pkgconfig(${target}.pc.in)
  trx_install_cmake_package(${package})
endfunction()
