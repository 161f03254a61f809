# Run as a test: fails when a binary carries code of a device library or of
# the device selection (their namespaces in the demangled symbol table).
# -DNM=<nm> -DBINARIES=<file|file|...> -DNAMESPACES=<ns|ns|...>
string(REPLACE "|" ";" BINARIES "${BINARIES}")
string(REPLACE "|" ";" NAMESPACES "${NAMESPACES}")
foreach(binary IN LISTS BINARIES)
  execute_process(COMMAND ${NM} -C ${binary} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${binary}: ${err}")
  endif()
  foreach(ns IN LISTS NAMESPACES)
    string(REGEX MATCHALL "[^\n]*[ (<,*&]${ns}::[^\n]*" hits "${symbols}")
    list(LENGTH hits count)
    if(count GREATER 0)
      list(GET hits 0 first)
      message(SEND_ERROR "${binary}: ${count} symbols of ${ns}::, e.g.\n  ${first}")
    endif()
  endforeach()
endforeach()
