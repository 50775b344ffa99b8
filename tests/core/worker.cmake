# Tests of the user directory, the message table protocol and the messaging thread.
velurin_add_test(tst_usuarios SOURCES tst_usuarios.cpp DATABASE)
velurin_add_test(tst_protocolo SOURCES tst_protocolo.cpp DATABASE TIMEOUT 600)
add_dependencies(tst_protocolo velurin-peer)
velurin_add_test(tst_falha_servidor SOURCES tst_falha_servidor.cpp DATABASE TIMEOUT 300)
target_compile_definitions(tst_falha_servidor PRIVATE VELURIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(tst_falha_servidor velurin-peer)
# The workstation without windows through its binary.
velurin_add_test(tst_estacao SOURCES tst_estacao.cpp DATABASE TIMEOUT 300)
add_dependencies(tst_estacao velurin-peer)
# Six workstations, old and new, for five minutes.
velurin_add_test(tst_escritorio SOURCES tst_escritorio.cpp DATABASE TIMEOUT 600)
add_dependencies(tst_escritorio velurin-peer)
# Longer than QtTest's five minutes for one test function.
set_property(TEST tst_escritorio APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=540000")
# Files kept on disk: whole-file writes and the outgoing queue's journal.
velurin_add_test(tst_fila SOURCES tst_fila.cpp TIMEOUT 60)
# The presence rule alone, on a clock of its own.
velurin_add_test(tst_presenca SOURCES tst_presenca.cpp TIMEOUT 60)
