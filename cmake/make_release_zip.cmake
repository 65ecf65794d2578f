# cmake -DZIP=<out.zip> -DFOLDER=<folder in the zip> -DTIME=<seconds since 1970>
#       -DFILES=<file;...> -P make_release_zip.cmake
#
# Packs FILES under FOLDER/ into ZIP so that the same files give the same zip
# bytes on any machine: Info-ZIP without extra fields (no owner, no access or
# change times), entries in name order, each file dated TIME in UTC and with
# the same mode. (libarchive, behind CPack and `cmake -E tar`, always stores
# the change time, which no tool can set.)
get_filename_component(stage "${ZIP}.stage" ABSOLUTE)
file(REMOVE_RECURSE "${stage}")
file(REMOVE "${ZIP}")
file(MAKE_DIRECTORY "${stage}/${FOLDER}")
set(names)
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  file(COPY_FILE "${file}" "${stage}/${FOLDER}/${name}")
  file(CHMOD "${stage}/${FOLDER}/${name}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND names "${FOLDER}/${name}")
endforeach()
list(SORT names)
execute_process(COMMAND touch -d "@${TIME}" ${names} WORKING_DIRECTORY "${stage}"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -X -D -q "${ZIP}" ${names}
                WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${stage}")
