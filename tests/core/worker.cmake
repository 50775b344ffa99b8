# Tests of the user directory, the message table protocol and the messaging thread.
velurin_add_test(tst_usuarios SOURCES tst_usuarios.cpp DATABASE ABERTO)
# What older workstations speak: on the open test database.
velurin_add_test(tst_protocolo SOURCES tst_protocolo.cpp DATABASE ABERTO TIMEOUT 600)
add_dependencies(tst_protocolo velurin-peer)
velurin_add_test(tst_falha_servidor SOURCES tst_falha_servidor.cpp DATABASE TIMEOUT 300)
target_compile_definitions(tst_falha_servidor PRIVATE VELURIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(tst_falha_servidor velurin-peer)
# The workstation without windows through its binary.
velurin_add_test(tst_estacao SOURCES tst_estacao.cpp DATABASE TIMEOUT 300)
add_dependencies(tst_estacao velurin-peer)
# A database made long ago (ONLINE of two characters) can only be open.
add_test(NAME tst_estacao_coluna_estreita COMMAND tst_estacao saidaEmColunaEstreita
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testbin/tst_estacao)
get_test_property(tst_estacao ENVIRONMENT _ambiente)
list(TRANSFORM _ambiente REPLACE "^VELURIN_TEST_DATABASE=.*" "VELURIN_TEST_DATABASE=${VELURIN_ABERTO_TEST_DATABASE}")
set_tests_properties(tst_estacao_coluna_estreita PROPERTIES ENVIRONMENT "${_ambiente}" TIMEOUT 120
                     RESOURCE_LOCK firebird LABELS database)
# Six workstations, old and new, for five minutes.
velurin_add_test(tst_escritorio SOURCES tst_escritorio.cpp DATABASE ABERTO TIMEOUT 600)
add_dependencies(tst_escritorio velurin-peer)
# Longer than QtTest's five minutes for one test function.
set_property(TEST tst_escritorio APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=540000")
# Files kept on disk: whole-file writes and the outgoing queue's journal.
velurin_add_test(tst_fila SOURCES tst_fila.cpp TIMEOUT 60)
# The presence rule alone, on a clock of its own.
velurin_add_test(tst_presenca SOURCES tst_presenca.cpp TIMEOUT 60)
# Several addressees, delivered marks, away and busy through velurin-peer;
# on the open database also beside an older program's plain SQL, and on one
# whose tables lack the newer columns.
velurin_add_test(tst_varios SOURCES tst_varios.cpp DATABASE TIMEOUT 300)
add_dependencies(tst_varios velurin-peer)
add_test(NAME tst_varios_banco_antigo COMMAND tst_varios umTextoACinco bancoNaoAtualizado
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testbin/tst_varios)
get_test_property(tst_varios ENVIRONMENT _ambiente)
list(TRANSFORM _ambiente REPLACE "^VELURIN_TEST_DATABASE=.*" "VELURIN_TEST_DATABASE=${VELURIN_ABERTO_TEST_DATABASE}")
set_tests_properties(tst_varios_banco_antigo PROPERTIES ENVIRONMENT "${_ambiente}" TIMEOUT 200
                     RESOURCE_LOCK firebird LABELS database)
# Files through the database between velurin-peer workstations; on the
# open database also the notice an older program reads.
velurin_add_test(tst_arquivos SOURCES tst_arquivos.cpp DATABASE TIMEOUT 600)
add_dependencies(tst_arquivos velurin-peer)
add_test(NAME tst_arquivos_aberto COMMAND tst_arquivos umArquivo avisoParaProgramaAntigo bancoSemArquivos
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/testbin/tst_arquivos)
get_test_property(tst_arquivos ENVIRONMENT _ambiente)
list(TRANSFORM _ambiente REPLACE "^VELURIN_TEST_DATABASE=.*" "VELURIN_TEST_DATABASE=${VELURIN_ABERTO_TEST_DATABASE}")
set_tests_properties(tst_arquivos_aberto PROPERTIES ENVIRONMENT "${_ambiente}" TIMEOUT 300
                     RESOURCE_LOCK firebird LABELS database)
