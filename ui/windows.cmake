# The windows: main window, conversation window, the side-bar menu and the
# window helpers.
list(APPEND VELURIN_UI_SOURCES
  LocalizarJanela.cpp LocalizarJanela.h
  MenuBarraLateral.cpp MenuBarraLateral.h
  UUsuario.cpp UUsuario.h
  UVelurin.cpp UVelurin.h
)
