# A program that sets the target property MORVANE_STATIC_LIBS gets zlib, libjpeg and
# libpng linked in where their static archives are installed: a command-line run is
# mostly start-up, and every shared library costs the loader a mapping and relocations.
# Other targets (the window, the tests) link the shared libraries.
#
# morvane_link_archive(TARGET SCOPE IMPORTED ARCHIVE_NAME...) links IMPORTED (an imported
# target such as ZLIB::ZLIB) to TARGET, or the first archive found for such a program.
function(morvane_link_archive target scope imported)
  string(MAKE_C_IDENTIFIER "MORVANE_ARCHIVE_${imported}" var)
  find_library(${var} NAMES ${ARGN})
  if(NOT ${var})
    target_link_libraries(${target} ${scope} ${imported})
    return()
  endif()
  set(static "$<BOOL:$<TARGET_PROPERTY:MORVANE_STATIC_LIBS>>")
  target_link_libraries(${target} ${scope} "$<${static}:${${var}}>" "$<$<NOT:${static}>:${imported}>")
  get_target_property(dirs ${imported} INTERFACE_INCLUDE_DIRECTORIES)
  if(dirs)
    target_include_directories(${target} ${scope} ${dirs})
  endif()
endfunction()
