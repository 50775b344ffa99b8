# The Debian package (packaging/packaging.cmake), made from this build and
# checked three ways: its contents and lintian; installed with apt into a
# fresh minimal Debian 12 root (a dependency left out fails there); installed
# on this machine, used through its window against the test database, and
# purged. Skipped (exit 77) where dpkg is absent. See tests/pacote/pacote.py.
find_program(VELURIN_PYTHON3 python3 HINTS /usr/bin)
if(TARGET velurin AND VELURIN_PYTHON3)
  set(_pacote_py ${CMAKE_CURRENT_LIST_DIR}/pacote.py)
  set(_pacote_dir ${CMAKE_BINARY_DIR}/pacote)
  add_test(NAME pacote_construir
    COMMAND ${VELURIN_PYTHON3} ${_pacote_py} construir --build ${CMAKE_BINARY_DIR} --saida ${_pacote_dir}
            --cpack ${CMAKE_CPACK_COMMAND})
  set_tests_properties(pacote_construir PROPERTIES
    FIXTURES_SETUP pacote-deb SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS pacote)
  # Unpacking some 200 packages loads the machine: it runs alone.
  add_test(NAME pacote_debian_minimo
    COMMAND ${VELURIN_PYTHON3} ${_pacote_py} debian-minimo --saida ${_pacote_dir})
  set_tests_properties(pacote_debian_minimo PROPERTIES
    FIXTURES_REQUIRED pacote-deb SKIP_RETURN_CODE 77 TIMEOUT 1200 RUN_SERIAL ON LABELS pacote)
  add_test(NAME pacote_instalado
    COMMAND ${VELURIN_PYTHON3} ${_pacote_py} instalado --saida ${_pacote_dir}
            --banco ${VELURIN_TEST_DATABASE} --artefatos ${CMAKE_BINARY_DIR}/artifacts/pacote)
  set_tests_properties(pacote_instalado PROPERTIES
    FIXTURES_REQUIRED "pacote-deb;servidor-firebird-core" SKIP_RETURN_CODE 77 TIMEOUT 600
    RESOURCE_LOCK "firebird;dpkg" LABELS "pacote;database")
endif()
