# The page's chart library (uPlot) comes from npm: `npm ci` at the repository root puts it in
# node_modules/. The build copies it into the build tree's resources/web/vendor/ and installs it
# beside the page; it is never committed. Without it the page still runs and says that the trend
# chart is unavailable.

set(TARNWELL_UPLOT_DIR "${CMAKE_SOURCE_DIR}/node_modules/uplot" CACHE PATH
    "uPlot package folder (from npm ci) whose dist/ files the page loads")
set(_tarnwell_vendor_out "${CMAKE_BINARY_DIR}/resources/web/vendor")
set(_tarnwell_vendor_files
  "${TARNWELL_UPLOT_DIR}/dist/uPlot.esm.js"
  "${TARNWELL_UPLOT_DIR}/dist/uPlot.min.css"
  "${TARNWELL_UPLOT_DIR}/LICENSE")

set(_tarnwell_vendor_missing "")
foreach(_f IN LISTS _tarnwell_vendor_files)
  if(NOT EXISTS "${_f}")
    list(APPEND _tarnwell_vendor_missing "${_f}")
  endif()
endforeach()

if(_tarnwell_vendor_missing)
  message(WARNING "uPlot not found (${_tarnwell_vendor_missing}). Run `npm ci` in ${CMAKE_SOURCE_DIR} "
                  "and configure again; until then the page shows no trend chart.")
else()
  set(_tarnwell_vendor_outputs
    "${_tarnwell_vendor_out}/uPlot.esm.js"
    "${_tarnwell_vendor_out}/uPlot.min.css"
    "${_tarnwell_vendor_out}/uPlot.LICENSE")
  add_custom_command(
    OUTPUT ${_tarnwell_vendor_outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_tarnwell_vendor_out}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            "${TARNWELL_UPLOT_DIR}/dist/uPlot.esm.js" "${TARNWELL_UPLOT_DIR}/dist/uPlot.min.css"
            "${_tarnwell_vendor_out}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            "${TARNWELL_UPLOT_DIR}/LICENSE" "${_tarnwell_vendor_out}/uPlot.LICENSE"
    DEPENDS ${_tarnwell_vendor_files}
    COMMENT "Copying uPlot into the page's vendor folder"
    VERBATIM)
  add_custom_target(tarnwell_web_vendor ALL DEPENDS ${_tarnwell_vendor_outputs})
  install(FILES ${_tarnwell_vendor_outputs} DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnwell/web/vendor)
endif()
