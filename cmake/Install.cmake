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

# libtrxplatform.so.0 holds the process-wide state the libraries and
# programs share; it is no public library, so it lives in a folder of its own
# that only our binaries search.
set(TRX_INSTALL_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/trx5590")

# Installed binaries find the suite's libraries through a RUNPATH relative to
# themselves, so an install under any prefix (~/.local, /opt/...) loads its
# own copies before those of an installed package: the private folder, and
# the public library folder too unless the build is for /usr, where the
# dynamic linker looks anyway (and Debian wants no search path). A library
# needs its folder as well: the loader searches a library's dependencies with
# that library's RUNPATH, not the program's.
file(RELATIVE_PATH _trx_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TRX_PROGRAM_RPATH "$ORIGIN/${_trx_bin_to_lib}/trx5590")
  set(TRX_LIBRARY_RPATH "$ORIGIN/trx5590")
else()
  set(TRX_PROGRAM_RPATH "$ORIGIN/${_trx_bin_to_lib}" "$ORIGIN/${_trx_bin_to_lib}/trx5590")
  set(TRX_LIBRARY_RPATH "$ORIGIN" "$ORIGIN/trx5590")
endif()

# The udev rules go under the prefix like everything else, so that any user
# can install; udev itself reads only its own folders, which an install for
# /usr (or with an absolute TRX_UDEV_RULES_DIR, as the Debian package has)
# writes to directly. Elsewhere the install says how to put them there.
set(_trx_udev_help "Folder of the udev rules, relative to the install prefix or absolute")
# A build folder configured before the rules went under the prefix holds
# udev's own folder as a default nobody chose; it gives way.
get_property(_trx_udev_old_help CACHE TRX_UDEV_RULES_DIR PROPERTY HELPSTRING)
if(_trx_udev_old_help MATCHES "^Folder the udev rules are installed into")
  set(TRX_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "${_trx_udev_help}" FORCE)
endif()
set(TRX_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "${_trx_udev_help}")

# trx_install_udev_rules(file...): the rules, and the line that tells how to
# give them to udev when the folder is not one udev reads.
function(trx_install_udev_rules)
  install(FILES ${ARGN} DESTINATION ${TRX_UDEV_RULES_DIR} COMPONENT udev)
  set(names "")
  foreach(file IN LISTS ARGN)
    get_filename_component(name "${file}" NAME)
    list(APPEND names "${name}")
  endforeach()
  install(CODE "
    set(dir \"${TRX_UDEV_RULES_DIR}\")
    if(NOT IS_ABSOLUTE \"\${dir}\")
      set(dir \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
    endif()
    if(NOT dir MATCHES \"^(/usr)?/lib/udev/rules.d/?$|^/etc/udev/rules.d/?$\")
      set(files \"\")
      foreach(name ${names})
        string(APPEND files \" \$ENV{DESTDIR}\${dir}/\${name}\")
      endforeach()
      message(STATUS \"udev does not read \${dir}; to give a normal user access to the \"
        \"board, install the rules system-wide:\\n  sudo cp\${files} /etc/udev/rules.d/ \"
        \"&& sudo udevadm control --reload-rules && sudo udevadm trigger\")
    endif()" COMPONENT udev)
endfunction()

# The licence, beside the other documents of an install; the Debian packages
# carry it in their copyright files instead.
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)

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
# version and the udev folder (@PROJECT_VERSION@, @TRX_UDEV_RULES_DIR@, absolute
# here, with the prefix configured) and compressed as Debian ships them.
function(trx_install_man template)
  get_filename_component(name "${template}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  if(NOT IS_ABSOLUTE "${TRX_UDEV_RULES_DIR}")
    set(TRX_UDEV_RULES_DIR "${CMAKE_INSTALL_PREFIX}/${TRX_UDEV_RULES_DIR}")
  endif()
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
# (cmake --install --prefix, or /usr when the Debian package is built).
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

# trx_install_public_library(target package [name]): one of the suite's
# public C libraries, lib<name>.so.0 (name: the target's, unless a program
# has it). Its exports are limited to the symbols <name>.map names, it finds
# the private library beside itself, and it is installed with its chief
# header include/<name>/<name>.h, <name>.pc(.in) and the CMake package
# <package> (export set <package>Targets, target <package>::<name>), all
# beside the caller. The runtime file goes to the component <name>, the rest
# to dev.
function(trx_install_public_library target package)
  set(name ${target})
  if(ARGC GREATER 2)
    set(name ${ARGV2})
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} EXPORT_NAME ${name}
    VERSION ${PROJECT_VERSION} SOVERSION 0 INSTALL_RPATH "${TRX_LIBRARY_RPATH}")
  set(map "${CMAKE_CURRENT_SOURCE_DIR}/${name}.map")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
  install(TARGETS ${target} EXPORT ${package}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${name} NAMELINK_COMPONENT dev)
  install(FILES include/${name}/${name}.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${name} COMPONENT dev)
  trx_install_pkgconfig(${name}.pc.in)
  trx_install_cmake_package(${package})
endfunction()
