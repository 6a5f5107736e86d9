# Writes the NSIS include that lists the staged installation, file by file:
#   cmake -DSTAGE=<folder> -DOUT=<file.nsh> -P file_list.cmake
# KorvaloInstallFiles copies every file of STAGE to the same place under
# $INSTDIR; KorvaloRemoveFiles deletes exactly those files and then the
# folders they were in, deepest first, each only if it is left empty.
# It also defines SIZE_KB, the installed size.
cmake_minimum_required(VERSION 3.25)
if(NOT IS_DIRECTORY "${STAGE}" OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DSTAGE=<folder> -DOUT=<file> -P file_list.cmake")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "nothing is staged in ${STAGE}")
endif()

set(install "!macro KorvaloInstallFiles\n")
set(remove "!macro KorvaloRemoveFiles\n")
set(dirs)
set(current_dir "-")
set(bytes 0)
foreach(file IN LISTS files)
  if(file MATCHES "[\"$`]")
    message(FATAL_ERROR "a staged file name NSIS would read wrongly: ${file}")
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  if(NOT dir STREQUAL current_dir)
    set(current_dir "${dir}")
    string(REPLACE "/" "\\" win_dir "${dir}")
    if(dir STREQUAL "")
      string(APPEND install "  SetOutPath \"$INSTDIR\"\n")
    else()
      string(APPEND install "  SetOutPath \"$INSTDIR\\${win_dir}\"\n")
      # Every folder up to the top, so that nested folders go too.
      while(NOT dir STREQUAL "")
        list(APPEND dirs "${dir}")
        get_filename_component(dir "${dir}" DIRECTORY)
      endwhile()
    endif()
  endif()
  string(REPLACE "/" "\\" win_file "${file}")
  string(APPEND install "  File \"${STAGE}/${file}\"\n")
  string(APPEND remove "  Delete \"$INSTDIR\\${win_file}\"\n")
  file(SIZE "${STAGE}/${file}" size)
  math(EXPR bytes "${bytes} + ${size}")
endforeach()

# Deepest first: a longer path sorts after its parent, so the reverse order
# removes children before their parents.
list(REMOVE_DUPLICATES dirs)
list(SORT dirs)
list(REVERSE dirs)
foreach(dir IN LISTS dirs)
  string(REPLACE "/" "\\" win_dir "${dir}")
  string(APPEND remove "  RMDir \"$INSTDIR\\${win_dir}\"\n")
endforeach()

string(APPEND install "!macroend\n")
string(APPEND remove "!macroend\n")
math(EXPR kb "(${bytes} + 1023) / 1024")
file(WRITE "${OUT}" "; Written by file_list.cmake from ${STAGE}\n!define SIZE_KB ${kb}\n${install}${remove}")
