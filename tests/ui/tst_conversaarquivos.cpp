// Files in the conversation windows, with the real database: ALFA in the
// main window of this process, ZORVI and DANI as workstations in other
// processes (velurin-peer, saving what is offered into a folder of their
// own). An offer arrives in the sender's conversation without taking the
// keyboard, with its three buttons; "Salvar" writes the file whole into the
// download folder (XDG_DOWNLOAD_DIR of this run's own configuration),
// "Salvar como..." where the user chose; "Recusar" reaches the sender;
// files dropped on a conversation, or chosen with "Enviar arquivo...", go
// to the partner with a row that follows them to the partner's decision;
// "Cancelar" takes a send back; the window of several sends one file to
// all its addressees.
#include "Arquivos.h"
#include "BancoTeste.h"
#include "CasaTeste.h"
#include "DesktopAlert.h"
#include "EnvioVarios.h"
#include "EstacaoTeste.h"
#include "Estilo.h"
#include "PainelArquivos.h"
#include "RoteadorConversas.h"
#include "Sessao.h"
#include "UConst.h"
#include "UUsuario.h"
#include "UVelurin.h"
#include "Win1252.h"
#include "tst_apoio.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <functional>
#include <memory>

using namespace velurin;
using namespace velurin::teste;

namespace {

const QString kSenha = QStringLiteral("SENHA1");
constexpr qint64 MB = 1024 * 1024;

// The download folder of this run (user-dirs.dirs in its own configuration).
QString g_baixados;

// A file no pattern makes easy, and its SHA-256 (tests/support).
QString criarArquivo(const QString &caminho, qint64 tamanho, quint32 semente)
{
    return criarArquivoTeste(caminho, tamanho, semente);
}
QByteArray sha256(const QString &caminho)
{
    const QByteArray h = sha256Arquivo(caminho);
    return h.isEmpty() ? QByteArray("(sem arquivo)") : h;
}

// The first output line of a workstation that starts with `inicio`,
// wherever it is (empty when there is none).
QString linhaDe(const Parceiro &p, const QString &inicio)
{
    for (const QString &l : p.linhas())
        if (l.startsWith(inicio))
            return l;
    return {};
}

// Answers the next file dialog once it is shown, as a user types the names
// (several in quotes) into its name box in `pasta` and confirms; `conferir`
// looks at it first.
void responderArquivo(const QString &pasta, const QStringList &nomes,
                      std::function<void(QFileDialog *)> conferir = {})
{
    auto *vigia = new QTimer;
    vigia->setInterval(20);
    QObject::connect(vigia, &QTimer::timeout, [vigia, pasta, nomes, conferir] {
        auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible())
            return;
        vigia->stop();
        vigia->deleteLater();
        if (conferir)
            conferir(dlg);
        dlg->setDirectory(pasta);
        if (auto *nome = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            nome->setText(nomes.size() == 1 ? nomes.first()
                                            : u'"' + nomes.join(QStringLiteral("\" \"")) + u'"');
        static_cast<QDialog *>(dlg)->accept();
        if (dlg->isVisible()) {
            qWarning("the file dialog did not take %s", qPrintable(nomes.join(u' ')));
            dlg->reject();
        }
    });
    vigia->start();
}

// Drops local files at `ponto` of a window as the window system does: on
// the widget there, or the nearest one above it that takes drops.
bool soltar(QWidget *janela, const QPoint &ponto, const QStringList &caminhos)
{
    QWidget *alvo = janela->childAt(ponto);
    if (!alvo)
        alvo = janela;
    while (!alvo->acceptDrops() && !alvo->isWindow())
        alvo = alvo->parentWidget();
    const QPoint local = alvo->mapFrom(janela, ponto);
    QMimeData dados;
    QList<QUrl> urls;
    for (const QString &c : caminhos)
        urls << QUrl::fromLocalFile(c);
    dados.setUrls(urls);
    QDragEnterEvent entrada(local, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &dados, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(alvo, &entrada);
    if (!entrada.isAccepted())
        return false;
    QDragMoveEvent movimento(local, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &dados, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(alvo, &movimento);
    QDropEvent soltura(QPointF(local), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &dados, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(alvo, &soltura);
    return soltura.isAccepted() && soltura.dropAction() == Qt::CopyAction;
}

TLinhaArquivo *linhaComNome(const TPainelArquivos *painel, const QString &nome)
{
    for (TLinhaArquivo *l : painel->Linhas())
        if (l->Nome() == nome)
            return l;
    return nullptr;
}

} // namespace

class TesteConversaArquivos : public QObject
{
    Q_OBJECT

    std::unique_ptr<TFrmVelurin> w;
    std::unique_ptr<Parceiro> zorvi, dani;
    QTemporaryDir FPasta;
    QStringList FAlertas;
    quint32 FSemente = 1;

    QString caminho(const QString &nome) const { return FPasta.filePath(nome); }
    QString novoArquivo(const QString &nome, qint64 tamanho) { return criarArquivo(caminho(nome), tamanho, FSemente++); }
    TFrmUsuario *conversa(const QString &nome) const { return w->Roteador()->Conversa(nome); }
    TFrmUsuario *conversaAberta(const QString &nome)
    {
        w->AbrirConversa(nome);
        TFrmUsuario *c = conversa(nome);
        return c;
    }
    // ZORVI offers a file of its own to ALFA: its row in ZORVI's conversation.
    TLinhaArquivo *oferecer(const QString &nome, qint64 tamanho, QString *origem)
    {
        *origem = novoArquivo(QStringLiteral("zorvi-") + nome, tamanho);
        const QString guardado = QFileInfo(*origem).fileName();
        zorvi->enviar(QStringLiteral("ARQ ALFA ") + *origem);
        TLinhaArquivo *l = nullptr;
        (void)QTest::qWaitFor([&] {
            TFrmUsuario *c = conversa(QStringLiteral("ZORVI"));
            l = c ? linhaComNome(c->PainelArquivos, guardado) : nullptr;
            return l != nullptr;
        }, 30000);
        return l;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FPasta.isValid());
        DefinirObservadorAlertas([this](const QString &texto, quint8) { FAlertas << texto; });
        TFrmVelurin::DefinirDeteccaoBandeja([] { return true; });
        QVERIFY(comecarDoZero({QStringLiteral("ALFA")}, kSenha));
        for (const QString &pasta : {QStringLiteral("zorvi"), QStringLiteral("dani"), QStringLiteral("escolhida")})
            QVERIFY(QDir().mkpath(caminho(pasta)));
        zorvi = std::make_unique<Parceiro>(QStringLiteral("ZORVI"), kSenha,
                                           QStringList{QStringLiteral("--cadastrar"), QStringLiteral("--ciclo"),
                                                       QStringLiteral("300"), QStringLiteral("--pasta"), caminho(QStringLiteral("zorvi"))});
        dani = std::make_unique<Parceiro>(QStringLiteral("DANI"), kSenha,
                                          QStringList{QStringLiteral("--cadastrar"), QStringLiteral("--ciclo"),
                                                      QStringLiteral("300"), QStringLiteral("--pasta"), caminho(QStringLiteral("dani"))});
        QVERIFY(zorvi->iniciar());
        QVERIFY(dani->iniciar());

        w = std::make_unique<TFrmVelurin>();
        w->DefinirPausaCiclo(300);
        w->show();
        responderLogin(TTipoForm::tfLogin, QStringLiteral("ALFA"), kSenha);
        w->BtnConectar->click();
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 1);
        QVERIFY(w->Sessao()->Arquivos());
        // Files go once the session has asked the server whether they may.
        QTRY_COMPARE_WITH_TIMEOUT(w->Roteador()->MotivoSemArquivos(), QString(), 15000);
        QCOMPARE(PastaDownloads(), g_baixados);
    }

    void cleanupTestCase()
    {
        w.reset();
        zorvi->encerrar();
        dani->encerrar();
        DefinirObservadorAlertas({});
    }

    void salvar_data()
    {
        QTest::addColumn<bool>("como");
        QTest::newRow("Salvar") << false;
        QTest::newRow("Salvar como...") << true;
    }
    // An offer in ZORVI's conversation, while the user types elsewhere: the
    // keyboard stays there; the notice in the conversation, the row with its
    // three buttons; saved, the file is whole where it was asked for, and
    // ZORVI hears it. (A window that comes up for it without the keyboard:
    // tst_telas, under a window manager.)
    void salvar()
    {
        QFETCH(bool, como);
        QVERIFY(conversaAberta(QStringLiteral("ZORVI")));
        QLineEdit outra;
        outra.setWindowTitle(QStringLiteral("outro programa"));
        outra.show();
        outra.activateWindow();
        outra.setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&outra));

