# cmake -DOBJDUMP=<objdump> -DFUNCTION=<name> -DFILES=<file;...> -P no_import.cmake
#
# Fails when the import table of one of the PE files lists FUNCTION, or when
# one cannot be read or imports nothing at all (then the check would see
# nothing).
if(NOT FILES)
  message(FATAL_ERROR "no files to check")
endif()
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${OBJDUMP} -p ${file}
                  OUTPUT_VARIABLE table RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "${file}: objdump failed: ${error}")
  elseif(NOT table MATCHES "\tDLL Name: [^\n]*\n")
    message(SEND_ERROR "${file}: no import table found")
  elseif(table MATCHES "[ \t]${FUNCTION}\n")
    message(SEND_ERROR "${file} imports ${FUNCTION}")
  else()
    message(STATUS "${file}: does not import ${FUNCTION}")
  endif()
endforeach()
