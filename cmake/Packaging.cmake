# Installation and the Debian package (scripts/package builds it).
#
# Layout under the prefix (/usr for the package):
#   lib/medit-quorvel-addin/  the add-in library, the SDK stand-in library and
#                             medit-host-sim, side by side: the program loads
#                             the add-in beside it, and both find the SDK
#                             stand-in through their RPATH $ORIGIN. The stand-in
#                             carries the host SDK's library name, so it stays
#                             out of the system's library folders.
#   bin/medit-host-sim        a link to the program
#   share/doc/medit-quorvel-addin/
#                             README.md, openapi.yaml, api-reference.html,
#                             workstation-file.md, and for the desktop
#                             application's developers integrators.md and
#                             api-changelog.md
#   share/man/man1/medit-host-sim.1.gz
include(GNUInstallDirs)

if(WIN32)
  # The Windows zip (scripts/package-windows, `cpack -G ZIP`): one folder with
  # the add-in DLL, the SDK stand-in with its assembly manifest,
  # medit-host-sim.exe, the demo workstation file, the Windows page of the
  # guide and the pages for the desktop application's developers. The program
  # loads the add-in beside it, and the add-in finds the stand-in there as the
  # assembly its manifest depends on.
  install(TARGETS medit-quorvel-addin RUNTIME DESTINATION .)
  if(TARGET medit-host-sim)
    install(TARGETS medit_sdk medit-host-sim RUNTIME DESTINATION .)
    install(FILES ${QUORVEL_SDK_ASSEMBLY_MANIFEST} DESTINATION .)
    # Written by scripts/package-windows (medit-host-sim.exe --print-demo-workstation).
    install(FILES ${CMAKE_BINARY_DIR}/packaging/demo-workstation.json DESTINATION . OPTIONAL)
  endif()
  install(FILES docs/windows.md README.md docs/workstation-file.md docs/integrators.md
                docs/api-changelog.md DESTINATION .)
  set(CPACK_PACKAGE_NAME medit-quorvel-addin)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "Quorvel")
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

set(QUORVEL_INSTALL_PRIVATE_DIR lib/medit-quorvel-addin)

install(TARGETS medit-quorvel-addin
        LIBRARY DESTINATION ${QUORVEL_INSTALL_PRIVATE_DIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET medit-host-sim)
  set_target_properties(medit-host-sim PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS medit_sdk medit-host-sim
          LIBRARY DESTINATION ${QUORVEL_INSTALL_PRIVATE_DIR}
          RUNTIME DESTINATION ${QUORVEL_INSTALL_PRIVATE_DIR})

  # bin/medit-host-sim -> ../lib/medit-quorvel-addin/medit-host-sim; the program
  # finds its add-in through its own resolved path.
  file(RELATIVE_PATH program_from_bin /${CMAKE_INSTALL_BINDIR}
       /${QUORVEL_INSTALL_PRIVATE_DIR}/medit-host-sim)
  set(program_link ${CMAKE_BINARY_DIR}/packaging/medit-host-sim)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
  file(CREATE_LINK ${program_from_bin} ${program_link} SYMBOLIC)
  install(FILES ${program_link} DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The manual page, compressed as Debian keeps them.
  find_program(QUORVEL_GZIP gzip REQUIRED)
  set(man_page ${CMAKE_BINARY_DIR}/packaging/medit-host-sim.1.gz)
  add_custom_command(
    OUTPUT ${man_page}
    COMMAND ${QUORVEL_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/docs/medit-host-sim.1 > ${man_page}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/medit-host-sim.1
    COMMENT "Compressing the manual page of medit-host-sim")
  add_custom_target(manual-page ALL DEPENDS ${man_page})
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES README.md docs/openapi.yaml docs/workstation-file.md docs/integrators.md
              docs/api-changelog.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(QUORVEL_API_DOCS)
  install(FILES ${QUORVEL_API_REFERENCE} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The Debian package: `cpack -G DEB` in the build folder.
set(CPACK_PACKAGE_NAME medit-quorvel-addin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvel")
set(QUORVEL_PACKAGE_MAINTAINER "Quorvel bridge developers" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${QUORVEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Medit Link add-in with a local HTTP bridge for the Quorvel desktop application")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Medit Link add-in with a local HTTP bridge for the Quorvel desktop application
 The add-in opens an HTTP/1.1 bridge on 127.0.0.1 through which the Quorvel
 desktop application reads the host's cases, patients and case files, has scans
 exported into a folder and missing files downloaded.
 .
 The package also holds medit-host-sim and the SDK stand-in library, which play
 the Medit Link host over a simulated workstation (a demo dental lab built in),
 so that the bridge runs without a dental workstation.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Dependencies from the libraries that the binaries link (cpp-httplib, the C++
# runtime); dpkg-shlibdeps finds the package's own libraries through their RPATH.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