        const QString nome = como ? QStringLiteral("planilha.ods") : QStringLiteral("relatório de vendas.pdf");
        const qint64 tamanho = 3 * MB + 123;
        QString origem;
        TLinhaArquivo *l = oferecer(nome, tamanho, &origem);
        QVERIFY(l);
        const QString guardado = QFileInfo(origem).fileName();
        TFrmUsuario *c = conversa(QStringLiteral("ZORVI"));
        QVERIFY(c->isVisible());
        QCOMPARE(QApplication::activeWindow(), &outra);
        QCOMPARE(QApplication::focusWidget(), &outra);
        QCOMPARE(l->LabelNome->Texto(), guardado + QStringLiteral(" (3 MB)"));
        for (QPushButton *b : {l->BtnSalvar, l->BtnSalvarComo, l->BtnRecusar})
            QVERIFY2(b->isVisibleTo(l) && b->isEnabled(), qPrintable(b->text()));
        // The notice row, without the sentence for older programs.
        QTRY_VERIFY_WITH_TIMEOUT(c->EditRecebido->Linhas().contains(TextoAvisoArquivoCurto(guardado, tamanho)), 15000);

        QString destino = QDir(g_baixados).filePath(guardado);
        if (como) {
            destino = caminho(QStringLiteral("escolhida/minha cópia.ods"));
            QString sugerido;
            responderArquivo(caminho(QStringLiteral("escolhida")), {QStringLiteral("minha cópia.ods")},
                             [&](QFileDialog *dlg) { sugerido = dlg->selectedFiles().value(0); });
            l->BtnSalvarComo->click();
            QCOMPARE(sugerido, QDir(g_baixados).filePath(guardado));
        } else {
            QVERIFY(!QFile::exists(destino));
            l->BtnSalvar->click();
        }
        QTRY_VERIFY2_WITH_TIMEOUT(l->Estado().startsWith(QStringLiteral("Salvo em")), qPrintable(l->Estado()), 30000);
        QCOMPARE(l->Estado(), QStringLiteral("Salvo em ") + destino);
        QVERIFY(l->BtnAbrirPasta->isVisibleTo(l));
        QCOMPARE(sha256(destino), sha256(origem));
        QTRY_COMPARE_WITH_TIMEOUT(linhaDe(*zorvi, QStringLiteral("ARQ-SALVO ALFA ") + guardado),
                                  QStringLiteral("ARQ-SALVO ALFA ") + guardado, 15000);
        // Nothing else was left in the folder (no partial file).
        const QStringList restos = QDir(QFileInfo(destino).absolutePath()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(!restos.join(u'|').contains(QStringLiteral(".parcial")), qPrintable(restos.join(u'|')));
        // The save, too, left the keyboard where it was (the dialog of
        // "Salvar como..." had it meanwhile).
        if (!como)
            QCOMPARE(QApplication::activeWindow(), &outra);
    }

