# plx_embed_page(<target> DIST_DIR <dir> [DEPENDS <targets...>])
#
# Compiles a built page folder into <target>: at build time every file below
# DIST_DIR is brotli-compressed and written into a generated .cpp as a byte
# array, with a table {path, mime type, bytes, size} that the window shell
# serves (plx::platform::shell::embedded_page()). DEPENDS names the targets
# that build the folder (the Vite build). The generator runs on every build,
# reuses the compressed form of unchanged files and rewrites the .cpp only
# when its content changes, so an unchanged page recompiles nothing.
function(plx_embed_page target)
  cmake_parse_arguments(ARG "" "DIST_DIR" "DEPENDS" ${ARGN})
  if(NOT ARG_DIST_DIR)
    message(FATAL_ERROR "plx_embed_page(${target}): DIST_DIR is required")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_page.cpp)
  set(cache ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_page.cache)
  add_custom_target(${target}_embed_page
    COMMAND plx_embed_page_gen ${ARG_DIST_DIR} ${out} ${cache}
    BYPRODUCTS ${out}
    COMMENT "Embedding the page in ${ARG_DIST_DIR} into ${target}"
    VERBATIM)
  if(ARG_DEPENDS)
    add_dependencies(${target}_embed_page ${ARG_DEPENDS})
  endif()
  target_sources(${target} PRIVATE ${out})
  add_dependencies(${target} ${target}_embed_page)
  target_link_libraries(${target} PRIVATE plx::platform::shell)
endfunction()
