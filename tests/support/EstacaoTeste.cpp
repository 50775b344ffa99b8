#include "EstacaoTeste.h"

#include "UConst.h"

#include <QDeadlineTimer>
#include <QFile>

namespace velurin::teste {

EstacaoTeste::~EstacaoTeste()
{
    if (FProcesso.state() != QProcess::NotRunning) {
        FProcesso.kill();
        FProcesso.waitForFinished(5000);
    }
}

QString EstacaoTeste::programa()
{
    const QString destino = CaminhoExe() + QStringLiteral("velurin-peer");
    const QString origem = qEnvironmentVariable("VELURIN_BIN_DIR") + QStringLiteral("/velurin-peer");
    if (QFile::exists(origem)) {
        QFile::remove(destino);
        QFile::copy(origem, destino);
    }
    return destino;
}

void EstacaoTeste::iniciar(const QString &usuario, const QStringList &argumentos, const QString &senha,
                           const QProcessEnvironment &ambiente)
{
    static const QString peer = programa();
    QStringList args{QStringLiteral("--usuario"), usuario};
    if (!senha.isNull())
        args << QStringLiteral("--senha") << senha;
    args << argumentos;
    QProcessEnvironment env = ambiente;
    FPastaDados = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/estacao-") + usuario;
    env.insert(QStringLiteral("XDG_DATA_HOME"), FPastaDados);
    FProcesso.setProcessEnvironment(env);
    FProcesso.setProgram(peer);
    FProcesso.setArguments(args);
    QObject::connect(&FProcesso, &QProcess::readyReadStandardOutput, [this] { FSaida += FProcesso.readAllStandardOutput(); });
    FProcesso.start();
    FProcesso.waitForStarted();
}

bool EstacaoTeste::aguardar(const QByteArray &inicio, int limiteMs)
{
    QDeadlineTimer prazo(limiteMs);
    for (;;) {
        FSaida += FProcesso.readAllStandardOutput();
        for (const QByteArray &l : FSaida.split('\n'))
            if (l.startsWith(inicio))
                return true;
        if (prazo.hasExpired() || FProcesso.state() == QProcess::NotRunning)
            return false;
        FProcesso.waitForReadyRead(50);
    }
}

QStringList EstacaoTeste::linhas(const char *prefixo) const
{
    QStringList r;
    for (const QByteArray &l : FSaida.split('\n'))
        if (l.startsWith(prefixo))
            r << QString::fromUtf8(l);
    return r;
}

void EstacaoTeste::comando(const QString &linha)
{
    FProcesso.write(linha.toUtf8() + '\n');
    FProcesso.waitForBytesWritten(5000);
}

bool EstacaoTeste::encerrar(int limiteMs)
{
    if (FProcesso.state() == QProcess::NotRunning)
        return true;
    FProcesso.write("SAIR\n");
    FProcesso.closeWriteChannel();
    const bool terminou = FProcesso.waitForFinished(limiteMs);
    FSaida += FProcesso.readAllStandardOutput();
    if (!terminou)
        FProcesso.kill();
    return terminou;
}

} // namespace velurin::teste
