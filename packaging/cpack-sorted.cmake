# Run by cpack once it has made a package (CPACK_POST_BUILD_SCRIPTS). The
# .tar.gz and the zip list their files in the order the file system gives
# them, which differs between file systems: each is written again from the
# staging folder with its files sorted by name. The .deb is sorted already.
if(NOT CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
  return()
endif()
# The files are those below the package's top-level folder, named from
# the folder that holds it (which holds the package too).
get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
file(GLOB_RECURSE files RELATIVE "${top}" "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT files)
string(REPLACE ";" "\n" list "${files}")
file(WRITE "${top}.files" "${list}\n")
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(flags cf)
  set(format zip)
else()
  set(flags czf)
  set(format paxr)
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E tar ${flags} "${package}" --format=${format}
            "--files-from=${top}.files"
    WORKING_DIRECTORY "${top}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Could not write ${package} again in sorted order")
  endif()
endforeach()
