# What `cmake --install` puts where: the programs with the shipped plug-ins
# beside them (start-up looks for "LT*.so" in the executable's own folder, not
# in a library folder), the desktop entry and the icon. Included by the top
# level after every program is defined; the one place that says what is
# installed. A build without the window installs the command-line tool.
include(GNUInstallDirs)

# The Debian package keeps the programs, the helper and the plug-ins together
# in lib/vantor (the helper and the plug-ins are found beside the program),
# with links to the programs in bin; its maintainer scripts give the helper
# its group and rights.
option(VANTOR_PACKAGE "Install as the Debian package lays Vantor out" OFF)
if(VANTOR_PACKAGE)
  set(_vantor_program_dir lib/vantor)
  set(_vantor_helper_dir lib/vantor)
else()
  set(_vantor_program_dir ${CMAKE_INSTALL_BINDIR})
  set(_vantor_helper_dir ${CMAKE_INSTALL_LIBEXECDIR})
endif()
# A link in bin to a program of lib/vantor (package layout only).
function(vantor_install_program_link name)
  if(VANTOR_PACKAGE)
    install(CODE "
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(CREATE_LINK ../lib/vantor/${name}
           \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\" SYMBOLIC)
    ")
  endif()
endfunction()

install(TARGETS vantor-cli RUNTIME DESTINATION ${_vantor_program_dir})
vantor_install_program_link(vantor-cli)
if(NOT VANTOR_PACKAGE) # the package installs them compressed
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/vantor-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The capture helper, the one program with capture rights. It is given them
# here when the install runs as root (and setcap is there); the window and
# the tool never get any. VANTOR_CAPTURE_GROUP restricts capture to one
# group's members (mode 0750), as the field's capture tools do.
set(VANTOR_CAPTURE_GROUP "" CACHE STRING "Group whose members alone may capture (empty: everyone)")
install(TARGETS vantor-capture RUNTIME DESTINATION ${_vantor_helper_dir})
if(NOT VANTOR_PACKAGE)
install(CODE "
  set(_helper \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/vantor-capture\")
  set(_group \"${VANTOR_CAPTURE_GROUP}\")
  if(_group)
    execute_process(COMMAND chgrp \"\${_group}\" \"\${_helper}\" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"cannot give \${_helper} to group \${_group}\")
    endif()
    execute_process(COMMAND chmod 0750 \"\${_helper}\")
  endif()
  find_program(_setcap setcap PATHS /usr/sbin /sbin)
  execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_setcap AND _uid STREQUAL \"0\")
    execute_process(COMMAND \"\${_setcap}\" cap_net_raw,cap_net_admin=eip \"\${_helper}\"
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(WARNING \"setcap failed on \${_helper}: capture needs root until it is granted\")
    endif()
  else()
    message(STATUS \"Grant capture rights with: sudo setcap cap_net_raw,cap_net_admin=eip \${_helper}\")
  endif()
")
endif()

# Every module library that plugins/CMakeLists.txt defines is a shipped
# plug-in, so a new one there is installed without a change here.
get_directory_property(_vantor_plugin_dir_targets DIRECTORY ${PROJECT_SOURCE_DIR}/plugins
                       BUILDSYSTEM_TARGETS)
set(_vantor_plugins "")
foreach(_target IN LISTS _vantor_plugin_dir_targets)
  get_target_property(_type ${_target} TYPE)
  if(_type STREQUAL "MODULE_LIBRARY")
    list(APPEND _vantor_plugins ${_target})
  endif()
endforeach()
if(NOT _vantor_plugins)
  message(FATAL_ERROR "install.cmake: plugins/ defines no plug-in to install")
endif()
install(TARGETS ${_vantor_plugins} LIBRARY DESTINATION ${_vantor_program_dir})

if(NOT TARGET vantor)
  return()
endif()
install(TARGETS vantor RUNTIME DESTINATION ${_vantor_program_dir})
vantor_install_program_link(vantor)
if(NOT VANTOR_PACKAGE)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/vantor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vantor.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vantor.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
