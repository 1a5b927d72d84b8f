# Installs the build into a fresh prefix and runs the installed program headless from an
# unrelated folder: it must find its data under share/korvastel, write its settings and
# play log to $XDG_DATA_HOME/korvastel and nothing anywhere else, and bring its desktop
# entry and icon along.
set(prefix ${WORK}/prefix)
set(data_home ${WORK}/data_home)
set(elsewhere ${WORK}/elsewhere)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${data_home} ${elsewhere})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install ended with ${result}")
endif()
foreach(installed bin/korvastel share/korvastel/img.dat share/korvastel/front1.map share/korvastel/DefMusic.dxw
                  share/applications/korvastel.desktop share/icons/hicolor/128x128/apps/korvastel.png)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "${installed} was not installed")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_HOME=${data_home}
                        ${prefix}/bin/korvastel --headless --start --ticks 5 --tick-ms 1
                WORKING_DIRECTORY ${elsewhere} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output
                TIMEOUT 500)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed program ended with ${result}:\n${output}")
endif()
file(READ ${data_home}/korvastel/netplay.log log)
if(NOT log MATCHES "ネットプレイ開始")
  message(FATAL_ERROR "the play log in $XDG_DATA_HOME/korvastel has no game:\n${log}")
endif()
file(READ ${data_home}/korvastel/Korvastel.ini settings)
if(NOT settings MATCHES "FIRST=0")
  message(FATAL_ERROR "the settings in $XDG_DATA_HOME/korvastel were not written at the end:\n${settings}")
endif()
file(GLOB strays ${elsewhere}/* ${prefix}/bin/*)
if(NOT strays STREQUAL "${prefix}/bin/korvastel")
  message(FATAL_ERROR "the installed program wrote outside its data folder: ${strays}")
endif()
