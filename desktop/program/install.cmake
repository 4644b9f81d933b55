# `cmake --install` lays the application out as a Linux desktop application:
#   <prefix>/lib/ashvelins/bin/ashvelins-desktop      the application's folder (the bundle's
#   <prefix>/lib/ashvelins/bin/ashvelins-native-host  counterpart): both programs side by side,
#                                                     the one folder an update replaces
#   <prefix>/bin/ashvelins-desktop                    the launcher, a link into that folder
#   <prefix>/share/applications/com.ashvelins.desktop.desktop
#   <prefix>/share/icons/hicolor/{32x32,128x128,256x256}/apps/com.ashvelins.desktop.png
# The prefix is checked first, before any file is copied: the desktop entry's Exec line quotes
# it, so a quote, `, $, \ or % would need escapes there, and a control character (a line
# break above all) would end the line and let the rest of the name add lines of its own.
install(CODE [[
  string(ASCII 1 first_control)
  string(ASCII 31 last_control)
  string(ASCII 127 delete)
  if(CMAKE_INSTALL_PREFIX MATCHES "[\"`$%\\${first_control}-${last_control}${delete}]")
    message(FATAL_ERROR "The install prefix may not contain \", `, $, \\, % or a control "
                        "character")
  endif()
]])
# A build with test-only options is never installed (cmake/test_builds.cmake); only tests
# install one, and say so. This rule too runs before any file is copied.
if(ASHVELINS_AUTOMATION OR ASHVELINS_UPDATE_TEST_TRUST)
  install(CODE [[
    if(NOT "$ENV{ASHVELINS_INSTALL_TEST_BUILD}" STREQUAL "not-for-release")
      message(FATAL_ERROR "This build carries test-only options (ASHVELINS_AUTOMATION or "
                          "ASHVELINS_UPDATE_TEST_TRUST) and is never installed; configure "
                          "without them")
    endif()
  ]])
endif()
set(ashvelins_bundle lib/ashvelins)
install(TARGETS ashvelins-desktop RUNTIME DESTINATION ${ashvelins_bundle}/bin)
# The host is defined in a folder configured after this one: installed by its file.
install(PROGRAMS $<TARGET_FILE:ashvelins-native-host> DESTINATION ${ashvelins_bundle}/bin)
foreach(size IN ITEMS 32 128 256)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME com.ashvelins.desktop.png)
endforeach()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME com.ashvelins.desktop.svg)
# The launcher and the desktop entry name the prefix chosen at install time.
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(MAKE_DIRECTORY "${root}/bin" "${root}/share/applications")
  file(CREATE_LINK ../lib/ashvelins/bin/ashvelins-desktop "${root}/bin/ashvelins-desktop"
       SYMBOLIC)
  message(STATUS "Installing: ${root}/bin/ashvelins-desktop (link)")
  file(WRITE "${root}/share/applications/com.ashvelins.desktop.desktop"
"[Desktop Entry]
Type=Application
Name=Ashvelins
Comment=Ashvelins desktop app
Exec=\"${CMAKE_INSTALL_PREFIX}/bin/ashvelins-desktop\"
Icon=com.ashvelins.desktop
Terminal=false
Categories=Utility;
StartupNotify=true
StartupWMClass=ashvelins-desktop
")
  message(STATUS "Installing: ${root}/share/applications/com.ashvelins.desktop.desktop")
]])
