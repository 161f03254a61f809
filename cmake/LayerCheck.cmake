# The drivers and the programs carry no code of a device library or of the
# device selection: nm of each binary shows none of their namespaces.
set(TANDRIX_LAYER_BINARIES)
foreach(target CAN_VQB3 CAN_VQB2 rs232 ethernet NONE download tellmar tellmar_client platform TellmarP tellview setup
    tandrix-can-up devsim)
  if(TARGET ${target})
    list(APPEND TANDRIX_LAYER_BINARIES "$<TARGET_FILE:${target}>")
  endif()
endforeach()
if(TANDRIX_TESTS AND TANDRIX_LAYER_BINARIES AND CMAKE_NM)
  string(JOIN "|" _binaries ${TANDRIX_LAYER_BINARIES})
  add_test(NAME layer_symbols_test
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DBINARIES=${_binaries}" "-DNAMESPACES=sel|wrex|krax|devcommon"
      -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)
endif()
