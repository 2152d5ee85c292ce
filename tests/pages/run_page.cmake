# Runs one page script and compares what it printed with the expected files.
#   HOST SCRIPT EXPECTED (path without extension) STATUS ARGS (a list)
#   PRELUDE EPILOGUE COMBINED (optional): scripts run before and after SCRIPT, joined into the
#   file COMBINED, which is what runs.
if(DEFINED PRELUDE)
  file(READ ${PRELUDE} before)
  file(READ ${SCRIPT} page)
  file(READ ${EPILOGUE} after)
  file(WRITE ${COMBINED} "${before}${page}${after}")
  set(SCRIPT ${COMBINED})
endif()
execute_process(
  COMMAND ${HOST} page ${SCRIPT} ${ARGS}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
set(failed FALSE)
if(NOT status STREQUAL STATUS)
  message(SEND_ERROR "exit status ${status}, expected ${STATUS}\nstderr:\n${err}")
  set(failed TRUE)
endif()
file(READ ${EXPECTED}.out expected_out)
if(NOT out STREQUAL expected_out)
  message(SEND_ERROR "stdout differs from ${EXPECTED}.out:\n${out}")
endif()
if(EXISTS ${EXPECTED}.err)
  file(READ ${EXPECTED}.err expected_err)
  # The script's path is printed as given; the expected file names it from this folder.
  get_filename_component(dir ${SCRIPT} DIRECTORY)
  string(REPLACE "${dir}/" "" err "${err}")
  if(NOT err STREQUAL expected_err)
    message(SEND_ERROR "stderr differs from ${EXPECTED}.err:\n${err}")
  endif()
elseif(NOT err STREQUAL "" AND NOT failed)
  message(SEND_ERROR "unexpected stderr:\n${err}")
endif()
