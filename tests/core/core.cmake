# Tests of the foundation: shared routines, configuration, the database
# layer, connection objects and the notification channel.

# The database tests need the local server; it is started, when it is not
# already listening, before the first of them runs.
add_test(NAME core-servidor-firebird
  COMMAND bash -c "(exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null || \"$0\" start"
          ${CMAKE_SOURCE_DIR}/scripts/firebird-server.sh)
set_tests_properties(core-servidor-firebird PROPERTIES FIXTURES_SETUP servidor-firebird-core TIMEOUT 60)

velurin_add_test(tst_uconst SOURCES tst_uconst.cpp TIMEOUT 60)
velurin_add_test(tst_configuracao SOURCES tst_configuracao.cpp DATABASE TIMEOUT 120)
set_tests_properties(tst_configuracao PROPERTIES FIXTURES_REQUIRED servidor-firebird-core)
velurin_add_test(tst_firebird SOURCES tst_firebird.cpp DATABASE ABERTO TIMEOUT 120)
set_tests_properties(tst_firebird PROPERTIES FIXTURES_REQUIRED servidor-firebird-core)
velurin_add_test(tst_conexao SOURCES tst_conexao.cpp DATABASE ABERTO TIMEOUT 180)
set_tests_properties(tst_conexao PROPERTIES FIXTURES_REQUIRED servidor-firebird-core)
velurin_add_test(tst_canal SOURCES tst_canal.cpp TIMEOUT 180)
velurin_add_test(tst_locais SOURCES tst_locais.cpp TIMEOUT 60)
# Folding and matching without case or accents, and the search of the histories.
velurin_add_test(tst_busca SOURCES tst_busca.cpp TIMEOUT 60)
velurin_add_test(tst_errosbanco SOURCES tst_errosbanco.cpp DATABASE TIMEOUT 120)
set_tests_properties(tst_errosbanco PROPERTIES FIXTURES_REQUIRED servidor-firebird-core)
