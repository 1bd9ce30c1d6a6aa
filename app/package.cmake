# The Debian package (scripts/package): sgb and sgbdb in /usr/bin, the menu
# entry, the icon in the hicolor theme, the manual pages, the copyright and
# the changelog.  The dependencies on shared libraries are computed from the
# binaries by dpkg-shlibdeps; the Qt translations are declared, for the
# program loads them by name.
include(GNUInstallDirs)

# Manual pages, compressed as Debian ships them.  Every docs/man/*.1 is
# installed, whichever pages exist.
file(GLOB SGB_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.1)
set(SGB_COMPRESSED_DOCS)
foreach(page ${SGB_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  set(out ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9n -c ${page} > ${out}
    DEPENDS ${page})
  list(APPEND SGB_COMPRESSED_DOCS ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
set(SGB_CHANGELOG ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
add_custom_command(OUTPUT ${SGB_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/debian/changelog > ${SGB_CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/debian/changelog)
add_custom_target(sgb_package_docs ALL DEPENDS ${SGB_COMPRESSED_DOCS} ${SGB_CHANGELOG})
install(FILES ${CMAKE_SOURCE_DIR}/docs/debian/copyright ${SGB_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sgb)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sgb)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "拾光簿 maintainers <sgb@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "private list of where files are stored (拾光簿)")
# The extended description; CPack indents its lines and marks the empty
# one as Debian's control files want.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "拾光簿 keeps a private list of where your files are stored: per record a
file name, a remark and an address.  You add records, search them by
file-name prefix, see a hit again, copy its address or open its folder,
and delete it.  The window speaks Simplified Chinese.

The records live in a password-protected database of the program's own
format, one for each user in the user's data directory.  sgbdb, a
command-line tool, opens the same files for people and scripts.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
