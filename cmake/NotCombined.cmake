# Targets that build file by file (see TANDRIX_UNITY in the top-level
# CMakeLists.txt): their sources still share names in their anonymous
# namespaces, or (wrex_qz1_core) a link must pull only some of their objects:
# its catalogue defines the exported DevLib_GetCatalogTexts that CAN_KRAX's
# core defines too, and CAN_KRAX.so and its tests link both cores through
# selection_core, so combined objects would bring the terminal's catalogue along.
set(TANDRIX_NOT_COMBINED
  can_vqb2_e2e_tests
  driverx_cycle_tests
  driverx_download
  driverx_download_tests
  ethernet_core
  rs232_core
  rs232_e2e_tests
  rs232_ui
  rs232_ui_tests
  wrex_qz1_core
)
foreach(target IN LISTS TANDRIX_NOT_COMBINED)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endif()
endforeach()

