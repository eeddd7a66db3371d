# Installation and the Debian package.
#
#   prefix/bin/pakdump, tabulon-sim, packvault, tpkinfo
#   prefix/lib/packvault/      the program folder (what build/packvault/ holds)
#   prefix/share/applications/packvault.desktop and the icon
#   prefix/share/man/man1/     pakdump(1), tabulon-sim(1), packvault(1), tpkinfo(1)
include(GNUInstallDirs)

foreach(_prog pakdump tabulon-sim packvault tpkinfo)
  if(TARGET ${_prog})
    install(TARGETS ${_prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(DIRECTORY ${PV_PROGRAM_FOLDER}/ DESTINATION lib/packvault USE_SOURCE_PERMISSIONS)
install(FILES ${PV_PROGRAM_FOLDER}/../bin/PAKDUMP.BIN DESTINATION ${CMAKE_INSTALL_BINDIR} OPTIONAL)

file(GLOB _man CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.1)
install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(PV_BUILD_FRONTEND)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/packvault.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/packvault.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME packvault)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Packvault developers <dev@packvault.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Back up and restore the storage packs of a Tabulon handheld over a serial cable")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
if(PV_BUILD_FRONTEND)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "${CPACK_DEBIAN_PACKAGE_DEPENDS}, libqt6widgets6, libqt6gui6, libqt6core6, qt6-qpa-plugins")
endif()
set(CPACK_PACKAGE_FILE_NAME packvault_${PROJECT_VERSION}_amd64)
include(CPack)
