# Targets whose sources still share names in their anonymous namespaces and
# so build file by file (see TANDRIX_UNITY in the top-level CMakeLists.txt).
set(TANDRIX_NOT_COMBINED
  can_krax_core
  can_krax_direct
  can_krax_direct_logic
  can_krax_direct_tests
  can_krax_sheet_logic_tests
  can_krax_sheet_tests
  can_vqb2_e2e_tests
  classlib_core
  classlib_ui
  classlib_ui_tests
  devsim_tests
  download_ui
  driverx_cycle_tests
  driverx_download
  driverx_download_tests
  driverx_pages_tests
  ethernet_core
  platform
  rs232_core
  rs232_e2e_tests
  rs232_ui
  rs232_ui_tests
  selection_ui
  selection_ui_tests
  tellmar_core
  tellmar_direct
  wrex_qz1_core
)
foreach(target IN LISTS TANDRIX_NOT_COMBINED)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endif()
endforeach()
