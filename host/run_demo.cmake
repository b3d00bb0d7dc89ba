# Starts tessel-host on the demo directory, or, where no display is
# available, says so in one line and how to run it under Xvfb.
# Run as: cmake -DHOST=<tessel-host> -DDRIVE=<dir for D:> -P run_demo.cmake
set(temp ${DRIVE}/Temp)
set(run "cd ${temp} && TESSEL_DRIVE_D=${DRIVE} xvfb-run -a ${HOST}")
if("$ENV{DISPLAY}" STREQUAL "" AND "$ENV{WAYLAND_DISPLAY}" STREQUAL "")
  message(STATUS "No display available (DISPLAY is not set); to run the host under Xvfb: ${run}")
  return()
endif()
message(STATUS "Starting tessel-host on ${temp} (D:\\Temp); close its window to end the demo")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TESSEL_DRIVE_D=${DRIVE} ${HOST}
                WORKING_DIRECTORY ${temp} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tessel-host ended with ${result}")
endif()
