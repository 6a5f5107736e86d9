# The libraries of the Windows build, from the prefix scripts/build-windows-deps
# fills (KORVALO_WIN_PREFIX, also in CMAKE_FIND_ROOT_PATH): PCRE2 and SQLite
# static, curl static with Schannel (its own CMake package), ICU and libpq as
# DLLs. Qt is looked for in <prefix>/qt6 by the caller.
if(NOT KORVALO_WIN_PREFIX OR NOT EXISTS "${KORVALO_WIN_PREFIX}/include")
  message(FATAL_ERROR
    "The Windows libraries are not built: KORVALO_WIN_PREFIX='${KORVALO_WIN_PREFIX}' holds none. "
    "Run scripts/build-windows-deps (the first build takes about 45 minutes).")
endif()

find_path(KORVALO_PCRE2_INCLUDE pcre2.h REQUIRED)
find_library(KORVALO_PCRE2_LIBRARY NAMES libpcre2-8.a pcre2-8-static pcre2-8 REQUIRED)
add_library(korvalo_pcre2 INTERFACE)
target_include_directories(korvalo_pcre2 INTERFACE "${KORVALO_PCRE2_INCLUDE}")
target_compile_definitions(korvalo_pcre2 INTERFACE PCRE2_STATIC)
target_link_libraries(korvalo_pcre2 INTERFACE "${KORVALO_PCRE2_LIBRARY}")

find_path(KORVALO_SQLITE3_INCLUDE sqlite3.h REQUIRED)
find_library(KORVALO_SQLITE3_LIBRARY NAMES libsqlite3.a sqlite3 REQUIRED)
add_library(korvalo_sqlite3 INTERFACE)
target_include_directories(korvalo_sqlite3 INTERFACE "${KORVALO_SQLITE3_INCLUDE}")
target_link_libraries(korvalo_sqlite3 INTERFACE "${KORVALO_SQLITE3_LIBRARY}")

# curl's own package knows its static library's system libraries and
# CURL_STATICLIB; the zlib it was built with is MinGW's static one.
set(ZLIB_LIBRARY /usr/x86_64-w64-mingw32/lib/libz.a CACHE FILEPATH "")
set(ZLIB_INCLUDE_DIR /usr/x86_64-w64-mingw32/include CACHE PATH "")
find_package(ZLIB REQUIRED)
find_package(CURL CONFIG REQUIRED)

# ICU's MinGW build names its import libraries after the DLLs (icuin, icudt).
find_path(KORVALO_ICU_INCLUDE unicode/ucnv.h REQUIRED)
foreach(part uc i18n data)
  if(part STREQUAL "uc")
    set(names icuuc)
  elseif(part STREQUAL "i18n")
    set(names icuin icui18n)
  else()
    set(names icudt icudata)
  endif()
  find_library(KORVALO_ICU_${part}_LIBRARY NAMES ${names} REQUIRED)
  add_library(ICU::${part} UNKNOWN IMPORTED)
  set_target_properties(ICU::${part} PROPERTIES
    IMPORTED_LOCATION "${KORVALO_ICU_${part}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${KORVALO_ICU_INCLUDE}")
endforeach()

find_path(KORVALO_PQ_INCLUDE libpq-fe.h REQUIRED)
find_library(KORVALO_PQ_LIBRARY NAMES pq libpq REQUIRED)
add_library(PostgreSQL::PostgreSQL UNKNOWN IMPORTED)
set_target_properties(PostgreSQL::PostgreSQL PROPERTIES
  IMPORTED_LOCATION "${KORVALO_PQ_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${KORVALO_PQ_INCLUDE}")

