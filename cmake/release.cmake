# The release package of the Windows build: both programs and the read-me files
# in one zip, made by `cmake --build <build dir> --target package`.
# Included from the top-level CMakeLists.txt after the programs' directories.

if(NOT (TARGET DrvnController AND TARGET DrvnUtility))
  return()
endif()

install(TARGETS DrvnController DrvnUtility RUNTIME DESTINATION .)

# Notepad on Windows wants CR LF line ends; the sources keep LF.
foreach(language ja en)
  set(readme README-${language}.txt)
  configure_file(${PROJECT_SOURCE_DIR}/docs/release/${readme} ${PROJECT_BINARY_DIR}/release/${readme}
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/release/${readme} DESTINATION .)
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME DrvnTools)
set(CPACK_PACKAGE_VENDOR "")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME DrvnTools-${PROJECT_VERSION}-win32)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(BUILD_TESTING)
  add_test(NAME release_package_contents
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-package.sh ${CMAKE_CPACK_COMMAND}
                   ${PROJECT_BINARY_DIR}/CPackConfig.cmake)
endif()
