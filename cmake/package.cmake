# What `cmake --install` puts where, and the Debian package made from it
# (`cpack -G DEB` in a release build; scripts/package.sh does both).
#
# The version is the project's; the release date beside it in CMakeLists.txt.
# Both go into the AppStream metadata, the package changelog and the package.

# One id names the desktop entry and the AppStream metadata, so that software
# centres tie the two together.
set(GRAYPEEL_APP_ID io.github.graypeel.graypeel)
set(GRAYPEEL_MAINTAINER "The graypeel developers <graypeel@example.org>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")
# AppStream wants a web address for a screenshot; the metadata names none
# until docs/screenshot.png is published somewhere.
set(GRAYPEEL_SCREENSHOT_URL ""
    CACHE STRING "Web address of docs/screenshot.png for the AppStream metadata")

include(GNUInstallDirs)
# Not the umask's: packages want 0755 folders.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(pkg_data ${PROJECT_SOURCE_DIR}/data)
set(pkg_made ${PROJECT_BINARY_DIR}/data)

# The AppStream metadata, with this version in its releases.
if(GRAYPEEL_SCREENSHOT_URL)
  set(GRAYPEEL_METAINFO_SCREENSHOTS "
  <screenshots>
    <screenshot type=\"default\">
      <caption>The main window after opening a picture</caption>
      <image>${GRAYPEEL_SCREENSHOT_URL}</image>
    </screenshot>
  </screenshots>")
else()
  set(GRAYPEEL_METAINFO_SCREENSHOTS "")
endif()
configure_file(${pkg_data}/${GRAYPEEL_APP_ID}.metainfo.xml.in
               ${pkg_made}/${GRAYPEEL_APP_ID}.metainfo.xml @ONLY)

# The package changelog, dated as Debian wants (RFC 2822).
execute_process(COMMAND env LC_ALL=C date -u -R -d "${GRAYPEEL_RELEASE_DATE}"
                OUTPUT_VARIABLE GRAYPEEL_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${pkg_data}/changelog.in ${pkg_made}/changelog @ONLY)

# The copyright file in Debian's machine-readable form, the licence text taken
# from LICENSE (indented; an empty line becomes " .").
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE pkg_licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _ "${pkg_licence}")
set(pkg_holders "${CMAKE_MATCH_1}")
if(NOT pkg_holders)
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) <year> <holders>\"")
endif()
string(REGEX REPLACE "\n+$" "" pkg_licence "${pkg_licence}")
string(REGEX REPLACE "\n\n" "\n.\n" pkg_licence "${pkg_licence}")
string(REGEX REPLACE "\n" "\n " pkg_licence "${pkg_licence}")
file(CONFIGURE OUTPUT ${pkg_made}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${pkg_holders}
License: Expat
 ${pkg_licence}
")

# Man page and changelog compressed as Debian wants them: best, with neither
# file name nor time stamp, so that every build gives the same bytes.
foreach(pkg_page graypeel.1 changelog)
  if(pkg_page STREQUAL changelog)
    set(pkg_source ${pkg_made}/changelog)
  else()
    set(pkg_source ${pkg_data}/${pkg_page})
  endif()
  add_custom_command(OUTPUT ${pkg_made}/${pkg_page}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${pkg_source} ${pkg_made}/gz/${pkg_page}
    COMMAND gzip -9nf ${pkg_made}/gz/${pkg_page}
    COMMAND ${CMAKE_COMMAND} -E rename ${pkg_made}/gz/${pkg_page}.gz ${pkg_made}/${pkg_page}.gz
    DEPENDS ${pkg_source} VERBATIM)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${pkg_made}/graypeel.1.gz ${pkg_made}/changelog.gz)

install(TARGETS graypeel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${pkg_data}/${GRAYPEEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${pkg_data}/graypeel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${pkg_made}/${GRAYPEEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${pkg_made}/graypeel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg_made}/copyright ${pkg_made}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. Its dependencies are what the binary links against
# (dpkg-shlibdeps), never a hand-kept list.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The graypeel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show a picture beside its gray version")
set(CPACK_PACKAGE_DESCRIPTION
"graypeel is a small desktop picture tool. Open a picture (PNG, JPEG, TIFF,
WebP, GIF, HEIF/AVIF, JPEG XL, PNM or BMP) from its menu (Picture > Open
picture, Ctrl+O; the file dialog shows a preview of the selected picture),
from the file manager, as graypeel FILE, or by dropping it on the window. The
window shows the picture beside its gray version, computed pixel by pixel
from the picture's red, green and blue levels.

Press a mouse button on the gray picture and drag out of it to tear a copy
off into a small preview window that stays on top. Ctrl+C copies a gray
picture to the clipboard, Ctrl+S saves it as an 8-bit gray PNG or BMP file.

It reads BMP files of every common kind (1 to 32 bits per pixel, palettes,
RLE compression, bit fields, OS/2 and Windows headers) and refuses a broken
file with a clear message.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GRAYPEEL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
