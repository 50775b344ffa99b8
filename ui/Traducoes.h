#pragma once
// Qt's own texts (context menus, standard dialogs and buttons) in Brazilian
// Portuguese, like the rest of Velurin.
class QCoreApplication;

namespace velurin {

// Installs Qt's pt_BR translations (qtbase_pt_BR.qm from the system's Qt
// translations folder) into the application. False when they are not
// installed; the texts then stay in English.
bool CarregarTraducoesQt(QCoreApplication &app);

} // namespace velurin
