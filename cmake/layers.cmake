# corvane_layer(<folder> [EXCLUDE <regex>] [LINKS <target>...])
#
# Builds src/<folder> as the static library corvane_<folder>. Its include root holds a single
# link, <folder> -> src/<folder>; the roots of the linked layers arrive through their targets,
# so a source may include "<folder>/x.h" only for its own layer and the layers below it.
function(corvane_layer folder)
  cmake_parse_arguments(L "" "EXCLUDE" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  if(L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${L_EXCLUDE}")
  endif()
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  add_library(corvane_${folder} STATIC ${sources})
  target_include_directories(corvane_${folder} PUBLIC ${root})
  target_link_libraries(corvane_${folder} PUBLIC ${L_LINKS})
endfunction()
