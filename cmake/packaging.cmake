# The Linux package: `cpack` in the build folder makes a .deb of what `cmake --install`
# installs (the programs, the desktop entry, the icons, the MIME type, the manual pages, the
# AppStream metainfo, the copyright file and the changelog).
include(GNUInstallDirs)

# The web address the metainfo's screenshots are fetched from by software centres: where the
# project publishes docs/screenshots/.
set(MOSAICO_SCREENSHOT_URL "https://mosaico.example.org/screenshots" CACHE STRING
    "Public address of docs/screenshots/, for the AppStream metainfo")
configure_file(${PROJECT_SOURCE_DIR}/packaging/org.brightforges.Mosaico.metainfo.xml
               ${PROJECT_BINARY_DIR}/packaging/org.brightforges.Mosaico.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/org.brightforges.Mosaico.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages and the changelog compressed as Debian keeps them (gzip -9n: no name, no time).
find_program(MOSAICO_GZIP gzip REQUIRED)
set(compressed ${PROJECT_BINARY_DIR}/packaging/compressed)
file(MAKE_DIRECTORY ${compressed})
file(GLOB manual_pages ${PROJECT_SOURCE_DIR}/docs/man/*.1)
foreach(page ${manual_pages} ${PROJECT_SOURCE_DIR}/packaging/changelog)
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${compressed}/${name}.gz
                     COMMAND ${MOSAICO_GZIP} -9nc ${page} > ${compressed}/${name}.gz
                     DEPENDS ${page} VERBATIM)
  list(APPEND compressed_files ${compressed}/${name}.gz)
  if(name MATCHES "\\.1$")
    install(FILES ${compressed}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
add_custom_target(mosaico_compressed_docs ALL DEPENDS ${compressed_files})
install(FILES ${compressed}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/mosaico)

# A plain `cmake --install` (a user prefix such as ~/.local) refreshes that prefix's MIME and
# desktop databases, so that .msq files get their type at once. Not for a staged install (the
# package's: dpkg's triggers do it on the target system).
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "" AND NOT CMAKE_INSTALL_PREFIX MATCHES "/_CPack_Packages/")
    foreach(tool_and_folder "update-mime-database;share/mime"
                            "update-desktop-database;share/applications")
      list(GET tool_and_folder 0 tool)
      list(GET tool_and_folder 1 folder)
      find_program(tool_path ${tool})
      if(tool_path AND IS_DIRECTORY "${CMAKE_INSTALL_PREFIX}/${folder}")
        message(STATUS "Updating: ${CMAKE_INSTALL_PREFIX}/${folder}")
        execute_process(COMMAND ${tool_path} "${CMAKE_INSTALL_PREFIX}/${folder}")
      endif()
      unset(tool_path CACHE)
    endforeach()
  endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mosaico)
set(CPACK_PACKAGE_VENDOR Brightforges)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "makes TA maps small enough to swap")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Mosaico fingerprints the 1024-byte tiles of the TA archives a player has
installed into a CRC list once. It then packs a map archive (.ufo) into a
small .msq file by replacing every tile the receiver already has by its
8-byte fingerprint, and rebuilds the exact map from the receiver's own
archives.
.
The package holds the desktop program (mosaico), which also opens .msq files
from a file manager, and the same jobs for a terminal (mosaico-cli).")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Mosaico)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Mosaico maintainers <mosaico@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
