// velurin-peer: a Velurin workstation without windows. It logs a user in
// (registering it first when asked) and runs the same session as the
// program (Sessao.h); it prints what the session tells and sends what it is
// told.
//
// Output, one line per event (names and texts with control characters and
// backslashes escaped: \n, \r, \t, \\, \xNN):
//   PRONTO <usuario>               logged in (the name as stored), thread running
//   FILA <destino>                 a message was taken (kept on disk until sent)
//   MSG <origem> <texto>           a message arrived
//   ATENCAO <origem>               an attention call arrived
//   PENDENTE <origem>              unread messages from <origem> were found
//   STATUS <index> <usuario> <st>  one user's presence (OK / OFF)
//   CONEXAO OK|PERDIDA [EVENTOS]   the connection to the server, and whether
//                                  messages arrive by database events
//   SOM <arquivo>                  a sound cue (Aviso.wav: attention call)
//   AVISO <texto> / ERRO <texto>   the program's notices and errors
//   ENCERRAR                       an "OFF" row asks the program to end
//   ENTREGUE <destino> <k>         the k-th message sent to <destino> in this
//                                  run (from 1) was taken by its program
//   ESTADO <usuario> <estado>      another user's state changed
//                                  (DISPONIVEL / AUSENTE / OCUPADO)
//   ARQ-OFERECIDO <destinos> <nome>  a file sent is whole on the server and
//                                  offered (destinos joined by commas)
//   ARQ-SALVO <destino> <nome>     an addressee saved a file this user sent
//   ARQ-RECUSADO <destino> <nome>  ... or refused it
//   ARQ <origem> <nome> <bytes> <caminho>  a file offered to this user was
//                                  saved (--pasta) and its SHA-256 checked
//   FIM <n>                        ended; n messages still wait (on disk)
// Input, one command per line:
//   MSG <destino> <texto>          send a message (\n in texto: line break);
//                                  several addressees separated by commas,
//                                  no spaces (MSG ANA,BETO oi)
//   TODOS <texto>                  send a message to everyone registered
//   AVS <destino>                  send an attention call
//   ESTADO DISPONIVEL|AUSENTE|OCUPADO   this user's state
//   ARQ <destino>[,<destino>...] <caminho>  send a file (\ escapes as in
//                                  texto); files offered to this user are
//                                  saved into --pasta, or refused without it
//   CANCELAR                       cancel every file transfer under way
// A line naming an addressee that is not a registered user is refused
// whole, with an ERRO line that names it.
//   SAIR                           end (so do the end of input, SIGTERM,
//                                  SIGINT, SIGHUP and an "OFF" row)
// Exit status: 0 when everything was sent and the departure written, 1 when
// messages still wait, the departure could not be written or the login
// failed, 2 for wrong arguments.
#include "Arquivos.h"
#include "ErrosBanco.h"
#include "Locais.h"
#include "Senha.h"
#include "Sessao.h"
#include "Sinais.h"
#include "UConst.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <thread>

using namespace velurin;

namespace {

QMutex g_saida;

QString TextoSemRecurso()
{
    return QStringLiteral("o banco de dados não foi atualizado: mensagens a vários e estados estão desligados.");
}

void escrever(const QString &linha)
{
    QMutexLocker lock(&g_saida);
    std::fputs(linha.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Nothing a peer writes reaches the terminal raw: control characters and
// the backslash are escaped.
QString escapar(const QString &t)
{
    QString r;
    for (const QChar c : t) {
        if (c == u'\\')
            r += QStringLiteral("\\\\");
        else if (c == u'\n')
            r += QStringLiteral("\\n");
        else if (c == u'\r')
            r += QStringLiteral("\\r");
        else if (c == u'\t')
            r += QStringLiteral("\\t");
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            r += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            r += c;
    }
    return r;
}

QString desescapar(const QString &t)
{
    QString r;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] == u'\\' && i + 1 < t.size()) {
            const QChar c = t[++i];
            r += c == u'n' ? QChar(u'\n') : c == u'r' ? QChar(u'\r') : c;
        } else {
            r += t[i];
        }
    }
    return r;
}

