# Installing Velurin the way Linux programs are installed.
#
#   cmake --install build [--prefix /usr/local]     system-wide (or DESTDIR=...)
#   cmake --build build --target package            build/velurin_VERSION_ARCH.deb
#
# A build for the package alone is configured with -DBUILD_TESTING=OFF: it
# compiles no test and no benchmark.
#
# Layout under the prefix: the programs in bin/, Defaults.ini and the sound
# cues in share/velurin/ (where an installed program looks for them: ../share/velurin
# from its own folder, core/Locais.h), the launcher, the icon in the hicolor
# theme, the AppStream data, the manual pages and the package's documents.
# The paths are fixed on purpose: the program finds its share folder relative
# to bin/.
#
# The Debian package is made by CPack from this same build (so it holds the
# binaries the tests ran, and needs no second compilation); dpkg-shlibdeps
# finds the shared libraries, and what Qt loads at run time is listed by hand
# below.

set(_pacote ${CMAKE_CURRENT_LIST_DIR})
set(_gerado ${CMAKE_BINARY_DIR}/packaging)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# --- programs, defaults and sound cues --------------------------------------
install(TARGETS velurin-peer RUNTIME DESTINATION bin)
if(TARGET velurin)
  install(TARGETS velurin RUNTIME DESTINATION bin)
endif()
set(_sons Error.wav OK.wav Aviso.wav Type.wav Whistle.wav ErrorCupom.wav)
list(TRANSFORM _sons PREPEND ${VELURIN_BIN_DIR}/)
install(FILES ${VELURIN_BIN_DIR}/Defaults.ini ${_sons} DESTINATION share/velurin)

# --- documents: manual pages, changelog, copyright ---------------------------
# Debian wants them compressed, without a time stamp in the gzip header.
set(_instalaveis)
function(_velurin_gzip entrada saida)
  add_custom_command(OUTPUT ${saida}
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${entrada} ${saida}
    DEPENDS ${entrada} VERBATIM)
endfunction()

file(MAKE_DIRECTORY ${_gerado})
_velurin_gzip(${_pacote}/changelog ${_gerado}/changelog.gz)
list(APPEND _instalaveis ${_gerado}/changelog.gz)
install(FILES ${_gerado}/changelog.gz ${_pacote}/copyright DESTINATION share/doc/velurin)

# velurin-peer's page is made from its own --help, so it never lags behind
# its options; the sections around them come from velurin-peer.h2m.
find_program(VELURIN_HELP2MAN help2man)
if(VELURIN_HELP2MAN)
  add_custom_command(OUTPUT ${_gerado}/velurin-peer.1
    COMMAND ${VELURIN_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
            --name "Velurin workstation without windows" --include ${_pacote}/velurin-peer.h2m
            --output ${_gerado}/velurin-peer.1 $<TARGET_FILE:velurin-peer>
    DEPENDS velurin-peer ${_pacote}/velurin-peer.h2m VERBATIM)
  _velurin_gzip(${_gerado}/velurin-peer.1 ${_gerado}/velurin-peer.1.gz)
  list(APPEND _instalaveis ${_gerado}/velurin-peer.1.gz)
  install(FILES ${_gerado}/velurin-peer.1.gz DESTINATION share/man/man1)
else()
  message(WARNING "help2man not found: no manual page for velurin-peer (scripts/install-packages.sh installs it)")
endif()

# --- the desktop: launcher, icon, AppStream data, the program's page ---------
if(TARGET velurin)
  _velurin_gzip(${_pacote}/velurin.1 ${_gerado}/velurin.1.gz)
  list(APPEND _instalaveis ${_gerado}/velurin.1.gz)
  install(FILES ${_gerado}/velurin.1.gz DESTINATION share/man/man1)

  # The icon in every hicolor size the program's own drawing offers.
  add_custom_command(OUTPUT ${_gerado}/icones.feito
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_gerado}/icons
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:velurin-icones> ${_gerado}/icons
    COMMAND ${CMAKE_COMMAND} -E touch ${_gerado}/icones.feito
    DEPENDS velurin-icones VERBATIM)
  list(APPEND _instalaveis ${_gerado}/icones.feito)
  install(DIRECTORY ${_gerado}/icons/ DESTINATION share/icons)

  install(FILES ${_pacote}/velurin.desktop DESTINATION share/applications)
  install(FILES ${_pacote}/velurin.metainfo.xml DESTINATION share/metainfo)
endif()

add_custom_target(velurin-instalaveis ALL DEPENDS ${_instalaveis})

# --- the Debian package -------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velurin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velurin maintainers <velurin@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "instant messenger for the users of one local network")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Velurin lets the people of one office talk to each other: every workstation
runs the same program and all of them meet in one shared Firebird database.
Users register a name and a password, log in, see who else is online and
exchange messages and attention calls, one conversation window per partner,
with a plain-text history of every conversation. The windows speak Brazilian
Portuguese.

The package also holds velurin-peer, a workstation without windows, for
trying Velurin alone and for tests.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Shared libraries: found by dpkg-shlibdeps. Among them libqt6gui6, which
# in Debian 12 carries the X11 platform plugin (libqxcb.so), and
# libqt6multimedia6, which carries Qt Multimedia's backends (its sound
# effects play through PulseAudio). Loaded at run time, so listed here: Qt's
# own pt_BR translations and a font family (the alerts use a monospaced one).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, fonts-dejavu-core | fonts-liberation2 | fonts-noto-core")
# qt6-qpa-plugins holds the other platform plugins (VNC) and touch input,
# which an X11 desktop does not need; libqt6gui6 recommends it as well. The
# sound cues need a sound server, which a desktop has.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins, pulseaudio | pipewire-pulse")
# The database server itself lives on one machine of the office.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "firebird3.0-server")
include(CPack)
