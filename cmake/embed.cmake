# Build-time embedding of data files into the program.
#
# corvane_embed(OUTPUT <cpp> FUNCTION <name> BASE <dir> FILES <rel>... [BROTLI])
# writes a source file defining
#   std::span<const corvane::EmbeddedFile> <name>();
# where each entry holds the file's path relative to BASE (with a leading "/") and its bytes,
# Brotli-compressed at build time when BROTLI is given.
find_program(BROTLI_TOOL brotli REQUIRED)

function(corvane_embed)
  cmake_parse_arguments(E "BROTLI" "OUTPUT;FUNCTION;BASE" "FILES" ${ARGN})
  set(inputs)
  set(staged)
  foreach(rel IN LISTS E_FILES)
    set(src ${E_BASE}/${rel})
    list(APPEND inputs ${src})
    if(E_BROTLI)
      set(out ${CMAKE_BINARY_DIR}/embed/${E_FUNCTION}/${rel}.br)
      get_filename_component(dir ${out} DIRECTORY)
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${BROTLI_TOOL} --quality=11 --force --output=${out} ${src}
        DEPENDS ${src} VERBATIM)
      list(APPEND staged ${out})
    else()
      list(APPEND staged ${src})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${E_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${E_OUTPUT} -DFUNCTION=${E_FUNCTION}
            "-DNAMES=${E_FILES}" "-DDATA=${staged}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_write.cmake
    DEPENDS ${staged} ${CMAKE_SOURCE_DIR}/cmake/embed_write.cmake VERBATIM)
endfunction()
