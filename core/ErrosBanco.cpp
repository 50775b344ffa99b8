/*
 * Sorts a Firebird client error into a few kinds by the status codes it carries, and turns each
 * kind into Portuguese advice that names the server and database, with the server's own message
 * appended. The checks in ClassificarErroBanco run in a fixed order, and the first match wins: a
 * shutdown can also carry break or network codes, and a break can also carry a network code.
 * DescreverErroBanco writes its text from that kind. VerificarConexao builds a connection from the
 * configuration in effect, tries it once, and reports the outcome as lines of text.
 */
#include "ErrosBanco.h"

#include "Conexao.h"
#include "Locais.h"

#include <QStringList>

#include <ibase.h>

#include <initializer_list>

namespace velurin {
namespace {

// True as soon as the error carries any one of the codes; an empty list gives false.
bool temAlgum(const db::Error &erro, std::initializer_list<long> codigos)
{
    for (const long codigo : codigos)
        if (erro.has(codigo))
            return true;
    return false;
}

} // namespace

TipoErroBanco ClassificarErroBanco(const db::Error &erro)
{
    // A database shut down drops its connections too: that comes first.
    if (temAlgum(erro, {isc_shutdown, isc_shutinprog}))
        return TipoErroBanco::BaseDesligada;
    // A connection that breaks off also reports a network error, as does a
    // server that cannot be reached: the break is told by its own codes.
    if (temAlgum(erro, {isc_net_read_err, isc_net_write_err, isc_att_shutdown, isc_lost_db_connection,
                        isc_conn_lost, isc_bad_db_handle}))
        return TipoErroBanco::ConexaoPerdida;
    // Reached only when no break code matched, so a plain network error here means the server was
    // never reached.
    if (temAlgum(erro, {isc_network_error, isc_net_connect_err, isc_net_lookup_err, isc_net_connect_listen_err}))
        return TipoErroBanco::ServidorInacessivel;
    // The server names the operation: only a failed open means the file is
    // not there (or not the server's to open).
    if (erro.has(isc_io_open_err) || (erro.has(isc_io_error) && erro.message().contains(u"\"open\"")))
        return TipoErroBanco::BaseNaoEncontrada;
    // Checked after the file-open case, so an error that carries both an open failure and a login
    // code counts as BaseNaoEncontrada.
    if (temAlgum(erro, {isc_login, isc_login_error, isc_connect_reject, isc_no_priv}))
        return TipoErroBanco::AcessoRecusado;
    return TipoErroBanco::Outro;
}

QString DescreverErroBanco(const db::Error &erro, const QString &servidor, const QString &banco)
{
    QString texto;
    // Each case below fills texto with %1 for the server and %2 for the database. Outro returns at
    // once, with no advice and no "Detalhe:" prefix.
    switch (ClassificarErroBanco(erro)) {
    case TipoErroBanco::Outro:
        return erro.message();
    case TipoErroBanco::ServidorInacessivel:
        // A failed name lookup gets advice about the host name or IP address. Every other
        // unreachable code means the name resolved but nothing answered.
        if (erro.has(isc_net_lookup_err))
            texto = QStringLiteral("O servidor %1 não foi encontrado na rede (base de dados %2). Verifique o nome "
                                   "do servidor em HostName, no Global.ini, ou use o endereço IP dele.");
        else
            texto = QStringLiteral("O servidor %1 não responde (base de dados %2). Verifique se ele está ligado e "
                                   "acessível pela rede, e se o Firebird está em execução nele.");
        break;
    case TipoErroBanco::BaseNaoEncontrada:
        texto = QStringLiteral("A base de dados %2 não foi encontrada no servidor %1, ou ele não tem permissão "
                               "para abri-la. Verifique o caminho em Database, no Global.ini: é o caminho do "
                               "arquivo no próprio servidor.");
        break;
    case TipoErroBanco::AcessoRecusado:
        texto = QStringLiteral("O servidor %1 recusou o acesso à base de dados %2. Verifique o usuário e a senha "
                               "do banco de dados (Username e Password, no Global.ini ou no Defaults.ini) e se "
                               "esse usuário tem permissão nessa base.");
        break;
    case TipoErroBanco::ConexaoPerdida:
        texto = QStringLiteral("A conexão com o servidor %1 (base de dados %2) caiu. Verifique a rede e se o "
                               "servidor continua ligado, e tente de novo.");
        break;
    case TipoErroBanco::BaseDesligada:
        // isc_shutinprog means the shutdown is still under way; any other shutdown code means it
        // is already done.
        texto = erro.has(isc_shutinprog)
                    ? QStringLiteral("A base de dados %2 está sendo desligada no servidor %1. Espere o "
                                     "administrador do servidor religá-la e tente de novo.")
                    : QStringLiteral("A base de dados %2 está desligada no servidor %1. Espere o administrador "
                                     "do servidor religá-la e tente de novo.");
        break;
    }
    // For example, servidor "srv" and banco "/dados/x.fdb" in the BaseNaoEncontrada case give "A
    // base de dados /dados/x.fdb não foi encontrada no servidor srv, …" followed by " Detalhe: "
    // and the server's message.
    return texto.arg(servidor, banco) + QStringLiteral(" Detalhe: ") + erro.message();
}

QString VerificarConexao()
{
    TMyConexao conexao;
    // These are label prefixes; each status line appends its value and a parenthesised verdict.
    const QString servidor = QStringLiteral("Servidor: ") + conexao.HostName();
    const QString banco = QStringLiteral("Base de dados: ");
    // With no Database configured, no connection is attempted; TextoSemBaseDados explains which
    // files were read.
    if (conexao.Database().isEmpty())
        return QStringList{servidor + QStringLiteral(" (não verificado)"),
                           banco + QStringLiteral("(nenhuma)"), TextoSemBaseDados()}
            .join(u'\n');
    // Only db::Error is caught here; any other exception leaves this function.
    try {
        // The connection itself: its failure carries the client's codes.
        conexao.Banco()->connect();
    } catch (const db::Error &erro) {
        const TipoErroBanco tipo = ClassificarErroBanco(erro);
        // Any other kind means the server answered but refused, lacked the file, or was shut down.
        // An unreachable server or a lost link leaves the database's state unknown, so it is
        // marked "não verificada".
        const bool responde = tipo != TipoErroBanco::ServidorInacessivel && tipo != TipoErroBanco::ConexaoPerdida;
        return QStringList{servidor + (responde ? QStringLiteral(" (responde)") : QStringLiteral(" (não responde)")),
                           banco + conexao.Database()
                               + (responde ? QStringLiteral(" (não abre)") : QStringLiteral(" (não verificada)")),
                           DescreverErroBanco(erro, conexao.HostName(), conexao.Database())}
            .join(u'\n');
    }
    // Reached only when connect returned without throwing.
    return servidor + QStringLiteral(" (responde)\n") + banco + conexao.Database() + QStringLiteral(" (aberta)");
}

} // namespace velurin
