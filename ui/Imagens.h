#pragma once
// Every picture of Velurin, drawn by the program itself (no image files):
// button pictures, the user-list pictures, the padlocks and the icon.
#include <QIcon>
#include <QPixmap>

namespace velurin::imagens {

QIcon IconeAplicacao();             // window and notification-area icon

// The notification-area icon of each state of the program.
enum class EstadoBandeja {
    Desconectado,   // nobody logged in: the balloon in grey
    Conectado,      // logged in: the application icon
    Inacessivel,    // logged in, server unreachable: a red badge with a cross
    NaoLidas,       // something arrived that the user has not seen: an orange badge
};
QIcon IconeBandeja(EstadoBandeja estado);

QPixmap CadeadoFechado(int tamanho = 32);   // logged out: connect
QPixmap CadeadoAberto(int tamanho = 32);    // logged in: disconnect

// The user list, 24 x 24 by default.
QPixmap Usuarios(int tamanho = 24);          // two persons
QPixmap Usuario(int tamanho = 24);           // one person: presence not known yet
QPixmap UsuarioOnline(int tamanho = 24);     // a person with a blue check mark
QPixmap UsuarioOffline(int tamanho = 24);    // a person with a red cross

QPixmap Cadastrar(int tamanho = 32);        // two persons with a green plus
QPixmap Fechar(int tamanho = 32);           // a red cross
QPixmap Cancelar(int tamanho = 32);
QPixmap Continuar(int tamanho = 32);
QPixmap Ok(int tamanho = 32);
QPixmap ChamarAtencao(int tamanho = 24);    // the attention call (a bell)

} // namespace velurin::imagens
