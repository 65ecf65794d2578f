# The release zip of the Windows build: both programs and the read-me files,
# made by `cmake --build <build dir> --target release_zip` into the build dir.
# Included from the top-level CMakeLists.txt after the programs' directories.
#
# The zip is reproducible: two builds of one commit, in any folders and at any
# time, give the same bytes. The programs carry no PE time stamp and no build
# path (top-level CMakeLists.txt); make_release_zip.cmake packs every file with
# the last commit's time, in name order, without owner or extra time fields.

if(NOT (TARGET DrvnController AND TARGET DrvnUtility))
  return()
endif()

set(DRVN_RELEASE_NAME DrvnTools-${PROJECT_VERSION}-win32)
set(DRVN_RELEASE_ZIP ${PROJECT_BINARY_DIR}/${DRVN_RELEASE_NAME}.zip)

# Notepad on Windows wants CR LF line ends; the sources keep LF.
set(readmes)
foreach(language ja en)
  set(readme ${PROJECT_BINARY_DIR}/release/README-${language}.txt)
  configure_file(${PROJECT_SOURCE_DIR}/docs/release/README-${language}.txt ${readme}
                 @ONLY NEWLINE_STYLE CRLF)
  list(APPEND readmes ${readme})
endforeach()

# The time every packed file carries: SOURCE_DATE_EPOCH when set, else the
# last commit's time, else the start of 2000 (a tree without git).
set(release_time "$ENV{SOURCE_DATE_EPOCH}")
if(NOT release_time)
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE release_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT release_time MATCHES "^[0-9]+$")
  set(release_time 946684800)
endif()

add_custom_command(
  OUTPUT ${DRVN_RELEASE_ZIP}
  COMMAND ${CMAKE_COMMAND} -DZIP=${DRVN_RELEASE_ZIP} -DFOLDER=${DRVN_RELEASE_NAME}
          -DTIME=${release_time} "-DFILES=$<TARGET_FILE:DrvnController>;$<TARGET_FILE:DrvnUtility>;${readmes}"
          -P ${PROJECT_SOURCE_DIR}/cmake/make_release_zip.cmake
  DEPENDS DrvnController DrvnUtility ${readmes} ${PROJECT_SOURCE_DIR}/cmake/make_release_zip.cmake
  COMMENT "Packing ${DRVN_RELEASE_NAME}.zip"
  VERBATIM)
add_custom_target(release_zip DEPENDS ${DRVN_RELEASE_ZIP})

if(BUILD_TESTING)
  add_test(NAME release_package_contents
           COMMAND ${DRVN_BASH} ${PROJECT_SOURCE_DIR}/scripts/check-package.sh ${PROJECT_BINARY_DIR})
endif()
