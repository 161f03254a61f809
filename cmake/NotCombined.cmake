# Targets whose sources still share names in their anonymous namespaces and
# so build file by file (see TANDRIX_UNITY in the top-level CMakeLists.txt).
set(TANDRIX_NOT_COMBINED
  can_krax_direct_logic
  classlib_core
  classlib_ui
  classlib_ui_tests
  devsim_tests
  driverx_core
  driverx_cycle_tests
  driverx_download_tests
  driverx_pages_tests
  platform
  rs232_core
  rs232_ui
  rs232_ui_tests
  tellmar_core
  tellmar_direct
)
foreach(target IN LISTS TANDRIX_NOT_COMBINED)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endif()
endforeach()
