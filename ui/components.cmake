# Velurin's own window components: the pictures, the desktop alerts, the
# remembered edit box, and the login and about dialogs.
list(APPEND VELURIN_UI_SOURCES
  Imagens.cpp Imagens.h
  DesktopAlert.cpp DesktopAlert.h
  SaveEdit.cpp SaveEdit.h
  ULogin.cpp ULogin.h
  USobre.cpp USobre.h
)
