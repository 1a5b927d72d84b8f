# Run by the build for one library (cmake/layers.cmake): fails when one of its files
# reaches a header its layer may not use. Inputs: COMPILER, STANDARD, SETTINGS (the
# library's sources, include folders, definitions and what it may include), STAMP.
cmake_minimum_required(VERSION 3.25)
include(${SETTINGS})

set(flags -std=c++${STANDARD})
foreach(folder ${INCLUDES})
  list(APPEND flags -I${folder})
endforeach()
foreach(definition ${DEFINES})
  list(APPEND flags -D${definition})
endforeach()

# Every header a file reaches, as the compiler finds them, the file itself left out.
function(reached_headers source out)
  execute_process(COMMAND ${COMPILER} ${flags} -M -MT reached ${source}
                  OUTPUT_VARIABLE deps ERROR_VARIABLE errors RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${LIBRARY}: ${source} does not preprocess:\n${errors}")
  endif()
  string(REPLACE "\\\n" " " deps "${deps}")
  string(REPLACE "\\ " "<space>" deps "${deps}")
  string(REGEX REPLACE "^reached:[ \t]*" "" deps "${deps}")
  string(REGEX REPLACE "[ \t\n]+" ";" deps "${deps}")
  list(REMOVE_ITEM deps "" ${source})
  set(headers "")
  foreach(dep ${deps})
    string(REPLACE "<space>" " " dep "${dep}")
    file(REAL_PATH "${dep}" dep)
    list(APPEND headers "${dep}")
  endforeach()
  set(${out} "${headers}" PARENT_SCOPE)
endfunction()

# The standard library's headers, and all they reach: what any layer may include. The
# parallel algorithms (<execution>) are left out, as they pull in TBB where it is installed.
set(standard algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono
    cinttypes climits clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp csignal
    cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception filesystem
    forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
    limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue random ranges
    ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept stop_token
    streambuf string string_view syncstream system_error thread tuple type_traits typeindex typeinfo
    unordered_map unordered_set utility valarray variant vector version
    # The compiler's own SSE2 intrinsics, which every x86-64 processor runs: no library.
    emmintrin.h)
get_filename_component(probe_dir ${STAMP} DIRECTORY)
set(probe ${probe_dir}/${LIBRARY}_probe.cpp)
set(text "")
foreach(header ${standard} ${C_HEADERS})
  string(APPEND text "#if __has_include(<${header}>)\n#include <${header}>\n#endif\n")
endforeach()
file(WRITE ${probe} "${text}")
reached_headers(${probe} system_headers)

set(allowed "")
foreach(file ${ALLOWED_FILES})
  if(file MATCHES "\\.h$")
    file(REAL_PATH "${file}" file)
    list(APPEND allowed "${file}")
  endif()
endforeach()
set(folders "")
foreach(folder ${ALLOWED_FOLDERS})
  file(REAL_PATH "${folder}" folder)
  list(APPEND folders "${folder}/")
endforeach()

# The chain of includes by which a file reached a header, from the compiler's -H tree.
function(include_chain source header out)
  execute_process(COMMAND ${COMPILER} ${flags} -E -H -o /dev/null ${source} ERROR_VARIABLE tree)
  string(REPLACE "\n" ";" lines "${tree}")
  set(stack "")
  foreach(line ${lines})
    if(NOT line MATCHES "^(\\.+) (.*)$")
      continue()
    endif()
    string(LENGTH "${CMAKE_MATCH_1}" depth)
    file(REAL_PATH "${CMAKE_MATCH_2}" path)
    list(LENGTH stack size)
    while(size GREATER_EQUAL depth)
      list(POP_BACK stack)
      list(LENGTH stack size)
    endwhile()
    list(APPEND stack "${path}")
    if(path STREQUAL header)
      list(JOIN stack "\n    -> " chain)
      set(${out} "${source}\n    -> ${chain}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "${source} -> ${header}" PARENT_SCOPE)
endfunction()

set(faults "")
foreach(source ${SOURCES})
  if(NOT source MATCHES "\\.cpp$")
    continue()
  endif()
  reached_headers(${source} headers)
  foreach(header ${headers})
    if(header IN_LIST allowed OR header IN_LIST system_headers)
      continue()
    endif()
    set(inside FALSE)
    foreach(folder ${folders})
      string(FIND "${header}" "${folder}" at)
      if(at EQUAL 0)
        set(inside TRUE)
        break()
      endif()
    endforeach()
    if(NOT inside)
      include_chain(${source} ${header} chain)
      string(APPEND faults "  ${chain}\n")
      break()
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "${LIBRARY} reaches headers outside its layer (the standard library, its own "
                      "files and the layers below it):\n${faults}")
endif()
file(TOUCH ${STAMP})
