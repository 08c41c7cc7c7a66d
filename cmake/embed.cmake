# Embedding a folder of files (the page) into a target as a generated source:
# a table of path, content type and zlib-compressed bytes (an assets::Table,
# src/app/assets/assets.hpp), inflated when served. Nothing of it is read
# from disk at run time, and the generated source is never committed.
#
#   quorvane_embed_folder(<target> FOLDER <dir> SYMBOL <namespace::name>)
#     A missing folder embeds a placeholder page that says the page was not
#     built, with a warning, so the build still succeeds.

find_package(ZLIB REQUIRED)

if(NOT TARGET quorvane_embed)
  add_executable(quorvane_embed ${CMAKE_CURRENT_LIST_DIR}/embed_folder.cpp)
  target_link_libraries(quorvane_embed PRIVATE ZLIB::ZLIB)
endif()
set(QUORVANE_EMBED_PLACEHOLDER ${CMAKE_CURRENT_LIST_DIR}/placeholder)

function(quorvane_embed_folder target)
  cmake_parse_arguments(E "" "FOLDER;SYMBOL" "" ${ARGN})
  set(folder ${E_FOLDER})
  if(NOT IS_DIRECTORY ${folder})
    message(WARNING "The page folder ${folder} does not exist: ${target} carries a placeholder "
                    "page that says the page was not built.")
    set(folder ${QUORVANE_EMBED_PLACEHOLDER})
    # Configure again once the page is built: its folder's parent changes then.
    get_filename_component(parent ${E_FOLDER} DIRECTORY)
    if(IS_DIRECTORY ${parent})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${parent})
    endif()
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${folder}/*)
  list(SORT files)
  string(MAKE_C_IDENTIFIER ${E_SYMBOL} stem)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${stem}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND quorvane_embed ${output} ${E_SYMBOL} ${folder} ${files}
    DEPENDS quorvane_embed ${files}
    COMMENT "Embedding ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
