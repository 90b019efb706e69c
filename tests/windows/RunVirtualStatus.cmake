# registerle.exe --virtual-drive demo.json status, in a fresh folder, as a user runs it under Wine.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --virtual-drive demo.json status
                WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT code EQUAL 0)
  message(FATAL_ERROR "registerle.exe status ended with ${code}")
endif()
if(NOT out MATCHES "QV-DKL" OR NOT EXISTS ${FOLDER}/demo.json)
  message(FATAL_ERROR "no status of the virtual drive, or its state file was not written")
endif()
