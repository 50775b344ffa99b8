# Tests of the windows and of the program entry.
velurin_add_test(tst_conversa SOURCES tst_conversa.cpp tst_apoio.cpp tst_apoio.h LIBS velurin-ui)
# The find bar of a conversation and the search of every history.
velurin_add_test(tst_procura SOURCES tst_procura.cpp LIBS velurin-ui TIMEOUT 120)

# With the real database and a second workstation (velurin-peer).
velurin_add_test(tst_velurin SOURCES tst_velurin.cpp tst_apoio.cpp tst_apoio.h LIBS velurin-ui DATABASE TIMEOUT 400)
add_dependencies(tst_velurin velurin-peer)

# The real program on private X displays (the test starts Xvfb itself).
velurin_add_test(tst_instancia SOURCES tst_instancia.cpp tst_apoio.cpp tst_apoio.h LIBS velurin-ui TIMEOUT 300)
add_dependencies(tst_instancia velurin)

# On an X display of its own with a notification area (trayer): real clicks
# on the icon and its menu, and the screenshots of the program.
velurin_add_test(tst_telas SOURCES tst_telas.cpp tst_apoio.cpp tst_apoio.h LIBS velurin-ui DATABASE DISPLAY TIMEOUT 300)
add_dependencies(tst_telas velurin-peer)

# 5,000 pending rows from three senders: all delivered, a reply gets out in
# the middle, and the window thread keeps answering (measured).
velurin_add_test(tst_carga SOURCES tst_carga.cpp tst_apoio.cpp tst_apoio.h LIBS velurin-ui DATABASE TIMEOUT 900)
add_dependencies(tst_carga velurin-peer)

# Files in the conversations: the list of offers and transfers alone, then
# with the real database and two more workstations (velurin-peer).
velurin_add_test(tst_painelarquivos SOURCES tst_painelarquivos.cpp LIBS velurin-ui)
velurin_add_test(tst_conversaarquivos SOURCES tst_conversaarquivos.cpp tst_apoio.cpp tst_apoio.h LIBS velurin-ui
                 DATABASE TIMEOUT 400)
add_dependencies(tst_conversaarquivos velurin-peer)