    // Refused: ZORVI hears it, and nothing is written.
    void recusar()
    {
        QString origem;
        TLinhaArquivo *l = oferecer(QStringLiteral("fotos.zip"), 200 * 1024, &origem);
        QVERIFY(l);
        const QString guardado = QFileInfo(origem).fileName();
        l->BtnRecusar->click();
        QCOMPARE(l->Estado(), QStringLiteral("Recusado"));
        QCOMPARE(l->BtnRemover->isVisibleTo(l), true);
        QTRY_COMPARE_WITH_TIMEOUT(linhaDe(*zorvi, QStringLiteral("ARQ-RECUSADO ALFA ")),
                                  QStringLiteral("ARQ-RECUSADO ALFA ") + guardado, 15000);
        QVERIFY(!QFile::exists(QDir(g_baixados).filePath(guardado)));
        // Taken off the list.
        l->BtnRemover->click();
        QTRY_VERIFY(!linhaComNome(conversa(QStringLiteral("ZORVI"))->PainelArquivos, guardado));
    }

    void enviar_data()
    {
        QTest::addColumn<QString>("como");
        QTest::newRow("solto na janela") << QStringLiteral("janela");
        QTest::newRow("solto na caixa de digitação") << QStringLiteral("digitacao");
        QTest::newRow("solto na conversa") << QStringLiteral("conversa");
        QTest::newRow("Enviar arquivo... (Alt+A)") << QStringLiteral("botao");
    }
    // Two files at once, each a row of its own from the moment it goes to
    // ZORVI's decision; a folder dropped with them is refused and said why.
    void enviar()
    {
        QFETCH(QString, como);
        TFrmUsuario *c = conversaAberta(QStringLiteral("ZORVI"));
        QVERIFY(c);
        QVERIFY(QTest::qWaitForWindowExposed(c));
        QVERIFY(c->BtnArquivo->isEnabled());
        const QString grande = novoArquivo(como + QStringLiteral("-grande.bin"), 5 * MB / 2);
        const QString pequeno = novoArquivo(como + QStringLiteral("-pequeno.txt"), 17);
        const QStringList arquivos{grande, pequeno};
        const QString pasta = caminho(QStringLiteral("escolhida"));

        // What each row said as the transfers told it.
        QHash<QString, QStringList> ditos;
        const QMetaObject::Connection ouvir = connect(
            w->Sessao()->Arquivos(), &TArquivos::transferenciaMudou, this, [&](const TTransferencia &t) {
                if (TLinhaArquivo *l = c->PainelArquivos->LinhaDaTransferencia(t.Chave))
                    ditos[l->Nome()] << l->Estado();
            });
        auto fim = qScopeGuard([&] { disconnect(ouvir); });
        const int antes = int(c->PainelArquivos->Linhas().size());
        FAlertas.clear();
        if (como == u"botao") {
            QString titulo;
            responderArquivo(FPasta.path(), {QFileInfo(grande).fileName(), QFileInfo(pequeno).fileName()},
                             [&](QFileDialog *dlg) { titulo = dlg->windowTitle(); });
            // From the keyboard: the button's Alt+A, wherever the keyboard is
            // (the button is pressed as a click is shown, then the dialog).
            c->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(c));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);
            QTRY_COMPARE(titulo, QStringLiteral("Enviar arquivo a ZORVI"));
        } else {
            QWidget *onde = como == u"janela" ? static_cast<QWidget *>(c->Label2)
                            : como == u"digitacao" ? c->EditMenssagem->viewport()
                                                   : c->EditRecebido->viewport();
            const QPoint ponto = onde->mapTo(c, onde->rect().center());
            QVERIFY(soltar(c, ponto, {grande, pasta, pequeno}));
            // The folder: refused at once, with the reason.
            QCOMPARE(FAlertas.size(), 1);
            QVERIFY2(FAlertas.first().contains(QStringLiteral("só arquivos podem ser enviados")), qPrintable(FAlertas.first()));
            QVERIFY2(c->StatusTexto->text().startsWith(QStringLiteral("escolhida não foi enviado")), qPrintable(c->StatusTexto->text()));
            // Nothing of it went into the typing box.
            QCOMPARE(c->EditMenssagem->toPlainText(), QString());
        }
        // A row each, at once.
        QCOMPARE(int(c->PainelArquivos->Linhas().size()), antes + 2);
        for (const QString &a : arquivos) {
            TLinhaArquivo *l = linhaComNome(c->PainelArquivos, QFileInfo(a).fileName());
            QVERIFY(l);
            QVERIFY(!l->Terminada());
            QVERIFY(l->BtnCancelar->isVisibleTo(l));
        }
        for (const QString &a : arquivos) {
            const QString nome = QFileInfo(a).fileName();
            QTRY_VERIFY_WITH_TIMEOUT(!linhaDe(*zorvi, QStringLiteral("ARQ ALFA ") + nome + u' ').isEmpty(), 30000);
            const QStringList partes = linhaDe(*zorvi, QStringLiteral("ARQ ALFA ") + nome + u' ').split(u' ');
            QCOMPARE(partes.value(3).toLongLong(), QFileInfo(a).size());
            QCOMPARE(sha256(partes.mid(4).join(u' ')), sha256(a));
            TLinhaArquivo *l = linhaComNome(c->PainelArquivos, nome);
            QTRY_COMPARE_WITH_TIMEOUT(l->Estado(), QStringLiteral("Salvo por ZORVI"), 15000);
            QCOMPARE(botoesVisiveis(l), QStringList{QStringLiteral("x")});
            // The row went through the upload to the offer.
            const QStringList d = ditos.value(nome);
            QVERIFY2(d.contains(QStringLiteral("Enviado; aguardando ZORVI")), qPrintable(d.join(u'|')));
            static const QRegularExpression progresso(QStringLiteral("^[0-9,]+ (bytes|byte|KB|MB) de [0-9,]+ (bytes|KB|MB)"));
            QVERIFY2(std::any_of(d.begin(), d.end(), [](const QString &s) { return progresso.match(s).hasMatch(); }),
                     qPrintable(d.join(u'|')));
            // The conversation keeps both ends, as ZORVI's does.
            const QStringList linhas = c->EditRecebido->Linhas();
            QVERIFY(linhas.contains(TextoAvisoArquivoCurto(nome, QFileInfo(a).size())));
            QVERIFY(linhas.contains(QStringLiteral("ZORVI salvou o arquivo ") + nome));
        }
        QVERIFY2(c->StatusTexto->text().startsWith(QStringLiteral("ZORVI salvou o arquivo ")), qPrintable(c->StatusTexto->text()));
    }

    // "Cancelar" on a send that has just started: it is taken back and
    // nothing of it stays on the server. (The request is queued right behind
    // the send's own, and 60 MB take the sending thread far longer to hash
    // and upload than the next statement here takes to run.)
    void cancelar()
    {
        TFrmUsuario *c = conversaAberta(QStringLiteral("ZORVI"));
        const QString grande = novoArquivo(QStringLiteral("enorme.iso"), 60 * MB);
        QVERIFY(soltar(c, c->Label2->mapTo(c, c->Label2->rect().center()), {grande}));
        TLinhaArquivo *l = linhaComNome(c->PainelArquivos, QStringLiteral("enorme.iso"));
        QVERIFY(l);
        l->BtnCancelar->click();
        QTRY_COMPARE_WITH_TIMEOUT(l->Estado(), QStringLiteral("Envio cancelado."), 30000);
        QVERIFY(l->Terminada());
        QCOMPARE(botoesVisiveis(l), QStringList{QStringLiteral("x")});
        QCOMPARE(linhas(QStringLiteral("SELECT ID FROM VELURIN_ARQUIVO WHERE ORIGEM = 'ALFA' AND NOME = :N"),
                        {QStringLiteral("enorme.iso")}), 0);
        QVERIFY(linhaDe(*zorvi, QStringLiteral("ARQ ALFA enorme.iso")).isEmpty());
    }

    // The window of several: one file, one transfer to both; its row there
    // and in ZORVI's open conversation; DANI's history (no window) keeps the
    // notice and DANI's decision.
    void enviarAVarios()
    {
        TFrmUsuario *c = conversaAberta(QStringLiteral("ZORVI"));
        QVERIFY(c);
        QFile::remove(TFrmUsuario::ArquivoHistorico(QStringLiteral("DANI")));
        w->ListUsuarios->clearSelection();
        for (const QString &nome : {QStringLiteral("ZORVI"), QStringLiteral("DANI")}) {
            const auto achados = w->ListUsuarios->findItems(nome, Qt::MatchExactly);
            QVERIFY(!achados.isEmpty());
            achados.first()->setSelected(true);
        }
        w->BtnVarios->click();
        QPointer<TFrmEnvioVarios> janela = w->findChild<TFrmEnvioVarios *>();
        QVERIFY(janela && janela->isVisible());
        QVERIFY(janela->BtnArquivo->isEnabled());
        const QString arquivo = novoArquivo(QStringLiteral("ata da reunião.docx"), MB + 5);
        const QString nome = QFileInfo(arquivo).fileName();
        responderArquivo(FPasta.path(), {nome});
        janela->BtnArquivo->click();
        QCOMPARE(janela->PainelArquivos->Linhas().size(), 1);
        TLinhaArquivo *l = janela->PainelArquivos->Linhas().first();
        for (Parceiro *p : {zorvi.get(), dani.get()}) {
            QTRY_VERIFY_WITH_TIMEOUT(!linhaDe(*p, QStringLiteral("ARQ ALFA ") + nome.section(u' ', 0, 0)).isEmpty(), 30000);
            const QString linha = linhaDe(*p, QStringLiteral("ARQ ALFA ") + nome.section(u' ', 0, 0));
            QVERIFY2(linha.contains(QStringLiteral(" %1 ").arg(QFileInfo(arquivo).size())), qPrintable(linha));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(l->Estado() == QStringLiteral("Salvo por ZORVI e DANI")
                                      || l->Estado() == QStringLiteral("Salvo por DANI e ZORVI"),
                                  qPrintable(l->Estado()), 15000);
        // One file on the server for both.
        QCOMPARE(l->Chave(), linhaComNome(c->PainelArquivos, nome)->Chave());
        QVERIFY(!conversa(QStringLiteral("DANI")));
        QTRY_COMPARE_WITH_TIMEOUT(w->Roteador()->HistoricosPendentes(), 0, 5000);
        QFile f(TFrmUsuario::ArquivoHistorico(QStringLiteral("DANI")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString historico = win1252::decode(f.readAll());
        QVERIFY2(historico.contains(QStringLiteral(" - ALFA (para ZORVI)\r\n") + TextoAvisoArquivoCurto(nome, MB + 5)),
                 qPrintable(historico));
        QVERIFY2(historico.contains(QStringLiteral(" - DANI\r\nDANI salvou o arquivo ") + nome), qPrintable(historico));
        janela->close();
    }

private:
    static QStringList botoesVisiveis(const TLinhaArquivo *l)
    {
        QStringList r;
        for (const QAbstractButton *b : {static_cast<const QAbstractButton *>(l->BtnSalvar),
                                         static_cast<const QAbstractButton *>(l->BtnSalvarComo),
                                         static_cast<const QAbstractButton *>(l->BtnRecusar),
                                         static_cast<const QAbstractButton *>(l->BtnCancelar),
                                         static_cast<const QAbstractButton *>(l->BtnAbrirPasta),
                                         static_cast<const QAbstractButton *>(l->BtnRemover)})
            if (b->isVisibleTo(l))
                r << b->text();
        return r;
    }
};

int main(int argc, char **argv)
{
    qputenv("LC_ALL", "pt_BR.UTF-8");
    velurin::teste::CasaTeste casa;
    // The download folder of this run: user-dirs.dirs in its own
    // configuration folder, as the desktop keeps it.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    g_baixados = QDir::cleanPath(config + QStringLiteral("/../Baixados"));
    QDir().mkpath(config);
    QDir().mkpath(g_baixados);
    {
        QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
        if (!dirs.open(QIODevice::WriteOnly))
            return 1;
        dirs.write("XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(g_baixados) + "\"\n");
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    AplicarEstilo(app);
    TesteConversaArquivos t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_conversaarquivos.moc"
