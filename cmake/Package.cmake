# The Debian package (scripts/package): CPack's DEB generator over the
# package layout of the install (see ui/resources/install.cmake), with the
# files a Debian package carries besides the programs.
set(_package_dir ${PROJECT_SOURCE_DIR}/packaging)
set(_staged ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${_staged})

# Manual pages and the changelog compressed, as Debian keeps them (-n: no
# name or time stamp inside, so the same input gives the same bytes).
function(vantor_gzip source target)
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${target} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot compress ${source}")
  endif()
endfunction()
foreach(_page vantor vantor-cli)
  vantor_gzip(${PROJECT_SOURCE_DIR}/docs/man/${_page}.1 ${_staged}/${_page}.1.gz)
endforeach()
vantor_gzip(${_package_dir}/debian/changelog ${_staged}/changelog.gz)

install(FILES ${_staged}/vantor.1.gz ${_staged}/vantor-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_package_dir}/debian/copyright ${_staged}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantor)
install(FILES ${_package_dir}/org.vantor.Vantor.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/ui/resources/vantor.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "The Vantor developers <maintainers@vantor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop traffic monitor for IPv4 and IPv6")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantor counts the traffic of a network adapter by conversation, service\nand program with their current rates, records captures to pcap and pcapng\nfiles and exports IPFIX flows. A command-line tool, vantor-cli, runs the\nsame core without a window. Only a small helper, run by members of the\ngroup vantor, holds the capture rights.")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libpcap is loaded at run time, so no library dependency names it; the
# maintainer scripts use addgroup and setcap.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpcap0.8, adduser, libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${_package_dir}/debian/postinst;${_package_dir}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
