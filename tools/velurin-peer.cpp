// velurin-peer: a Velurin workstation without windows. It logs a user in
// (registering it first when asked) and runs the same messaging thread as
// the program; it prints what happens and sends what it is told.
//
// Output, one line per event:
//   PRONTO                         logged in, messaging thread running
//   MSG <origem> <texto>           a message arrived (line breaks as \n)
//   PENDENTE <origem>              unread messages from <origem> were found
//   STATUS <index> <usuario> <st>  one user's presence (OK / OFF)
//   SOM <arquivo>                  a sound cue (Aviso.wav: attention call)
//   AVISO <texto> / ERRO <texto>   the program's notices and errors
// Input, one command per line:
//   MSG <destino> <texto>          send a message (\n in texto: line break)
//   AVS <destino>                  send an attention call
//   SAIR                           end (so does the end of input)
#include "Conexao.h"
#include "JanelaAplicacao.h"
#include "Mensagens.h"
#include "UConst.h"
#include "VelurinMensagens.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace velurin;

namespace {

QMutex g_saida;

void escrever(const QString &linha)
{
    QMutexLocker lock(&g_saida);
    std::fputs(linha.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString escapar(QString t)
{
    return t.replace(u'\\', QStringLiteral("\\\\")).replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Velurin workstation without windows: logs a user in and runs the messaging thread.\n"
        "Commands on standard input: MSG <destino> <texto> | AVS <destino> | SAIR"));
    parser.addHelpOption();
    const QCommandLineOption usuario(QStringLiteral("usuario"), QStringLiteral("User name."), QStringLiteral("nome"));
    const QCommandLineOption senha(QStringLiteral("senha"), QStringLiteral("Password."), QStringLiteral("senha"));
    const QCommandLineOption cadastrar(QStringLiteral("cadastrar"), QStringLiteral("Register the user first (or give it this password)."));
    const QCommandLineOption eco(QStringLiteral("eco"), QStringLiteral("Answer every message with \"eco: \" and its text."));
    const QCommandLineOption ciclo(QStringLiteral("ciclo"), QStringLiteral("Pause between polling cycles, ms (default 2000)."), QStringLiteral("ms"), QStringLiteral("2000"));
    const QCommandLineOption passo(QStringLiteral("passo"), QStringLiteral("Pause after each notification, ms (default 100)."), QStringLiteral("ms"), QStringLiteral("100"));
    parser.addOptions({usuario, senha, cadastrar, eco, ciclo, passo});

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
    bool okCiclo = false, okPasso = false;
    const int cicloMs = parser.value(ciclo).toInt(&okCiclo);
    const int passoMs = parser.value(passo).toInt(&okPasso);
    const QString nome = parser.value(usuario).trimmed();
    if (nome.isEmpty() || !parser.isSet(senha))
        return uso(QStringLiteral("--usuario and --senha are required."));
    if (!okCiclo || cicloMs < 0 || !okPasso || passoMs < 0)
        return uso(QStringLiteral("--ciclo and --passo take a number of milliseconds."));
    if (!parser.positionalArguments().isEmpty())
        return uso(QStringLiteral("Unexpected argument: ") + parser.positionalArguments().first());

    JanelaAplicacao *janela = JanelaAplicacao::instancia();
    const bool responder = parser.isSet(eco);
    janela->HookMainWindow(&app, [&](TMessage &m) {
        switch (m.Msg) {
        case WM_MSG_RECEBIDA:
            escrever(QStringLiteral("MSG %1 %2").arg(MsgRecebida.Origem, escapar(MsgRecebida.Msg)));
            if (responder)
                EnfileirarMsg(nome, MsgRecebida.Origem, QStringLiteral("MSG"), QStringLiteral("eco: ") + MsgRecebida.Msg);
            break;
        case WM_MSG_PENDENTE:
            escrever(QStringLiteral("PENDENTE ") + UserStatus.Usuario);
            break;
        case WM_USER_STATUS:
            escrever(QStringLiteral("STATUS %1 %2 %3").arg(UserStatus.Index).arg(UserStatus.Usuario, UserStatus.Status));
            break;
        case WM_MSG_THREAD:
            if (!MsgThread.MsgError.isEmpty())
                escrever(QStringLiteral("ERRO ") + escapar(MsgThread.MsgError));
            if (!MsgThread.MsgAlert.isEmpty())
                escrever(QStringLiteral("AVISO ") + escapar(MsgThread.MsgAlert));
            break;
        }
        return false;
    });
    DefinirObservadorSom([](const QString &caminho) {
        escrever(QStringLiteral("SOM ") + (caminho.isEmpty() ? QStringLiteral("-") : QFileInfo(caminho).fileName()));
    });

    {
        TMyConexao conexao;
        conexao.SetCopiarErros(false);
        if (!conexao.Conectar())
            return 1;   // already reported
        if (parser.isSet(cadastrar))
            conexao.CadastrarUsuarios(nome, parser.value(senha));
        const bool aceito = conexao.ConectarUsuarios(nome, parser.value(senha));
        const QString motivo = conexao.MsgErro();
        conexao.Desconectar(true);
        if (!aceito)
            return falhar(motivo);
    }

    auto worker = std::make_unique<TVelurinMensagens>(QString());
    worker->SetLocalUser(nome);
    worker->SetPausas(cicloMs, passoMs);
    worker->Executar();
    escrever(QStringLiteral("PRONTO"));

    std::thread leitor([&app, nome] {
        std::string linha;
        while (std::getline(std::cin, linha)) {
            const QString cmd = QString::fromStdString(linha).trimmed();
            const QString verbo = cmd.section(u' ', 0, 0).toUpper();
            const QString destino = cmd.section(u' ', 1, 1);
            if (verbo == u"SAIR")
                break;
            QMetaObject::invokeMethod(&app, [=] {
                if (verbo == u"MSG" && !destino.isEmpty())
                    EnfileirarMsg(nome, destino, QStringLiteral("MSG"), desescapar(cmd.section(u' ', 2)));
                else if (verbo == u"AVS" && !destino.isEmpty())
                    EnfileirarMsg(nome, destino, QStringLiteral("AVS"), QStringLiteral("Aviso..."));
                else
                    escrever(QStringLiteral("ERRO comando desconhecido: ") + cmd);
            }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    leitor.detach();

    const int rc = app.exec();

    // Give the thread a few cycles to write what is still queued.
    {
        QEventLoop espera;
        QTimer verificar;
        QObject::connect(&verificar, &QTimer::timeout, &espera, [&espera] {
            if (TamanhoDataList() == 0)
                espera.quit();
        });
        QTimer::singleShot(3 * cicloMs + 5000, &espera, &QEventLoop::quit);
        verificar.start(50);
        if (TamanhoDataList() > 0)
            espera.exec();
    }
    worker.reset();
    escrever(QStringLiteral("FIM"));
    std::fflush(stdout);
    std::_Exit(rc);     // the input reader may still be blocked on stdin
}
