# Runs varnex-dump on every file of the given folders: each run must finish within
# its time limit with status 0 (nothing flagged) or 1 (something flagged), never
# crash, and leave no sanitizer report.
#   cmake -DDUMP=path/to/varnex-dump -DDIRS="dir;dir..." -P dump_corpus.cmake
set(failures 0)
set(count 0)
foreach(dir IN LISTS DIRS)
  file(GLOB files ${dir}/*.tif ${dir}/*.tiff)
  foreach(f IN LISTS files)
    math(EXPR count "${count} + 1")
    execute_process(COMMAND ${DUMP} ${f} RESULT_VARIABLE rc OUTPUT_QUIET
                    ERROR_VARIABLE err TIMEOUT 30)
    if(NOT (rc STREQUAL "0" OR rc STREQUAL "1") OR err MATCHES "Sanitizer|runtime error")
      message("varnex-dump ${f}: status ${rc}\n${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no files found in ${DIRS}")
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "varnex-dump did not finish cleanly on ${failures} of ${count} files")
endif()
message("varnex-dump finished on all ${count} files")
