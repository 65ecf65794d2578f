# CPack pre-build script: gives every staged file and folder the release time
# (CPACK_DRVN_SOURCE_DATE_EPOCH), so that the zip does not depend on when or
# where the build ran.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
execute_process(COMMAND touch -h -d "@${CPACK_DRVN_SOURCE_DATE_EPOCH}" ${CPACK_TEMPORARY_DIRECTORY} ${staged}
                COMMAND_ERROR_IS_FATAL ANY)
# A zip stores local times; the C library reads TZ anew for each conversion,
# so this makes the packing that follows independent of the machine's zone.
set(ENV{TZ} UTC)
