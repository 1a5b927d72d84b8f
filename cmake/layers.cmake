# The one-way rule, checked on every build. Two checks, because either alone has a hole:
#
# * What each library's files include. A library that does not link SDL has no SDL
#   include path, but `#include <SDL2/SDL.h>` still compiles through /usr/include; so
#   the compiler lists every header each file reaches (-M), and each must be one of the
#   layer's own or of the layers it may use, or be one the C++ standard library itself
#   reaches (which takes in part of the C library; some layers may name a few more of
#   the C library's headers, below). Anything else fails the build and names the file, the
#   header and the way it came in.
# * What each library's objects call. The core, world and net objects are linked into an
#   executable with nothing but the standard libraries: a call into SDL, or into the
#   platform's other half, declared by hand or not, leaves a symbol undefined there.

# The C library's headers (the system's, not a third party's) that the core and the
# layers above the network may name besides those the C++ standard library reaches; the
# world and the network layer get none.
set(KV_C_HEADERS errno.h fcntl.h iconv.h langinfo.h locale.h poll.h sys/stat.h sys/types.h time.h unistd.h)

# kv_check_layer(<library> [MAY_INCLUDE <folder or library>...] [C_HEADERS <header>...])
# A folder allows every header under it; a library, the headers in its source list. The
# library's own headers are always allowed when listed among its sources; name its folder
# otherwise.
function(kv_check_layer library)
  cmake_parse_arguments(arg "" "" "MAY_INCLUDE;C_HEADERS" ${ARGN})
  set(allowed_folders "")
  set(allowed_libraries ${library})
  foreach(item ${arg_MAY_INCLUDE})
    if(TARGET ${item})
      list(APPEND allowed_libraries ${item})
    else()
      list(APPEND allowed_folders ${PROJECT_SOURCE_DIR}/${item})
    endif()
  endforeach()
  set(allowed_files "")
  foreach(allowed ${allowed_libraries})
    list(APPEND allowed_files "$<TARGET_PROPERTY:${allowed},SOURCES>")
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/layers)
  # Definitions may hold quotes (a version string): they go in as a bracket argument.
  file(GENERATE OUTPUT ${dir}/${library}.cmake CONTENT
"set(LIBRARY ${library})
set(SOURCES \"$<TARGET_PROPERTY:${library},SOURCES>\")
set(INCLUDES \"$<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>\")
set(DEFINES [==[$<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>]==])
set(ALLOWED_FILES \"${allowed_files}\")
set(ALLOWED_FOLDERS \"${allowed_folders}\")
set(C_HEADERS \"${arg_C_HEADERS}\")
")
  add_custom_command(
    OUTPUT ${dir}/${library}.stamp
    COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} -DSTANDARD=${CMAKE_CXX_STANDARD}
            -DSETTINGS=${dir}/${library}.cmake -DSTAMP=${dir}/${library}.stamp
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
    DEPENDS ${library} ${dir}/${library}.cmake ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
    COMMENT "Checking what ${library} includes"
    VERBATIM)
  add_custom_target(${library}_includes ALL DEPENDS ${dir}/${library}.stamp)
endfunction()

# kv_confine_headers(<library> FOLDER <folder> FILES <file>...): of the library's files,
# only those named may reach a header under the folder. For a library whose headers one
# file alone may use (Xlib's, whose macros and names would reach whatever includes them).
function(kv_confine_headers library)
  cmake_parse_arguments(arg "" "FOLDER" "FILES" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/layers)
  file(GENERATE OUTPUT ${dir}/${library}_confined.cmake CONTENT
"set(LIBRARY ${library})
set(SOURCES \"$<TARGET_PROPERTY:${library},SOURCES>\")
set(INCLUDES \"$<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>\")
set(DEFINES [==[$<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>]==])
set(CONFINED_FOLDER \"${arg_FOLDER}\")
set(CONFINED_TO \"${arg_FILES}\")
")
  add_custom_command(
    OUTPUT ${dir}/${library}_confined.stamp
    COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} -DSTANDARD=${CMAKE_CXX_STANDARD}
            -DSETTINGS=${dir}/${library}_confined.cmake -DSTAMP=${dir}/${library}_confined.stamp
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
    DEPENDS ${library} ${dir}/${library}_confined.cmake ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
    COMMENT "Checking which files of ${library} reach ${arg_FOLDER}"
    VERBATIM)
  add_custom_target(${library}_confined ALL DEPENDS ${dir}/${library}_confined.stamp)
endfunction()

# kv_check_links(<name> <library>...): the libraries' objects, linked on their own.
function(kv_check_links name)
  set(objects "")
  foreach(library ${ARGN})
    list(APPEND objects $<TARGET_OBJECTS:${library}>)
  endforeach()
  add_executable(${name} ${PROJECT_SOURCE_DIR}/cmake/layer_links.cpp ${objects})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layers)
endfunction()
