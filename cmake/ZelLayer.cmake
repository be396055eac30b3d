# One static library per layer, made of every source in the layer's folder tree.
# Includes are written from the project root ("engine/Command.h").
function(zel_add_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(sources)
    add_library(zel_${name} STATIC ${sources})
    target_include_directories(zel_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(zel_${name} PUBLIC ${ARG_DEPS} Threads::Threads)
    target_compile_options(zel_${name} PRIVATE ${ZEL_FUZZ_COVERAGE})
    zel_precompile(zel_${name})
  else()
    add_library(zel_${name} INTERFACE)
    target_include_directories(zel_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(zel_${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
  add_library(zel::${name} ALIAS zel_${name})
endfunction()