# nlohmann/json is a header-only library: the machine's own copy serves the
# Windows build too, without the rest of the machine's headers.
find_path(KORVALO_JSON_HOST_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
set(json_headers "${PROJECT_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${json_headers}")
file(CREATE_LINK "${KORVALO_JSON_HOST_INCLUDE}/nlohmann" "${json_headers}/nlohmann" SYMBOLIC)

# What the programs take from Windows itself, and the reentrant time
# functions (localtime_r, gmtime_r) MinGW's C library offers on request.
add_library(korvalo_windows_system INTERFACE)
target_include_directories(korvalo_windows_system SYSTEM INTERFACE "${json_headers}")
target_compile_definitions(korvalo_windows_system INTERFACE
  _POSIX_THREAD_SAFE_FUNCTIONS WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00)
target_link_libraries(korvalo_windows_system INTERFACE ws2_32 shell32 bcrypt crypt32 secur32)

# Where the DLLs the programs load lie, for running them here under Wine and
# for copying them beside the programs: the libraries', and the compiler's
# own runtime (libstdc++, libgcc, winpthread).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE korvalo_libstdcxx_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(korvalo_gcc_runtime_dir "${korvalo_libstdcxx_dll}" DIRECTORY)
set(KORVALO_WINDOWS_DLL_DIRS
  "${KORVALO_WIN_PREFIX}/bin" "${KORVALO_WIN_PREFIX}/lib" "${KORVALO_WIN_PREFIX}/qt6/bin"
  "${korvalo_gcc_runtime_dir}" "/usr/x86_64-w64-mingw32/lib")

# Every Windows program of the build runs under Wine through build/wine-run:
# its own Wine prefix in the build folder (made on first use, with a Chinese
# font), quiet, with the DLL folders on its path.
set(KORVALO_WINEPREFIX "${PROJECT_BINARY_DIR}/wine")
set(korvalo_winepath "")
foreach(dir IN LISTS KORVALO_WINDOWS_DLL_DIRS)
  if(korvalo_winepath)
    string(APPEND korvalo_winepath ";")
  endif()
  string(APPEND korvalo_winepath "Z:${dir}")
endforeach()
configure_file("${PROJECT_SOURCE_DIR}/cmake/wine-run.in" "${PROJECT_BINARY_DIR}/wine-run" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_BINARY_DIR}/wine-run")

# korvalo_copy_runtime(TARGET [QT]): after each build, the DLLs a Windows
# program loads are copied beside it (there is no windeployqt here): the
# compiler's runtime, ICU, libpq, and with QT Qt's libraries, the Windows
# platform plugin and a style. korvalo_install_runtime() installs the same
# set beside the installed programs.
file(GLOB KORVALO_LIBRARY_DLLS "${KORVALO_WIN_PREFIX}/bin/icu*.dll" "${KORVALO_WIN_PREFIX}/lib/icu*.dll"
     "${KORVALO_WIN_PREFIX}/bin/libpq.dll" "${KORVALO_WIN_PREFIX}/lib/libpq.dll")
set(KORVALO_RUNTIME_DLLS
  "${korvalo_gcc_runtime_dir}/libstdc++-6.dll" "${korvalo_gcc_runtime_dir}/libgcc_s_seh-1.dll"
  "/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll" ${KORVALO_LIBRARY_DLLS})
set(korvalo_qt "${KORVALO_WIN_PREFIX}/qt6")
set(KORVALO_QT_DLLS "${korvalo_qt}/bin/Qt6Core.dll" "${korvalo_qt}/bin/Qt6Gui.dll" "${korvalo_qt}/bin/Qt6Widgets.dll")
set(KORVALO_QT_PLATFORM_PLUGIN "${korvalo_qt}/plugins/platforms/qwindows.dll")
set(KORVALO_QT_STYLE_PLUGIN "${korvalo_qt}/plugins/styles/qwindowsvistastyle.dll")

function(korvalo_copy_runtime target)
  cmake_parse_arguments(arg "QT" "" "" ${ARGN})
  set(dir "$<TARGET_FILE_DIR:${target}>")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KORVALO_RUNTIME_DLLS} "${dir}"
    VERBATIM)
  if(arg_QT)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KORVALO_QT_DLLS} "${dir}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}/platforms" "${dir}/styles"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${KORVALO_QT_PLATFORM_PLUGIN}" "${dir}/platforms"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${KORVALO_QT_STYLE_PLUGIN}" "${dir}/styles"
      VERBATIM)
  endif()
endfunction()

function(korvalo_install_runtime destination)
  install(FILES ${KORVALO_RUNTIME_DLLS} ${KORVALO_QT_DLLS} DESTINATION "${destination}")
  install(FILES "${KORVALO_QT_PLATFORM_PLUGIN}" DESTINATION "${destination}/platforms")
  install(FILES "${KORVALO_QT_STYLE_PLUGIN}" DESTINATION "${destination}/styles")
endfunction()
