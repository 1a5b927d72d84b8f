# The layer check (cmake/check_layer.cmake) on small files whose verdicts are known: each
# case names a file of layer_fixtures/, the C headers its layer may use besides the
# standard library, whether the check must pass, and the paths its report must name
# (separated by &): the refused header and the header it came in through. A fifth field
# checks instead that only the file it names reaches Xlib's headers.
# Inputs: COMPILER, STANDARD, ROOT (the project's folder), WORK (a scratch folder).
cmake_minimum_required(VERSION 3.25)
set(cases
  "clean.cpp||pass|"
  "sdl_by_its_folder.cpp||fail|-> /usr/include/SDL2/SDL.h"
  "higher_layer.cpp||fail|-> ${ROOT}/src/app/hud.h"
  "through_a_header.cpp||fail|-> ${ROOT}/tests/layer_fixtures/reaches_sdl.h&-> /usr/include/SDL2/SDL_timer.h"
  "c_library.cpp||fail|-> /usr/include/iconv.h"
  "c_library.cpp|iconv.h|pass|"
  "xlib_by_its_folder.cpp||fail|-> /usr/include/X11/Xlib.h|clean.cpp"
  "xlib_by_its_folder.cpp||pass||xlib_by_its_folder.cpp"
  "clean.cpp||pass||xlib_by_its_folder.cpp")
set(failures 0)
set(index 0)
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 c_headers)
  list(GET fields 2 verdict)
  list(GET fields 3 expected)
  set(confined "")
  list(LENGTH fields count)
  if(count GREATER 4)
    list(GET fields 4 confined_to)
    set(confined "set(CONFINED_FOLDER /usr/include/X11)\nset(CONFINED_TO ${ROOT}/tests/layer_fixtures/${confined_to})\n")
  endif()
  math(EXPR index "${index} + 1")
  set(dir ${WORK}/case${index})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/settings.cmake
"set(LIBRARY fixture)
set(SOURCES \"${ROOT}/tests/layer_fixtures/${file}\")
set(INCLUDES \"${ROOT}/src;${ROOT}/tests\")
set(DEFINES \"\")
set(ALLOWED_FILES \"${ROOT}/src/platform/surface.h\")
set(ALLOWED_FOLDERS \"${ROOT}/tests/layer_fixtures\")
set(C_HEADERS \"${c_headers}\")
${confined}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DCOMPILER=${COMPILER} -DSTANDARD=${STANDARD}
                          -DSETTINGS=${dir}/settings.cmake -DSTAMP=${dir}/stamp -P ${ROOT}/cmake/check_layer.cmake
                  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(report "${out}${err}")
  if(verdict STREQUAL "pass" AND (failed OR NOT EXISTS ${dir}/stamp))
    message("FAIL ${file} (C headers: '${c_headers}'): should pass, but:\n${report}")
    math(EXPR failures "${failures} + 1")
  elseif(verdict STREQUAL "fail" AND (NOT failed OR EXISTS ${dir}/stamp))
    message("FAIL ${file}: should be refused, but passed")
    math(EXPR failures "${failures} + 1")
  elseif(verdict STREQUAL "fail")
    string(REPLACE "&" ";" needles "${expected}")
    foreach(needle ${needles})
      string(FIND "${report}" "${needle}" at)
      if(at LESS 0)
        message("FAIL ${file}: refused, but the report does not name ${needle}. It says:\n${report}")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the layer check's cases went wrong")
endif()
message("PASS: ${index} cases")
