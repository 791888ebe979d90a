# What `cmake --install <build> --prefix <dir>` puts under the prefix: on
# Linux the program, the report maker, their manual pages and the log
# converter; on Windows the two executables alone, which is all a user there
# needs.
include(GNUInstallDirs)

foreach(program tolvane tolvane-report)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(TOLVANE_BACKEND STREQUAL "linux")
  # The page carries the version and date of this build.
  string(TIMESTAMP TOLVANE_MAN_DATE "%Y-%m-%d" UTC)
  foreach(page tolvane tolvane-report)
    configure_file(${CMAKE_SOURCE_DIR}/docs/${page}.1.in ${CMAKE_BINARY_DIR}/docs/${page}.1 @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/docs/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/log2csv DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME tolvane-log2csv)
endif()
