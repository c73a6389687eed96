# corvane_add_subdirectories(): adds every folder beside the calling CMakeLists.txt that has a
# CMakeLists.txt of its own, so a new group of tests or benchmarks needs no line elsewhere.
function(corvane_add_subdirectories)
  file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir IN LISTS dirs)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
