# The program's help page: README.md as HTML (README.html) with the screenshots it shows
# (screenshots/), written beside the desktop program in the build folder, installed into
# the package's documentation folder and shipped in the Windows zip.
find_program(MOSAICO_CMARK cmark-gfm REQUIRED)
# The screenshots the read-me shows, found again whenever it changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(REGEX MATCHALL "docs/screenshots/[A-Za-z0-9_-]+\\.png" shown "${readme}")
list(REMOVE_DUPLICATES shown)
set(MOSAICO_HELP_SCREENSHOTS)
foreach(path ${shown})
  get_filename_component(name ${path} NAME_WE)
  list(APPEND MOSAICO_HELP_SCREENSHOTS ${name})
endforeach()

# mosaico_help_page(TARGET DIR): a target that writes DIR/README.html and DIR/screenshots/.
function(mosaico_help_page target dir)
  set(outputs ${dir}/README.html)
  set(copies)
  foreach(name ${MOSAICO_HELP_SCREENSHOTS})
    list(APPEND outputs ${dir}/screenshots/${name}.png)
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy
         ${PROJECT_SOURCE_DIR}/docs/screenshots/${name}.png ${dir}/screenshots/${name}.png)
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -DCMARK=${MOSAICO_CMARK} -DINPUT=${PROJECT_SOURCE_DIR}/README.md
            -DOUTPUT=${dir}/README.html -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/help_page_write.cmake
    ${copies}
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/help_page_write.cmake
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
