# Run by cpack once it has made a package (CPACK_POST_BUILD_SCRIPTS).
#
# The .tar.gz and the zip list their files in the order the file system
# gives them, which differs between file systems: each is written again
# from the staging folder with its files sorted by name.
#
# The .deb is sorted, but its Installed-Size counts each directory at the
# size the file system gives it (4 KiB on ext4, less on tmpfs), and its own
# members (debian-binary, control.tar.gz, data.tar.gz) take the umask's
# modes. Where dpkg-deb is at hand, the .deb is made again with it from the
# same staged files and control: members of mode 0644, files of root, times
# of SOURCE_DATE_EPOCH, and the Installed-Size counted as dpkg-gencontrol
# counts it (each file in KiB, rounded up; each directory 1, the top one
# too).

if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(dpkg_deb dpkg-deb)
  if(NOT dpkg_deb)
    message(WARNING "dpkg-deb was not found: the .deb's Installed-Size "
                    "depends on the file system of the build folder, and "
                    "its members' modes on the umask")
    return()
  endif()
  set(work "${CPACK_TEMPORARY_DIRECTORY}")
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/dpkg-deb")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}/DEBIAN")
  # The staged install is the folder usr; the other entries of the work
  # folder are the generator's own.
  file(COPY "${work}/usr" DESTINATION "${tree}")
  file(COPY "${work}/md5sums" DESTINATION "${tree}/DEBIAN")
  set(size 1) # the top folder
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/usr/*")
  list(APPEND entries "${tree}/usr")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}")
      math(EXPR size "${size} + 1")
    else()
      file(SIZE "${entry}" bytes)
      math(EXPR size "${size} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  # dpkg-deb lowers later times to SOURCE_DATE_EPOCH, but keeps earlier
  # ones (such as a source file's, in an old checkout): all made now.
  file(TOUCH_NOCREATE ${entries})
  file(READ "${work}/control" control)
  string(REGEX REPLACE "Installed-Size: [0-9]+" "Installed-Size: ${size}"
         control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  file(CHMOD "${tree}/DEBIAN/control" "${tree}/DEBIAN/md5sums"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(CHMOD "${tree}" "${tree}/DEBIAN" PERMISSIONS OWNER_READ OWNER_WRITE
       OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(
      COMMAND "${dpkg_deb}" --root-owner-group -Zgzip --build "${tree}"
              "${package}"
      OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-deb could not make ${package} again")
    endif()
  endforeach()
  return()
endif()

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
# Each entry keeps its file's owner, the packager: one who is not root has
# cmake -E tar run as root of a user namespace of its own, so that root
# unpacking the archive gets files of root, and every packager the same
# bytes.
set(as_root "")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid ERROR_QUIET
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid MATCHES "^[0-9]+$" AND NOT uid EQUAL 0)
  find_program(unshare unshare)
  set(status 1)
  if(unshare)
    execute_process(COMMAND "${unshare}" --map-root-user true
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(status EQUAL 0)
    set(as_root "${unshare}" --map-root-user)
  else()
    message(WARNING "unshare --map-root-user does not run here: the "
                    "archive's files belong to uid ${uid}, not root")
  endif()
endif()
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(flags cf)
  set(format zip)
else()
  set(flags czf)
  set(format paxr)
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${as_root} "${CMAKE_COMMAND}" -E tar ${flags} "${package}"
            --format=${format} "--files-from=${top}.files"
    WORKING_DIRECTORY "${top}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Could not write ${package} again in sorted order")
  endif()
endforeach()
