# A private database (scripts/setup-firebird.sh --privado): every user an
# account of the server, which decides who reads and writes what.
#   seguranca-preparar  the fixture: makes VELURIN_PRIVADO_TEST_DATABASE anew
#                       (with its own user list and helper database, and its
#                       entry in the server's databases.conf)
#   seguranca_ataque    an attacker with a raw client (isql-fb), with its own
#                       account and with the sign-up account, every role and
#                       none (ataque.py)
#   seguranca_estacoes  two velurin-peer workstations register and talk
#   seguranca_conversao an open database becomes private and keeps every
#                       message and user (a database of its own beside the
#                       private one: <name>-conversao.fdb)
#   seguranca_admin_arquivos  velurin-admin's files, purge, limit and days
#                       (admin_arquivos.py); limit also on the open test
#                       database, whose settings it puts back
#   tst_privado         the program's side: mode, sign-up, login, own
#                       password, sessions, the older workstation's refusal
# They share that database and run one at a time, and not beside the other
# database tests (resources velurin-privado and firebird): the attacker
# alone starts some hundreds of isql-fb. Without root (the set-up and the
# SYSDBA password need it) they are skipped.
set(VELURIN_PRIVADO_TEST_DATABASE "/var/lib/firebird/3.0/data/velurin-privado-test.fdb" CACHE STRING
    "Private database file that the security tests make anew (on the local server)")
find_program(VELURIN_PYTHON3 python3 HINTS /usr/bin)

add_test(NAME seguranca-preparar
  COMMAND bash -c "[ \"$(id -u)\" = 0 ] || { echo 'not root: skipped'; exit 77; }; \"$0\" --no-install --privado --fresh --database \"$1\""
          ${CMAKE_SOURCE_DIR}/scripts/setup-firebird.sh ${VELURIN_PRIVADO_TEST_DATABASE})
set_tests_properties(seguranca-preparar PROPERTIES
  FIXTURES_SETUP banco-privado FIXTURES_REQUIRED servidor-firebird-core
  RESOURCE_LOCK "firebird;velurin-privado" LABELS "database;seguranca" TIMEOUT 120 SKIP_RETURN_CODE 77)

if(VELURIN_PYTHON3)
  add_test(NAME seguranca_ataque
    COMMAND ${VELURIN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/ataque.py
            --banco ${VELURIN_PRIVADO_TEST_DATABASE} --scripts ${CMAKE_SOURCE_DIR}/scripts)
  set_tests_properties(seguranca_ataque PROPERTIES
    FIXTURES_REQUIRED banco-privado RESOURCE_LOCK "firebird;velurin-privado"
    LABELS "database;seguranca" TIMEOUT 600 SKIP_RETURN_CODE 77)
  add_test(NAME seguranca_admin_arquivos
    COMMAND ${VELURIN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/admin_arquivos.py
            --banco ${VELURIN_PRIVADO_TEST_DATABASE} --aberto ${VELURIN_ABERTO_TEST_DATABASE}
            --scripts ${CMAKE_SOURCE_DIR}/scripts)
  set_tests_properties(seguranca_admin_arquivos PROPERTIES
    FIXTURES_REQUIRED banco-privado RESOURCE_LOCK "firebird;velurin-privado"
    LABELS "database;seguranca" TIMEOUT 180 SKIP_RETURN_CODE 77)
  if(TARGET velurin-peer)
    add_test(NAME seguranca_conversao
      COMMAND ${VELURIN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/conversao.py
              --banco ${VELURIN_PRIVADO_TEST_DATABASE} --scripts ${CMAKE_SOURCE_DIR}/scripts
              --peer $<TARGET_FILE:velurin-peer> --bin ${VELURIN_BIN_DIR})
    set_tests_properties(seguranca_conversao PROPERTIES
      FIXTURES_REQUIRED servidor-firebird-core RESOURCE_LOCK "firebird;velurin-privado"
      LABELS "database;seguranca" TIMEOUT 300 SKIP_RETURN_CODE 77)
    add_test(NAME seguranca_estacoes
      COMMAND ${VELURIN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/estacoes.py
              --peer $<TARGET_FILE:velurin-peer> --bin ${VELURIN_BIN_DIR}
              --banco ${VELURIN_PRIVADO_TEST_DATABASE})
    set_tests_properties(seguranca_estacoes PROPERTIES
      FIXTURES_REQUIRED banco-privado RESOURCE_LOCK "firebird;velurin-privado"
      LABELS "database;seguranca" TIMEOUT 180 SKIP_RETURN_CODE 77)
  endif()
endif()

velurin_add_test(tst_privado SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_privado.cpp TIMEOUT 300)
set_property(TEST tst_privado APPEND PROPERTY ENVIRONMENT "VELURIN_PRIVADO_TEST_DATABASE=${VELURIN_PRIVADO_TEST_DATABASE}"
             "VELURIN_ABERTO_TEST_DATABASE=${VELURIN_ABERTO_TEST_DATABASE}")
set_tests_properties(tst_privado PROPERTIES
  FIXTURES_REQUIRED "banco-privado;servidor-firebird-core" RESOURCE_LOCK "firebird;velurin-privado" LABELS "database;seguranca")
