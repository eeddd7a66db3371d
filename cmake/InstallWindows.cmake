# The Windows zip, made in the cross build (cmake/mingw-w64.cmake) with `cpack -G ZIP` or the
# package target:
#
#   packvault-<version>-windows-x64/packvault.exe  the desktop front end
#   packvault-<version>-windows-x64/pvconsole.exe  the console window it runs pakdump.exe in
#   packvault-<version>-windows-x64/pakdump.exe    the dump tool
#   packvault-<version>-windows-x64/tpkinfo.exe    the image inspector
#   packvault-<version>-windows-x64/pakdump.txt    the manual pages of the two tools as text
#   packvault-<version>-windows-x64/tpkinfo.txt
#   packvault-<version>-windows-x64/README.txt     the front end, cable, COM port, the maker's
#                                                  files, DOSBox for restores
#
# Text files get CR LF line ends. The simulator and its stand-in PAKDUMP.BIN are Linux
# programs and stay out; owners copy the maker's PAKDUMP.BIN (README.txt says where).
set(_pv_win_programs pakdump tpkinfo)
foreach(_prog ${_pv_win_programs})
  install(TARGETS ${_prog} RUNTIME DESTINATION .)
endforeach()
# The front end has no manual page: README.txt says how to start it.
if(TARGET packvault)
  install(TARGETS packvault RUNTIME DESTINATION .)
endif()
if(TARGET pvconsole)
  install(TARGETS pvconsole RUNTIME DESTINATION .)
endif()

# The manual pages rendered at build time on the build machine: no bold or underline
# sequences, no hyphenation, UTF-8 (the pages name a letter beyond ASCII).
find_program(PV_GROFF groff REQUIRED)
set(_pv_win_texts)
foreach(_prog ${_pv_win_programs})
  set(_page ${CMAKE_SOURCE_DIR}/docs/man/${_prog}.1)
  set(_txt ${CMAKE_BINARY_DIR}/windows/${_prog}.txt)
  add_custom_command(OUTPUT ${_txt}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/windows
    COMMAND sh -c "'${PV_GROFF}' -man -Tutf8 -rHY=0 -P-cbou \"$1\" | sed 's/$/\\r/' > \"$2\""
            sh ${_page} ${_txt}
    DEPENDS ${_page}
    COMMENT "Rendering ${_prog}(1) as text for Windows" VERBATIM)
  list(APPEND _pv_win_texts ${_txt})
endforeach()
set(_readme ${CMAKE_BINARY_DIR}/windows/README.txt)
add_custom_command(OUTPUT ${_readme}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/windows
  COMMAND sh -c "sed 's/$/\\r/' \"$1\" > \"$2\"" sh
          ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${_readme}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt VERBATIM)
list(APPEND _pv_win_texts ${_readme})
add_custom_target(windows_texts ALL DEPENDS ${_pv_win_texts})
install(FILES ${_pv_win_texts} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME packvault)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME packvault-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
