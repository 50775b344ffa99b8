# The windows: main window, conversation window, the side-bar menu and the
# window helpers, the style (focus always visible) and Qt's own texts in
# Portuguese.
list(APPEND VELURIN_UI_SOURCES
  LocalizarJanela.cpp LocalizarJanela.h
  MenuBarraLateral.cpp MenuBarraLateral.h
  RoteadorConversas.cpp RoteadorConversas.h
  Estilo.cpp Estilo.h
  Traducoes.cpp Traducoes.h
  UUsuario.cpp UUsuario.h
  UVelurin.cpp UVelurin.h
  EnvioVarios.cpp EnvioVarios.h
  PainelArquivos.cpp PainelArquivos.h
  Ociosidade.cpp Ociosidade.h
)
# Finding what was said: the conversation window's find bar and the search
# of every history.
list(APPEND VELURIN_UI_SOURCES
  BarraProcura.cpp BarraProcura.h
  ProcurarConversas.cpp ProcurarConversas.h
)
