# Embedding of build outputs into the program, through tavu-asset-gen, and the
# page scripts' wire names, through tavu-wire-names.
include_guard(GLOBAL)

# tavu_asset_table(<library> <dist folder> <function> [<generated file>...]):
# a static library whose one function returns the asset table of the folder.
# The table is generated again when a file of the folder changes, or when one
# is added or removed; files that a build step writes into the folder are
# named after the function.
function(tavu_asset_table lib dist fn)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dist}/*")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${lib}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND tavu-asset-gen table ${dist} ${out} ${fn}
    DEPENDS tavu-asset-gen ${files} ${ARGN}
    COMMENT "Asset table of ${dist}"
    VERBATIM)
  add_library(${lib} STATIC ${out})
  target_link_libraries(${lib} PUBLIC tavu_assets)
endfunction()

# tavu_page_with_fetch_module(<library> <page folder> <function>): the asset
# table of a test or benchmark page that imports the product's fetch module as
# ./fetch.js from its assets folder, as the web interface would. The page and
# the module are copied into one build folder (again when either changes), the
# module with its wire names filled in.
function(tavu_page_with_fetch_module lib src fn)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${lib}-page)
  file(GLOB_RECURSE files RELATIVE ${src} CONFIGURE_DEPENDS ${src}/*)
  foreach(f ${files})
    configure_file(${src}/${f} ${page}/${f} COPYONLY)
  endforeach()
  tavu_page_script(${CMAKE_SOURCE_DIR}/framework/page/fetch.js ${page}/assets/fetch.js)
  tavu_asset_table(${lib} ${page} ${fn} ${page}/assets/fetch.js)
endfunction()

# tavu_page_script(<script> <output>): the page script with every @NAME@
# replaced by the wire name NAME of framework/bridge/wire.hpp.
function(tavu_page_script src out)
  add_custom_command(OUTPUT ${out}
    COMMAND tavu-wire-names ${src} ${out}
    DEPENDS tavu-wire-names ${src}
    COMMENT "Wire names into ${src}"
    VERBATIM)
endfunction()

# tavu_embed_blob(<library> <file> <function>): one file's bytes, returned as a
# std::string_view by tavu::generated::<function>().
function(tavu_embed_blob lib file fn)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${lib}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND tavu-asset-gen blob ${file} ${out} ${fn}
    DEPENDS tavu-asset-gen ${file}
    COMMENT "Embedding ${file}"
    VERBATIM)
  add_library(${lib} STATIC ${out})
endfunction()
