# Installation and the Debian package.
#
#   prefix/bin/                   pakdump, tabulon-sim, packvault, tpkinfo (programs only)
#   prefix/lib/packvault/         the front end's program folder: PAKDUMP.EXE, packvault and
#                                 tpkinfo as links to the programs in bin/, PAKDUMP.PIF,
#                                 PAKBURN.PIF
#   prefix/share/tabulon-sim/     PAKDUMP.BIN, the simulator's stand-in code file
#   prefix/share/man/man1/        pakdump(1), tabulon-sim(1), packvault(1), tpkinfo(1), gzipped
#   prefix/share/applications/    packvault.desktop
#   prefix/share/icons/hicolor/scalable/apps/packvault.svg
#   prefix/share/doc/packvault/   copyright, changelog.gz
#
# The build tree keeps its own layout (build/bin/, build/packvault/); only what an owner runs
# is installed. The stand-in PAKBURN and its placeholder code files are test programs, and the
# stand-in PAKDUMP.BIN belongs to the simulator: the owner adds the maker's files to the
# program folder.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_pv_data_perms OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(PV_INSTALL_PROGRAM_FOLDER lib/packvault)

foreach(_prog pakdump tabulon-sim packvault tpkinfo)
  if(TARGET ${_prog})
    install(TARGETS ${_prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The program folder: the programs are links into bin/, relative so that the folder works
# wherever the tree is unpacked.
file(RELATIVE_PATH _pv_to_bin /p/${PV_INSTALL_PROGRAM_FOLDER} /p/${CMAKE_INSTALL_BINDIR})
install(DIRECTORY DESTINATION ${PV_INSTALL_PROGRAM_FOLDER})
set(_pv_links "PAKDUMP.EXE=pakdump" "tpkinfo=tpkinfo")
if(TARGET packvault)
  list(APPEND _pv_links "packvault=packvault")
endif()
foreach(_link ${_pv_links})
  string(REPLACE "=" ";" _pair ${_link})
  list(GET _pair 0 _name)
  list(GET _pair 1 _prog)
  install(CODE "
    set(_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PV_INSTALL_PROGRAM_FOLDER}\")
    file(MAKE_DIRECTORY \"\${_dir}\")
    file(REMOVE \"\${_dir}/${_name}\")
    message(STATUS \"Installing: \${_dir}/${_name} -> ${_pv_to_bin}/${_prog}\")
    file(CREATE_LINK \"${_pv_to_bin}/${_prog}\" \"\${_dir}/${_name}\" SYMBOLIC)")
endforeach()
install(FILES ${PV_PROGRAM_FOLDER}/PAKDUMP.PIF ${PV_PROGRAM_FOLDER}/PAKBURN.PIF
        DESTINATION ${PV_INSTALL_PROGRAM_FOLDER} PERMISSIONS ${_pv_data_perms})

install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/PAKDUMP.BIN
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tabulon-sim PERMISSIONS ${_pv_data_perms})

# Manual pages and the changelog are installed compressed, without a time stamp in the
# gzip header so that two builds give the same package.
find_program(PV_GZIP gzip REQUIRED)
set(_pv_compressed)
file(GLOB _man CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.1)
foreach(_page ${_man})
  get_filename_component(_n ${_page} NAME)
  set(_gz ${CMAKE_BINARY_DIR}/man/${_n}.gz)
  add_custom_command(OUTPUT ${_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${PV_GZIP} -9nc ${_page} > ${_gz}
    DEPENDS ${_page} VERBATIM)
  list(APPEND _pv_compressed ${_gz})
  install(FILES ${_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 PERMISSIONS ${_pv_data_perms})
endforeach()
# The changelog's newest entry takes its version from project(), the one place it is kept.
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
set(_changelog_gz ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${_changelog_gz}
  COMMAND ${PV_GZIP} -9nc ${CMAKE_BINARY_DIR}/doc/changelog > ${_changelog_gz}
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog VERBATIM)
list(APPEND _pv_compressed ${_changelog_gz})
add_custom_target(compressed_docs ALL DEPENDS ${_pv_compressed})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${_changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${_pv_data_perms})

if(TARGET packvault)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/packvault.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications PERMISSIONS ${_pv_data_perms})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/packvault.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          PERMISSIONS ${_pv_data_perms})
endif()

# The package: built from a Release build (scripts/build.sh), programs stripped, the
# dependencies found by dpkg-shlibdeps from the programs themselves.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME packvault)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Packvault developers <dev@packvault.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Back up and restore the storage packs of a Tabulon handheld
pakdump backs up the storage pack of a Tabulon handheld computer over the
Cordlet serial cable into a .TPK pack image and splits an image into its
object, source and data files. packvault is the desktop front end that runs
the dump tool and the maker's pack writer and files the images under long
names. tabulon-sim simulates the handheld on a pseudo-terminal, for trying
everything without one; tpkinfo shows what a pack image holds.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET packvault)
  # Qt loads its platform plugins at run time, which dpkg-shlibdeps cannot see; the maker's
  # DOS programs (PAKBURN) run in DOSBox.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dosbox")
endif()
include(CPack)
