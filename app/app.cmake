# The program: build/bin/velurin, beside its defaults file and sound cues.
add_executable(velurin main.cpp InstanciaUnica.cpp InstanciaUnica.h)
target_link_libraries(velurin PRIVATE velurin-ui)
add_dependencies(velurin velurin-cues)
