# The release package of the Windows build: both programs and the read-me files
# in one zip, made by `cmake --build <build dir> --target package`.
# Included from the top-level CMakeLists.txt after the programs' directories.
#
# The zip is reproducible: two builds of one commit, in any folders and at any
# time, give the same bytes. The programs carry no PE time stamp and no build
# path (top-level CMakeLists.txt); here every packed file gets the last
# commit's time, and the archive lists its entries in name order.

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

# The time every packed file carries: SOURCE_DATE_EPOCH when set, else the
# last commit's time, else the start of 2000 (a tree without git).
set(DRVN_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(NOT DRVN_SOURCE_DATE_EPOCH)
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE DRVN_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
endif()
if(NOT DRVN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  set(DRVN_SOURCE_DATE_EPOCH 946684800)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME DrvnTools)
set(CPACK_PACKAGE_VENDOR "")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME DrvnTools-${PROJECT_VERSION}-win32)
# Runs on the staged (and stripped) files just before they are packed.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/release_file_times.cmake)
set(CPACK_DRVN_SOURCE_DATE_EPOCH ${DRVN_SOURCE_DATE_EPOCH})
include(CPack)

if(BUILD_TESTING)
  add_test(NAME release_package_contents
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-package.sh ${CMAKE_CPACK_COMMAND}
                   ${PROJECT_BINARY_DIR}/CPackConfig.cmake)
endif()
