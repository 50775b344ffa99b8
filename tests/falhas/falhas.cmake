# Fault tests through the real binaries: velurin-peer workstations talk
# through the Firebird server while proxy_firebird.py drops the answers to
# commits, cuts or freezes connections, and the tests kill processes, pile up
# rows and hold row locks. Each counts messages lost and duplicated (see
# falhas.py and docs/RELIABILITY.md); figures and logs go to
# ${CMAKE_BINARY_DIR}/artifacts/falhas.
#
# The fixture falhas-sem-cifra adds to the server's databases.conf an entry
# for the test database alone that lets the proxied test clients turn wire
# encryption off (the proxy reads the protocol), and removes it at the end.
# Without the right to write that file the tests are skipped. They run on
# the open test database: a private one requires wire encryption of every
# client, and the proxy could not read what it cuts.
find_program(VELURIN_PYTHON3 python3 HINTS /usr/bin)
if(TARGET velurin-peer AND VELURIN_PYTHON3)
  set(_falhas ${CMAKE_CURRENT_LIST_DIR}/falhas.py)
  add_test(NAME falhas-preparar
    COMMAND ${VELURIN_PYTHON3} ${_falhas} --preparar --banco ${VELURIN_ABERTO_TEST_DATABASE})
  add_test(NAME falhas-desfazer
    COMMAND ${VELURIN_PYTHON3} ${_falhas} --desfazer --banco ${VELURIN_ABERTO_TEST_DATABASE})
  set_tests_properties(falhas-preparar PROPERTIES FIXTURES_SETUP falhas-sem-cifra)
  set_tests_properties(falhas-desfazer PROPERTIES FIXTURES_CLEANUP falhas-sem-cifra)
  set_tests_properties(falhas-preparar falhas-desfazer PROPERTIES
    LABELS "database;falhas" TIMEOUT 30 SKIP_RETURN_CODE 77)

  # scenario:timeout in seconds (the time a run against a faulty thread may
  # take: every wait in a scenario is bounded)
  foreach(item IN ITEMS
      commit_perdido_seguidos:180 commit_perdido_aleatorio:180 cortes:240
      congelamento:180 congelamento_saida:180 texto_recusado:180
      kill_remetente:180 kill_destinatario:120 backlog:300 varredura_travada:150
      arquivo_cortado:240)
    string(REPLACE ":" ";" par ${item})
    list(GET par 0 cenario)
    list(GET par 1 prazo)
    add_test(NAME falhas_${cenario}
      COMMAND ${VELURIN_PYTHON3} ${_falhas} --cenario ${cenario}
              --peer $<TARGET_FILE:velurin-peer> --bin ${VELURIN_BIN_DIR}
              --banco ${VELURIN_ABERTO_TEST_DATABASE}
              --artefatos ${CMAKE_BINARY_DIR}/artifacts/falhas
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(falhas_${cenario} PROPERTIES
      RESOURCE_LOCK firebird LABELS "database;falhas" TIMEOUT ${prazo} SKIP_RETURN_CODE 77
      FIXTURES_REQUIRED "falhas-sem-cifra;servidor-firebird-core")
  endforeach()
endif()
