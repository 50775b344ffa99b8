# Tests of the user directory, the message table protocol and the messaging thread.
velurin_add_test(tst_usuarios SOURCES tst_usuarios.cpp DATABASE)
velurin_add_test(tst_protocolo SOURCES tst_protocolo.cpp DATABASE TIMEOUT 600)
add_dependencies(tst_protocolo velurin-peer)
