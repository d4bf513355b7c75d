# The Windows build: the run-time DLLs of the cross compiler, the emulator
# that runs the test programs under Wine, and the zip that users unpack and
# the setup that installs the same files.

# Named in the program's version information and the list of installed apps.
set(VELM_PUBLISHER "The velm developers")

# libstdc++, libgcc and winpthread, as the compiler ships them.
set(VELM_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(path ${path} REALPATH)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${dll} of the cross compiler not found")
  endif()
  list(APPEND VELM_RUNTIME_DLLS ${path})
endforeach()

# The icon and version information of program target, as Windows shows them.
function(velm_version_resource target description)
  enable_language(RC)
  set(rc_name ${target})
  set(rc_description ${description})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()

# OpenSSL and libmosquitto, built by scripts/windows-net: their DLLs go into
# the zip and onto the test programs' WINEPATH.
set(VELM_NET_PREFIX "" CACHE PATH "OpenSSL and libmosquitto for Windows (scripts/windows-net)")
file(GLOB VELM_NET_DLLS ${VELM_NET_PREFIX}/bin/*.dll)
if(NOT VELM_NET_DLLS)
  message(FATAL_ERROR "no OpenSSL and libmosquitto DLLs in VELM_NET_PREFIX (${VELM_NET_PREFIX})")
endif()

# Linux programs of the test harness (velm-sim, the pseudo-terminal peer,
# the modem-line stand-in), built by the host's compiler beforehand.
set(VELM_HOST_BIN "" CACHE PATH "bin folder of a Linux build of this tree")

if(VELM_TESTS)
  # Wine finds the DLLs of Qt and of the compiler through WINEPATH.
  get_target_property(qt_core Qt6::Core LOCATION)
  get_filename_component(dll_dirs ${qt_core} DIRECTORY)
  foreach(dll ${VELM_RUNTIME_DLLS} ${VELM_NET_DLLS})
    get_filename_component(dir ${dll} DIRECTORY)
    list(APPEND dll_dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dll_dirs)
  list(TRANSFORM dll_dirs PREPEND "Z:")
  string(REPLACE ";" "\\;" VELM_WINEPATH "${dll_dirs}")
  string(REPLACE "/" "\\\\" VELM_WINEPATH "${VELM_WINEPATH}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine_run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()

# The zip: velm.exe with everything it loads, in one folder. The setup:
# CPack's NSIS generator with a script of ours (packaging/windows), the same
# install tree inside.
set(VELM_ZIP ${PROJECT_SOURCE_DIR}/dist/velm-${PROJECT_VERSION}-windows-x64.zip)
set(VELM_SETUP ${PROJECT_SOURCE_DIR}/dist/velm-${PROJECT_VERSION}-windows-x64-setup.exe)
function(velm_windows_package)
  install(TARGETS velm velm-collect RUNTIME DESTINATION .)
  install(FILES ${VELM_RUNTIME_DLLS} ${VELM_NET_DLLS} $<TARGET_FILE:Qt6::Core>
                $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets> DESTINATION .)
  # The compiler's DLLs come with their symbols: 25 MB instead of 3.
  foreach(dll ${VELM_RUNTIME_DLLS})
    get_filename_component(name ${dll} NAME)
    install(CODE "execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${name}\" COMMAND_ERROR_IS_FATAL ANY)")
  endforeach()
  # The fonts the windows and the chart are drawn in, which Windows lacks.
  set(dejavu /usr/share/fonts/truetype/dejavu)
  install(FILES ${dejavu}/DejaVuSans.ttf ${dejavu}/DejaVuSans-Bold.ttf ${dejavu}/DejaVuSansMono.ttf
                ${dejavu}/DejaVuSansMono-Bold.ttf DESTINATION fonts)
  install(FILES /usr/share/doc/fonts-dejavu-core/copyright DESTINATION fonts
          RENAME LICENSE.txt)
  install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
  install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
  set(CPACK_GENERATOR ZIP NSIS PARENT_SCOPE)
  set(CPACK_PACKAGE_FILE_NAME velm-${PROJECT_VERSION}-windows-x64 PARENT_SCOPE)
  set(CPACK_PACKAGE_VENDOR ${VELM_PUBLISHER} PARENT_SCOPE)
  set(windows_packaging ${PROJECT_SOURCE_DIR}/packaging/windows)
  set(CPACK_MODULE_PATH ${windows_packaging} PARENT_SCOPE)
  set(CPACK_PROJECT_CONFIG_FILE ${windows_packaging}/cpack_setup.cmake PARENT_SCOPE)
  set(CPACK_VELM_ICON ${PROJECT_SOURCE_DIR}/packaging/icons/velm.ico PARENT_SCOPE)
  # The picture beside the first and the last page: the icon on a light ground.
  set(picture ${CMAKE_BINARY_DIR}/setup-side.bmp)
  set(icon ${PROJECT_SOURCE_DIR}/packaging/icons/velm_128.png)
  set(font /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)
  add_custom_command(OUTPUT ${picture}
    COMMAND convert -size 164x314 "gradient:#dfe8f1-#ffffff" ${icon} -gravity north
            -geometry +0+48 -composite -font ${font} -pointsize 22 -fill "#37474f"
            -annotate +0+196 velm -type truecolor BMP3:${picture}
    DEPENDS ${icon} VERBATIM)
  add_custom_target(velm_setup_side ALL DEPENDS ${picture})
  set(CPACK_VELM_SIDE_PICTURE ${picture} PARENT_SCOPE)
  # kInstalledMark of src/store/store.h: an installed copy keeps the user's
  # files in %LOCALAPPDATA%\velm.
  set(CPACK_VELM_INSTALLED_MARK installed.txt PARENT_SCOPE)
  set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/dist PARENT_SCOPE)
  set(CPACK_STRIP_FILES ON PARENT_SCOPE)
endfunction()
