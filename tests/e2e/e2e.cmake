# End to end: one database server, two real Velurin programs, each from a
# program folder of its own and on an X display of its own (Xvfb with a
# notification area), driven through their windows with real mouse and
# keyboard input. Screenshots of every step: ${CMAKE_BINARY_DIR}/artifacts/e2e.
# The same script measures the idle program and the delivery latency when
# run by hand with --medir (see docs/e2e-duas-estacoes.md). It checks what
# the tables of an open database hold (the stored name and password hash),
# which older workstations read too: it runs on the open test database.
find_program(VELURIN_PYTHON3 python3 HINTS /usr/bin)
if(TARGET velurin AND VELURIN_PYTHON3)
  add_test(NAME e2e_duas_estacoes
    COMMAND ${VELURIN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/e2e_duas_estacoes.py
            --velurin $<TARGET_FILE:velurin>
            --bin ${VELURIN_BIN_DIR}
            --banco ${VELURIN_ABERTO_TEST_DATABASE}
            --artefatos ${CMAKE_BINARY_DIR}/artifacts/e2e
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(e2e_duas_estacoes PROPERTIES
    RESOURCE_LOCK firebird LABELS "database;e2e" TIMEOUT 600)
endif()

# The real program on a display of its own with a window manager (openbox),
# velurin-peer workstations beside it: one ctest test per scenario of
# e2e_programa.py (keyboard, focus, no notification area, signals, a full
# disk, registration refused, an accented name, several workstations, a cut
# connection, the windows' places under two window managers, a double-click
# on a name, the dialogs' owner, SIGKILL at random instants while messages
# flow: "morte", under IceWM; VELURIN_SEMENTE=<the seed it logged> repeats
# a run's instants). Artefacts: ${CMAKE_BINARY_DIR}/artifacts/programa/<scenario>.
if(TARGET velurin AND TARGET velurin-peer AND VELURIN_PYTHON3)
  foreach(cenario teclado foco sem_bandeja sinais disco cadastro acentos estacoes queda lugares lugares_icewm duplo_clique dialogos morte)
    add_test(NAME e2e_programa_${cenario}
      COMMAND ${VELURIN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/e2e_programa.py ${cenario}
              --velurin $<TARGET_FILE:velurin>
              --peer $<TARGET_FILE:velurin-peer>
              --bin ${VELURIN_BIN_DIR}
              --banco ${VELURIN_TEST_DATABASE}
              --artefatos ${CMAKE_BINARY_DIR}/artifacts/programa
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(e2e_programa_${cenario} PROPERTIES
      RESOURCE_LOCK firebird LABELS "database;e2e" TIMEOUT 300)
  endforeach()
endif()
