# The set-up scripts (scripts/). servidor_firebird.py checks that
# firebird-server.sh stops and kills the server it manages and no other
# process: each scenario runs Firebird servers of its own on free ports,
# beside decoys that "pkill -x firebird" would end and another Firebird
# server. The machine's shared server only looks on (it must come through
# untouched), so the tests hold its lock. Skipped (exit 77) without root.
find_program(VELURIN_PYTHON3 python3 HINTS /usr/bin)
if(VELURIN_PYTHON3)
  # scenario:timeout in seconds (a server that ignores SIGTERM costs 10 s
  # to stop, one under a guardian 20 s)
  foreach(item IN ITEMS nenhum:60 arquivo_pid:120 porta:120 teimoso:60 guardiao:180 systemd:60)
    string(REPLACE ":" ";" par ${item})
    list(GET par 0 cenario)
    list(GET par 1 prazo)
    add_test(NAME scripts_servidor_${cenario}
      COMMAND ${VELURIN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/servidor_firebird.py ${cenario}
              --script ${CMAKE_SOURCE_DIR}/scripts/firebird-server.sh)
    set_tests_properties(scripts_servidor_${cenario} PROPERTIES
      RESOURCE_LOCK firebird LABELS "database;scripts" TIMEOUT ${prazo} SKIP_RETURN_CODE 77)
  endforeach()
endif()