int falhar(const QString &texto)
{
    escrever(QStringLiteral("ERRO ") + escapar(texto));
    return 1;
}

// The password: from --senha, the environment (VELURIN_SENHA) or the first
// line of a file (--senha-arquivo), so it need not show in the process list.
bool lerSenha(const QCommandLineParser &parser, const QCommandLineOption &senha,
              const QCommandLineOption &arquivo, QString *valor, QString *erro)
{
    if (parser.isSet(senha)) {
        *valor = parser.value(senha);
        return true;
    }
    if (parser.isSet(arquivo)) {
        QFile f(parser.value(arquivo));
        if (!f.open(QIODevice::ReadOnly)) {
            *erro = QStringLiteral("cannot read %1: %2").arg(f.fileName(), f.errorString());
            return false;
        }
        *valor = QString::fromUtf8(f.readLine()).remove(u'\n').remove(u'\r');
        return true;
    }
    if (qEnvironmentVariableIsSet("VELURIN_SENHA")) {
        *valor = qEnvironmentVariable("VELURIN_SENHA");
        return true;
    }
    *erro = QStringLiteral("--usuario and a password (--senha, --senha-arquivo or VELURIN_SENHA) are required.");
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // Before any thread: SIGTERM, SIGINT and SIGHUP end the program its own way.
    SinaisEncerramento::Bloquear();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Velurin workstation without windows: logs a user in and runs the messaging thread.\n"
        "Commands on standard input: MSG <destino>[,<destino>...] <texto> | TODOS <texto> | AVS <destino> | "
        "ESTADO DISPONIVEL|AUSENTE|OCUPADO | ARQ <destino>[,<destino>...] <caminho> | CANCELAR | SAIR"));
    parser.addHelpOption();
    const QCommandLineOption usuario(QStringLiteral("usuario"), QStringLiteral("User name (its letters are taken in upper case, accented ones too, as the login dialog does; at most %1 characters).").arg(TSessao::MaxNome), QStringLiteral("nome"));
    const QCommandLineOption senha(QStringLiteral("senha"), QStringLiteral("Password (visible to other users in the process list: prefer --senha-arquivo or VELURIN_SENHA)."), QStringLiteral("senha"));
    const QCommandLineOption senhaArquivo(QStringLiteral("senha-arquivo"), QStringLiteral("Read the password from the first line of this file."), QStringLiteral("arquivo"));
    const QCommandLineOption cadastrar(QStringLiteral("cadastrar"), QStringLiteral("Register the user first; a name already registered logs in when the password matches."));
    const QCommandLineOption eco(QStringLiteral("eco"), QStringLiteral("Answer every message with \"eco: \" and its text."));
    const QCommandLineOption semEventos(QStringLiteral("sem-eventos"), QStringLiteral("Poll only, as older workstations do (no database events)."));
    const QCommandLineOption onde(QStringLiteral("onde"), QStringLiteral("Print which files are read and written, the server and database in effect and whether they answer, and end."));
    const QCommandLineOption ciclo(QStringLiteral("ciclo"), QStringLiteral("Pause between polling cycles, ms (default 2000)."), QStringLiteral("ms"), QStringLiteral("2000"));
    const QCommandLineOption pasta(QStringLiteral("pasta"), QStringLiteral("Save the files offered to this user into this folder (without it they are refused)."), QStringLiteral("pasta"));
    parser.addOptions({usuario, senha, senhaArquivo, cadastrar, eco, semEventos, onde, ciclo, pasta});

    auto uso = [&parser](const QString &erro) {
        std::fprintf(stderr, "%s\n\n%s", qPrintable(erro), qPrintable(parser.helpText()));
        return 2;
    };
    if (!parser.parse(app.arguments()))
        return uso(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(onde)) {
        // The files, then the server and database in effect and whether
        // they answer.
        std::puts(qPrintable(DescreverLocais()));
        std::puts(qPrintable(VerificarConexao()));
        return 0;
    }
    bool okCiclo = false;
    const int cicloMs = parser.value(ciclo).toInt(&okCiclo);
    // Names as the login dialog takes them.
    const QString digitado = MaiusculasNome(parser.value(usuario).trimmed());
    QString senhaDada, erroSenha;
    if (digitado.isEmpty() || !lerSenha(parser, senha, senhaArquivo, &senhaDada, &erroSenha))
        return uso(erroSenha.isEmpty() ? QStringLiteral("--usuario is required.") : erroSenha);
    if (digitado.size() > TSessao::MaxNome)
        return uso(QStringLiteral("--usuario takes at most %1 characters.").arg(TSessao::MaxNome));
    if (!okCiclo || cicloMs < 0)
        return uso(QStringLiteral("--ciclo takes a number of milliseconds."));
    if (!parser.positionalArguments().isEmpty())
        return uso(QStringLiteral("Unexpected argument: ") + parser.positionalArguments().first());

    TSessao sessao;
    sessao.DefinirPausaCiclo(cicloMs);
    sessao.DefinirEventos(!parser.isSet(semEventos));
    const bool responder = parser.isSet(eco);
    // The messages sent in this run, for ENTREGUE: key -> addressee and
    // its number among the messages to that addressee.
    QHash<quint64, QPair<QString, int>> enviadas;
    QHash<QString, int> porDestino;
    auto anotar = [&](quint64 seq, const QString &destino) {
        enviadas.insert(seq, {destino, ++porDestino[ChaveUsuario(destino)]});
    };
    // The registered users seen so far (key -> the name as stored): a line
    // naming only them is not checked against the server again.
    QHash<QString, QString> conhecidos;
    auto conhecer = [&](const QString &u) { conhecidos.insert(ChaveUsuario(u), u); };
    auto enfileirar = [&](const QString &destino, const QString &cmd, const QString &texto) {
        QString erro;
        quint64 seq = 0;
        if (sessao.Enviar(destino, cmd, texto, &erro, &seq)) {
            if (cmd == u"MSG")
                anotar(seq, destino);
            escrever(QStringLiteral("FILA ") + escapar(destino));
        } else {
            escrever(QStringLiteral("ERRO ") + escapar(erro));
        }
    };
    // The addressees as stored; false, with an ERRO line, when one is
    // nobody. While the server cannot be asked, the names go as written.
    auto resolver = [&](const QStringList &nomes, QStringList *destinos) {
        QStringList aPerguntar;
        for (const QString &n : nomes)
            if (!conhecidos.contains(ChaveUsuario(n)))
                aPerguntar << n;
        if (!aPerguntar.isEmpty()) {
            // Asked on a thread of its own, waited for a moment only: a server
            // that does not answer does not hold this program (its end, its
            // signals); the names then go as written.
            struct Resposta
            {
                bool ok = false;
                QStringList guardados, desconhecidos;
            };
            auto pedido = std::make_shared<std::promise<Resposta>>();
            std::future<Resposta> futuro = pedido->get_future();
            std::thread([pedido, usuario = sessao.Usuario(), aPerguntar] {
                Resposta r;
                r.ok = TSessao::CadastradosComo(usuario, aPerguntar, &r.guardados, &r.desconhecidos);
                pedido->set_value(r);
            }).detach();
            if (futuro.wait_for(std::chrono::milliseconds(1500)) == std::future_status::ready) {
                const Resposta r = futuro.get();
                if (r.ok && !r.desconhecidos.isEmpty()) {
                    escrever(QStringLiteral("ERRO ") + escapar(QStringLiteral("usuário não cadastrado: %1")
                                                                   .arg(r.desconhecidos.join(QStringLiteral(", ")))));
                    return false;
                }
                for (const QString &g : std::as_const(r.guardados))
                    conhecer(g);
            }
        }
        for (const QString &n : nomes)
            *destinos << conhecidos.value(ChaveUsuario(n), n);
        return true;
    };
    auto enviarVarios = [&](const QStringList &destinos, const QString &texto, bool todos) {
        if (!sessao.VariosDisponivel()) {
            escrever(QStringLiteral("ERRO ") + escapar(TextoSemRecurso()));
            return;
        }
        QString erro;
        std::vector<quint64> seqs;
        QStringList unicos;
        if (!sessao.EnviarVarios(destinos, texto, todos, &erro, &seqs, &unicos)) {
            escrever(QStringLiteral("ERRO ") + escapar(erro));
            return;
        }
        for (size_t i = 0; i < seqs.size() && qsizetype(i) < unicos.size(); ++i) {
            anotar(seqs[i], unicos[qsizetype(i)]);
            escrever(QStringLiteral("FILA ") + escapar(unicos[qsizetype(i)]));
        }
    };
    QObject::connect(&sessao, &TSessao::mensagemEntregue, &app, [&](const TEntrega &e) {
        const auto it = enviadas.constFind(e.Seq);
        if (it == enviadas.constEnd())
            return;
        escrever(QStringLiteral("ENTREGUE %1 %2").arg(escapar(it->first)).arg(it->second));
        enviadas.erase(it);
    });
    QObject::connect(&sessao, &TSessao::estadoMudou, &app, [](const TEstadoUsuario &e) {
        escrever(QStringLiteral("ESTADO %1 %2")
                     .arg(escapar(e.Usuario), e.Estado.isEmpty() ? estado::Disponivel : e.Estado));
    });
    auto sair = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    QObject::connect(&sessao, &TSessao::mensagemRecebida, &app, [&](const TMsgRecebida &m) {
        if (m.Arquivo != 0)
            return;     // the notice of a file: the file itself is offered (ARQ)
        escrever(QStringLiteral("MSG %1 %2").arg(escapar(m.Origem), escapar(m.Msg)));
        if (responder)
            enfileirar(m.Origem, QStringLiteral("MSG"), QStringLiteral("eco: ") + m.Msg);
    });
    QObject::connect(&sessao, &TSessao::avisoRecebido, &app, [](const TMsgRecebida &m) {
        TocarSom(2);
        escrever(QStringLiteral("ATENCAO ") + escapar(m.Origem));
    });
    QObject::connect(&sessao, &TSessao::mensagensPendentes, &app,
                     [](const QString &origem) { escrever(QStringLiteral("PENDENTE ") + escapar(origem)); });
    QObject::connect(&sessao, &TSessao::presencaMudou, &app, [&](const TUserStatus &u) {
        conhecer(u.Usuario);
        escrever(QStringLiteral("STATUS %1 %2 %3").arg(u.Index).arg(escapar(u.Usuario), u.Status));
    });
    QObject::connect(&sessao, &TSessao::estadoConexao, &app, [](const TEstadoConexao &e) {
        escrever(QStringLiteral("CONEXAO ") + (e.Conectado ? QStringLiteral("OK") : QStringLiteral("PERDIDA"))
                 + (e.Eventos ? QStringLiteral(" EVENTOS") : QString()));
    });
    QObject::connect(&sessao, &TSessao::iniciada, &app, [] { escrever(QStringLiteral("AVISO ") + escapar(TextoInicio())); });
    QObject::connect(&sessao, &TSessao::usuarioChegou, &app, [&](const QString &u) {
        conhecer(u);
        escrever(QStringLiteral("AVISO ") + escapar(TextoChegada(u)));
    });
    QObject::connect(&sessao, &TSessao::notificacao, &app, [](const QString &texto, bool erro) {
        escrever((erro ? QStringLiteral("ERRO ") : QStringLiteral("AVISO ")) + escapar(texto));
    });
    QObject::connect(&sessao, &TSessao::encerramentoPedido, &app, [sair] {
        // The thread waits for this to return: the end only starts later.
        escrever(QStringLiteral("ENCERRAR"));
        sair();
    });
    DefinirObservadorSom([](const QString &caminho) {
        escrever(QStringLiteral("SOM ") + (caminho.isEmpty() ? QStringLiteral("-") : QFileInfo(caminho).fileName()));
    });

    SinaisEncerramento sinais;
    QObject::connect(&sinais, &SinaisEncerramento::pedido, &app, [sair](int) { sair(); });

    // Registered first when asked; a name registered before logs in when
    // the password is its own.
    if (parser.isSet(cadastrar)) {
        const TResposta cadastro = sessao.Cadastrar(digitado, senhaDada);
        if (!cadastro.aceita() && cadastro.resultado != TResultado::JaCadastrado)
            return falhar(TextoResultado(cadastro));
    }
    TResposta login = sessao.Verificar(digitado, senhaDada);
    if (!login.aceita()) {
        if (parser.isSet(cadastrar) && login.resultado == TResultado::SenhaNaoConfere)
            login.resultado = TResultado::JaCadastrado;
        return falhar(TextoResultado(login));
    }
    // A password the administrator gave (private database) must be
    // replaced first: the server would refuse every message.
    if (login.trocarSenha)
        return falhar(TextoSenhaProvisoria(login.usuario));
    const QString nome = login.usuario;
    QString erroInicio;
    QStringList outros;
    if (!sessao.Iniciar(nome, &outros, &erroInicio))
        return falhar(erroInicio);
    for (const QString &u : std::as_const(outros))
        conhecer(u);
    conhecer(nome);

    // Files: what is offered is saved into --pasta (or refused); the
    // transfers under way, for CANCELAR.
    const QString pastaArquivos = parser.isSet(pasta) ? QFileInfo(parser.value(pasta)).absoluteFilePath() : QString();
    QSet<quint64> emCurso;
    TArquivos *arquivos = sessao.Arquivos();
    QObject::connect(arquivos, &TArquivos::ofertaRecebida, &app, [&, arquivos](const TOfertaArquivo &o) {
        if (pastaArquivos.isEmpty())
            arquivos->Recusar(o.Arquivo);
        else
            emCurso.insert(arquivos->Salvar(o.Arquivo, pastaArquivos));
    });
    QObject::connect(arquivos, &TArquivos::ofertaRetirada, &app,
                     [](qint32, const QString &texto) { escrever(QStringLiteral("AVISO ") + escapar(texto)); });
    QObject::connect(arquivos, &TArquivos::transferenciaMudou, &app, [&](const TTransferencia &t) {
        using E = TTransferencia::Etapa;
        if (t.Terminada())
            emCurso.remove(t.Chave);
        else
            emCurso.insert(t.Chave);
        if (t.EtapaAtual == E::Oferecido)
            escrever(QStringLiteral("ARQ-OFERECIDO %1 %2").arg(escapar(t.Destinos.join(u',')), escapar(t.Nome)));
        else if (t.EtapaAtual == E::Salvo)
            escrever(QStringLiteral("ARQ %1 %2 %3 %4")
                         .arg(escapar(t.Origem), escapar(t.Nome))
                         .arg(t.Tamanho)
                         .arg(escapar(t.Caminho)));
        else if (t.EtapaAtual == E::Falhou || t.EtapaAtual == E::Cancelado)
            escrever(QStringLiteral("ERRO ") + escapar(t.Texto));
    });
    QObject::connect(arquivos, &TArquivos::decisao, &app, [](const TDecisaoArquivo &d) {
        escrever(QStringLiteral("%1 %2 %3")
                     .arg(d.Salvo ? QStringLiteral("ARQ-SALVO") : QStringLiteral("ARQ-RECUSADO"), escapar(d.Destino),
                          escapar(d.Nome)));
    });
    QObject::connect(arquivos, &TArquivos::notificacao, &app, [](const QString &texto, bool erro) {
        escrever((erro ? QStringLiteral("ERRO ") : QStringLiteral("AVISO ")) + escapar(texto));
    });
    QObject::connect(arquivos, &TArquivos::indisponivel, &app,
                     [](const QString &texto) { escrever(QStringLiteral("AVISO ") + escapar(texto)); });
    escrever(QStringLiteral("PRONTO ") + escapar(nome));

    auto executar = [&](const QString &cmd) {
        const QString verbo = cmd.section(u' ', 0, 0).toUpper();
        const QString destino = cmd.section(u' ', 1, 1);
        if (verbo == u"MSG" && !destino.isEmpty()) {
            QStringList destinos;
            if (!resolver(destino.split(u',', Qt::SkipEmptyParts), &destinos))
                return;
            const QString texto = desescapar(cmd.section(u' ', 2));
            if (destinos.size() == 1 && !destino.contains(u','))
                enfileirar(destinos.first(), QStringLiteral("MSG"), texto);
            else
                enviarVarios(destinos, texto, false);
        } else if (verbo == u"TODOS") {
            // Everyone registered, as this session knows them (the list read
            // at login and every user its cycles have seen since).
            QStringList todos = conhecidos.values();
            todos.removeIf([&](const QString &n) { return ChaveUsuario(n) == ChaveUsuario(sessao.Usuario()); });
            todos.sort();
            enviarVarios(todos, desescapar(cmd.section(u' ', 1)), true);
        } else if (verbo == u"AVS" && !destino.isEmpty()) {
            QStringList destinos;
            if (resolver({destino}, &destinos))
                enfileirar(destinos.first(), QStringLiteral("AVS"), QStringLiteral("Aviso..."));
        } else if (verbo == u"ARQ" && !destino.isEmpty() && !cmd.section(u' ', 2).isEmpty()) {
            QStringList destinos;
            if (!resolver(destino.split(u',', Qt::SkipEmptyParts), &destinos))
                return;
            QString erro;
            if (arquivos->Enviar(destinos, desescapar(cmd.section(u' ', 2)), &erro) == 0)
                escrever(QStringLiteral("ERRO ") + escapar(erro));
        } else if (verbo == u"CANCELAR") {
            for (quint64 chave : std::as_const(emCurso))
                arquivos->Cancelar(chave);
        } else if (verbo == u"ESTADO" && estado::Valido(destino.toUpper())) {
            if (!sessao.EstadoDisponivel())
                escrever(QStringLiteral("ERRO ") + escapar(TextoSemRecurso()));
            else
                sessao.DefinirEstado(destino.toUpper());
        } else {
            escrever(QStringLiteral("ERRO comando desconhecido: ") + escapar(cmd));
        }
    };

    std::thread leitor([&app, &executar] {
        std::string linha;
        while (std::getline(std::cin, linha)) {
            const QString cmd = QString::fromStdString(linha).trimmed();
            if (cmd.section(u' ', 0, 0).toUpper() == u"SAIR")
                break;
            QMetaObject::invokeMethod(&app, [cmd, &executar] { executar(cmd); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    leitor.detach();

    app.exec();

    // The end, however asked for: the queue gets its few seconds, the
    // presence becomes "OFF"; what could not be sent waits on disk. The
    // event loop runs on meanwhile: the session still tells what comes.
    TFimSessao fim;
    bool encerrada = false;
    QObject::connect(&sessao, &TSessao::encerrada, &app, [&](const TFimSessao &f) {
        fim = f;
        encerrada = true;
        QCoreApplication::quit();
    });
    sessao.Encerrar(4000);
    while (!encerrada)
        app.exec();     // a request to quit left from before ends one round early
    if (fim.restantes > 0)
        std::fprintf(stderr, "%s\n", qPrintable(TextoAguardando(fim.restantes, nome)));
    if (!fim.saidaRegistrada)
        escrever(QStringLiteral("ERRO ") + escapar(QStringLiteral("a saída de %1 não pôde ser registrada no servidor.").arg(nome)));
    escrever(QStringLiteral("FIM %1").arg(fim.restantes));
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(fim.completo() ? 0 : 1);     // the input reader may still be blocked on stdin
}
