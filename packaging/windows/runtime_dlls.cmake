# Copies the DLLs that the given programs and plugins load, and those the
# copied DLLs load in turn, into one folder: what a program needs beside it
# on a machine that has only Windows itself.
#
# Run from the install rules (packaging/windows/CMakeLists.txt) with:
#   korvalo_dll_roots  the installed .exe and plugin files to start from
#   korvalo_dll_dirs   the folders the DLLs are taken from, in order
#   korvalo_dll_dest   where they go
#   korvalo_objdump    the mingw-w64 objdump, which reads a PE file's imports
#   korvalo_strip      the mingw-w64 strip, run on each DLL installed when the
#                      installation is stripped (cmake --install --strip)
# A DLL found in none of the folders is one of Windows' own; their names are
# printed, and the installer's test checks that Windows (Wine) has each.
cmake_minimum_required(VERSION 3.25)

# Lower-case name -> path, the first folder winning (Windows compares DLL
# names without regard to case; the folders here are case-sensitive).
set(known_names)
foreach(dir IN LISTS korvalo_dll_dirs)
  file(GLOB candidates LIST_DIRECTORIES false "${dir}/*.dll" "${dir}/*.DLL")
  foreach(candidate IN LISTS candidates)
    get_filename_component(name "${candidate}" NAME)
    string(TOLOWER "${name}" lower)
    if(NOT lower IN_LIST known_names)
      list(APPEND known_names "${lower}")
      set("dll_path_${lower}" "${candidate}")
    endif()
  endforeach()
endforeach()

function(strip_if_asked file)
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND "${korvalo_strip}" --strip-unneeded "${file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${korvalo_strip} failed on ${file}")
    endif()
  endif()
endfunction()

# The programs are stripped by their own install rule; the plugins here.
foreach(root IN LISTS korvalo_dll_roots)
  if(root MATCHES "\\.[dD][lL][lL]$")
    strip_if_asked("${root}")
  endif()
endforeach()

set(queue ${korvalo_dll_roots})
set(seen)
set(system)
while(queue)
  list(POP_FRONT queue pe)
  execute_process(COMMAND "${korvalo_objdump}" -p "${pe}"
    OUTPUT_VARIABLE dump RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the imports of ${pe}: ${err}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" name "${import}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" lower)
    if(lower IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${lower}")
    if(lower IN_LIST known_names)
      set(source "${dll_path_${lower}}")
      get_filename_component(file_name "${source}" NAME)
      set(target "$ENV{DESTDIR}${korvalo_dll_dest}/${file_name}")
      message(STATUS "Installing: ${target}")
      file(COPY_FILE "${source}" "${target}" ONLY_IF_DIFFERENT)
      strip_if_asked("${target}")
      list(APPEND queue "${source}")
    else()
      list(APPEND system "${name}")
    endif()
  endforeach()
endwhile()
list(SORT system CASE INSENSITIVE)
list(JOIN system " " system)
message(STATUS "Left to Windows: ${system}")
