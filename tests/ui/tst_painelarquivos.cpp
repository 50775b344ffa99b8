// The files' list of a conversation with real widgets and no database: what
// each row says and offers at each stage of a transfer, an offer shown once
// and turned into its save, what the addressees of a send decided, the
// folder opened for a file saved, the keyboard never taken (and kept in the
// row of a user who had put it there), the conversation's "Enviar
// arquivo..." off without a session and saying why, and the notice of a
// file shown and kept without the sentence meant for older programs.
#include "Arquivos.h"
#include "CasaTeste.h"
#include "Estilo.h"
#include "Locais.h"
#include "Mensagens.h"
#include "PainelArquivos.h"
#include "RoteadorConversas.h"
#include "UUsuario.h"
#include "Win1252.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <memory>

using namespace velurin;

namespace {

using Etapa = TTransferencia::Etapa;

constexpr qint64 MB = 1024 * 1024;

// The buttons a row shows, by their texts, in order.
QStringList botoesVisiveis(const TLinhaArquivo *l)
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

TOfertaArquivo oferta(qint32 id, const QString &nome, qint64 tamanho, const QString &origem = QStringLiteral("ZORVI"))
{
    TOfertaArquivo o;
    o.Arquivo = id;
    o.Origem = origem;
    o.Nome = nome;
    o.Tamanho = tamanho;
    o.Criado = QDateTime::currentDateTime();
    return o;
}

TTransferencia envio(quint64 chave, const QStringList &destinos, Etapa etapa, qint64 feito = 0, qint64 tamanho = 3 * MB)
{
    TTransferencia t;
    t.Chave = chave;
    t.Envio = true;
    t.Arquivo = qint32(chave) + 100;
    t.Destinos = destinos;
    t.Nome = QStringLiteral("relatório.pdf");
    t.Tamanho = tamanho;
    t.Feito = feito;
    t.EtapaAtual = etapa;
    return t;
}

// Receives the URLs QDesktopServices is asked to open.
class Abridor : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> abertas;
public slots:
    void abrir(const QUrl &url) { abertas << url; }
};

} // namespace

class TestePainelArquivos : public QObject
{
    Q_OBJECT

    TRoteadorConversas *FRoteador = nullptr;
    Abridor FAbridor;

private slots:
    void initTestCase()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &FAbridor, "abrir");
        FRoteador = new TRoteadorConversas(this);
        FRoteador->DefinirUsuarioLocal(QStringLiteral("ALFA"));
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void cleanup()
    {
        FRoteador->DefinirArquivos(nullptr);
        QList<QPointer<TFrmUsuario>> janelas;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *c = qobject_cast<TFrmUsuario *>(w))
                janelas << c;
        qDeleteAll(janelas);
    }

    void etapas_data()
    {
        QTest::addColumn<TTransferencia>("t");
        QTest::addColumn<QString>("estado");
        QTest::addColumn<QStringList>("botoes");
        QTest::addColumn<int>("barra");     // -1 hidden, -2 busy, else the value in thousandths

        const QStringList cancelar{QStringLiteral("Cancelar")};
        const QStringList x{QStringLiteral("x")};
        // A file offered can still be withdrawn while somebody has not decided.
        const QStringList cancelarOuX{QStringLiteral("Cancelar"), QStringLiteral("x")};
        TTransferencia t = envio(1, {QStringLiteral("BETO")}, Etapa::Enviando, qint64(12.3 * MB), 200 * MB);
        t.BytesPorSegundo = 25.1 * MB;
        t.SegundosRestantes = 7;
        QTest::newRow("enviando") << t << QStringLiteral("12,3 MB de 200 MB — 25,1 MB/s — 7 s restantes") << cancelar << 61;
        t.SegundosRestantes = 1;
        QTest::newRow("um segundo") << t << QStringLiteral("12,3 MB de 200 MB — 25,1 MB/s — 1 s restante") << cancelar << 61;
        t.SegundosRestantes = 80;
        QTest::newRow("minutos") << t << QStringLiteral("12,3 MB de 200 MB — 25,1 MB/s — 1 min 20 s restantes") << cancelar << 61;

        TTransferencia r = envio(2, {}, Etapa::Recebendo, 0, 3 * MB);
        r.Envio = false;
        r.Origem = QStringLiteral("ZORVI");
        QTest::newRow("recebendo, nada ainda") << r << QStringLiteral("0 bytes de 3 MB") << cancelar << 0;
        r.Feito = 3 * MB / 2;
        QTest::newRow("recebendo, metade") << r << QStringLiteral("1,5 MB de 3 MB") << cancelar << 500;

        QTest::newRow("preparando") << envio(3, {QStringLiteral("BETO")}, Etapa::Preparando)
                                    << QStringLiteral("Preparando o envio...") << cancelar << -2;
        QTest::newRow("oferecido a um") << envio(4, {QStringLiteral("BETO")}, Etapa::Oferecido, 3 * MB)
                                        << QStringLiteral("Enviado; aguardando BETO") << cancelarOuX << -1;
        QTest::newRow("oferecido a três")
            << envio(5, {QStringLiteral("ANA"), QStringLiteral("BETO"), QStringLiteral("CARLA")}, Etapa::Oferecido, 3 * MB)
            << QStringLiteral("Enviado; aguardando ANA, BETO e CARLA") << cancelarOuX << -1;

        TTransferencia s = r;
        s.Chave = 6;
        s.EtapaAtual = Etapa::Salvo;
        s.Feito = s.Tamanho;
        s.Caminho = QStringLiteral("/tmp/baixados/relatório (2).pdf");
        QTest::newRow("salvo") << s << QStringLiteral("Salvo em /tmp/baixados/relatório (2).pdf")
                               << QStringList{QStringLiteral("Abrir pasta"), QStringLiteral("x")} << -1;
        TTransferencia c = envio(7, {QStringLiteral("BETO")}, Etapa::Cancelado, MB);
        c.Texto = QStringLiteral("Envio cancelado.");
        QTest::newRow("cancelado") << c << QStringLiteral("Envio cancelado.") << x << -1;
        TTransferencia f = r;
        f.Chave = 8;
        f.EtapaAtual = Etapa::Falhou;
        f.Texto = QStringLiteral("O arquivo relatório.pdf chegou diferente do que foi enviado (SHA-256): nada foi salvo.");
        QTest::newRow("falhou") << f << f.Texto << x << -1;
        f.Texto.clear();
        QTest::newRow("falhou sem texto") << f << QStringLiteral("Falhou") << x << -1;
    }
    // Each stage of a transfer as its row tells it.
    void etapas()
    {
        QFETCH(TTransferencia, t);
        QFETCH(QString, estado);
        QFETCH(QStringList, botoes);
        QFETCH(int, barra);
        TPainelArquivos painel;
        painel.resize(560, 100);
        painel.show();
        painel.MostrarTransferencia(t);
        QCOMPARE(painel.Linhas().size(), 1);
        TLinhaArquivo *l = painel.LinhaDaTransferencia(t.Chave);
        QVERIFY(l);
        QCOMPARE(l->Estado(), estado);
        QCOMPARE(l->LabelNome->Texto(), QStringLiteral("relatório.pdf (%1)").arg(TextoTamanho(t.Tamanho)));
        QCOMPARE(botoesVisiveis(l), botoes);
        QCOMPARE(l->Terminada(), t.Terminada());
        if (barra == -1) {
            QVERIFY(!l->Barra->isVisibleTo(l));
        } else {
            QVERIFY(l->Barra->isVisibleTo(l));
            if (barra == -2)
                QCOMPARE(l->Barra->maximum(), 0);
            else
                QCOMPARE(l->Barra->value(), barra);
        }
    }

    // An offer: one row however often it is told, its three buttons, and
    // what each asks for; a name with a path in it is shown as a plain name.
    void ofertaUmaVezComTresBotoes()
    {
        TPainelArquivos painel;
        painel.show();
        QVERIFY(painel.isHidden() || painel.Linhas().isEmpty());
        QSignalSpy salvar(&painel, &TPainelArquivos::salvarPedido);
        QSignalSpy salvarComo(&painel, &TPainelArquivos::salvarComoPedido);
        QSignalSpy recusar(&painel, &TPainelArquivos::recusarPedido);
        const TOfertaArquivo o = oferta(41, QStringLiteral("../../etc/planilha.ods"), 850 * 1024);
        painel.MostrarOferta(o);
        painel.MostrarOferta(o);
        QCOMPARE(painel.Linhas().size(), 1);
        QVERIFY(painel.isVisible());
        TLinhaArquivo *l = painel.LinhaDaOferta(41);
        QVERIFY(l && l->Oferta());
        QCOMPARE(l->LabelNome->Texto(), QStringLiteral("planilha.ods (850 KB)"));
        QVERIFY2(l->Estado().startsWith(QStringLiteral("Oferecido por ZORVI às ")), qPrintable(l->Estado()));
        QCOMPARE(botoesVisiveis(l), (QStringList{QStringLiteral("Salvar"), QStringLiteral("Salvar como..."),
                                                 QStringLiteral("Recusar")}));
        l->BtnSalvar->click();
        l->BtnSalvarComo->click();
        l->BtnRecusar->click();
        QCOMPARE(salvar.size(), 1);
        QCOMPARE(salvar.at(0).at(0).toInt(), 41);
        QCOMPARE(salvarComo.size(), 1);
        QCOMPARE(salvarComo.at(0).at(0).toInt(), 41);
        QCOMPARE(salvarComo.at(0).at(1).toString(), o.Nome);
        QCOMPARE(recusar.size(), 1);

        // Refused (or taken back by the sender): it says so and keeps only
        // its "x", which takes it off; the list goes when it is empty.
        painel.MarcarRecusada(41);
        QCOMPARE(l->Estado(), QStringLiteral("Recusado"));
        QCOMPARE(botoesVisiveis(l), QStringList{QStringLiteral("x")});
        painel.MostrarOferta(o);
        QCOMPARE(painel.Linhas().size(), 1);
        painel.MostrarOferta(oferta(42, QStringLiteral("foto.jpg"), 2 * MB));
        painel.RetirarOferta(42, QStringLiteral("O arquivo não está mais disponível: quem o enviou cancelou o envio."));
        QCOMPARE(painel.LinhaDaOferta(42)->Estado(),
                 QStringLiteral("O arquivo não está mais disponível: quem o enviou cancelou o envio."));
        QCOMPARE(botoesVisiveis(painel.LinhaDaOferta(42)), QStringList{QStringLiteral("x")});
        l->BtnRemover->click();
        painel.LinhaDaOferta(42)->BtnRemover->click();
        QVERIFY(painel.Linhas().isEmpty());
        QVERIFY(painel.isHidden());
    }

    // Saving: the offer's row follows the save to its end, and "Abrir
    // pasta" opens the folder the file is in.
    void ofertaViraSalvamento()
    {
        TPainelArquivos painel;
        painel.show();
        painel.MostrarOferta(oferta(7, QStringLiteral("contrato.pdf"), 4 * MB));
        painel.MarcarSalvando(7, 900);
        QCOMPARE(painel.Linhas().size(), 1);
        TLinhaArquivo *l = painel.LinhaDaTransferencia(900);
        QVERIFY(l);
        QVERIFY(!l->Oferta());
        QCOMPARE(botoesVisiveis(l), QStringList{QStringLiteral("Cancelar")});
        QCOMPARE(l->Estado(), QStringLiteral("0 bytes de 4 MB"));
        // The offer told again meanwhile (a new login) adds nothing.
        painel.MostrarOferta(oferta(7, QStringLiteral("contrato.pdf"), 4 * MB));
        QCOMPARE(painel.Linhas().size(), 1);

        TTransferencia t;
        t.Chave = 900;
        t.Envio = false;
        t.Arquivo = 7;
        t.Origem = QStringLiteral("ZORVI");
        t.Nome = QStringLiteral("contrato.pdf");
        t.Tamanho = 4 * MB;
        t.Feito = MB;
        t.EtapaAtual = Etapa::Recebendo;
        painel.MostrarTransferencia(t);
        QCOMPARE(l->Barra->value(), 250);
        t.EtapaAtual = Etapa::Salvo;
        t.Feito = t.Tamanho;
        t.Caminho = QDir::temp().filePath(QStringLiteral("baixados/contrato.pdf"));
        painel.MostrarTransferencia(t);
        // A late word of the same save changes nothing any more.
        TTransferencia velho = t;
        velho.EtapaAtual = Etapa::Recebendo;
        velho.Feito = 2 * MB;
        painel.MostrarTransferencia(velho);
        QCOMPARE(l->Estado(), QStringLiteral("Salvo em ") + QDir::toNativeSeparators(t.Caminho));
        FAbridor.abertas.clear();
        l->BtnAbrirPasta->click();
        QCOMPARE(FAbridor.abertas, QList<QUrl>{QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("baixados")))});
    }

    // The row of a file sent to several follows what each one decided.
    void decisoesDeVarios()
    {
        TPainelArquivos painel;
        painel.show();
        const QStringList tres{QStringLiteral("ANA"), QStringLiteral("BETO"), QStringLiteral("CARLA")};
        painel.MostrarTransferencia(envio(30, tres, Etapa::Enviando, MB));
        painel.MostrarTransferencia(envio(30, tres, Etapa::Oferecido, 3 * MB));
        TLinhaArquivo *l = painel.LinhaDaTransferencia(30);
        struct Caso
        {
            TDecisaoArquivo d;
            QString estado;
        };
        const QList<Caso> casos{
            {{130, 30, QStringLiteral("ANA"), QStringLiteral("relatório.pdf"), true},
             QStringLiteral("Salvo por ANA; aguardando BETO e CARLA")},
            {{130, 30, QStringLiteral("BETO"), QStringLiteral("relatório.pdf"), false},
             QStringLiteral("Salvo por ANA; recusado por BETO; aguardando CARLA")},
            // Sent by an earlier run of the program: found by the file.
            {{130, 0, QStringLiteral("CARLA"), QStringLiteral("relatório.pdf"), true},
             QStringLiteral("Salvo por ANA e CARLA; recusado por BETO")},
            // Another file's decision is not this row's.
            {{999, 31, QStringLiteral("ANA"), QStringLiteral("outro.pdf"), false},
             QStringLiteral("Salvo por ANA e CARLA; recusado por BETO")},
        };
        for (const Caso &c : casos) {
            painel.MostrarDecisao(c.d);
            QCOMPARE(l->Estado(), c.estado);
        }
        QCOMPARE(TPainelArquivos::TextoDecisao(casos[0].d), QStringLiteral("ANA salvou o arquivo relatório.pdf"));
        QCOMPARE(TPainelArquivos::TextoDecisao(casos[1].d), QStringLiteral("BETO recusou o arquivo relatório.pdf"));
    }

    // The list is as tall as its rows, whatever each shows, up to three;
    // from the fourth on it scrolls.
    void alturaDaLista()
    {
        QWidget janela;
        auto *painel = new TPainelArquivos(&janela);
        painel->setGeometry(0, 0, 540, 10);
        janela.resize(560, 400);
        janela.show();
        auto *rolagem = painel->findChild<QScrollArea *>();
        QVERIFY(rolagem);
        // Laid out: the rows have their heights, one under the other.
        auto assentado = [&] {
            const QList<TLinhaArquivo *> linhas = painel->Linhas();
            for (qsizetype i = 1; i < linhas.size(); ++i)
                if (linhas[i]->y() < linhas[i - 1]->geometry().bottom() || linhas[i]->height() < linhas[i]->sizeHint().height())
                    return false;
            return !linhas.isEmpty();
        };
        painel->MostrarOferta(oferta(1, QStringLiteral("a.txt"), 10));
        painel->MostrarTransferencia(envio(2, {QStringLiteral("ZORVI")}, Etapa::Preparando));
        painel->MostrarTransferencia(envio(2, {QStringLiteral("ZORVI")}, Etapa::Enviando, MB));
        painel->MostrarTransferencia(envio(3, {QStringLiteral("ZORVI")}, Etapa::Oferecido, 3 * MB));
        QTRY_VERIFY(assentado());
        QCOMPARE(rolagem->verticalScrollBar()->maximum(), 0);
        QVERIFY(painel->Linhas().last()->geometry().bottom() < rolagem->viewport()->height());
        painel->MostrarTransferencia(envio(4, {QStringLiteral("ZORVI")}, Etapa::Enviando, MB));
        QTRY_VERIFY(assentado() && rolagem->verticalScrollBar()->maximum() > 0);
        // The new row is the one in sight.
        QTRY_VERIFY(painel->Linhas().last()->geometry().bottom() - rolagem->verticalScrollBar()->value()
                    < rolagem->viewport()->height());
    }

    // The list growing above the typing box leaves the conversation's last
    // line in sight; a conversation the user scrolled up stays where it is.
    void conversaFicaNoFim()
    {
        TFrmUsuario *c = FRoteador->Abrir(QStringLiteral("ZORVI"));
        c->resize(708, 424);
        QStringList linhas;
        for (int i = 0; i < 60; ++i)
            linhas << QStringLiteral("linha %1").arg(i);
        c->EditRecebido->AdicionarLinhas(linhas);
        QScrollBar *barra = c->EditRecebido->verticalScrollBar();
        QTRY_VERIFY(barra->maximum() > 0 && barra->value() == barra->maximum());
        const int antes = c->EditRecebido->viewport()->height();
        for (qint32 id = 1; id <= 3; ++id)
            FRoteador->ReceberOferta(oferta(200 + id, QStringLiteral("f%1.txt").arg(id), 10));
        QTRY_VERIFY(c->EditRecebido->viewport()->height() < antes);
        QTRY_COMPARE(barra->value(), barra->maximum());

        barra->setValue(barra->maximum() / 2);
        const int meio = barra->value();
        c->PainelArquivos->LinhaDaOferta(201)->BtnRecusar->click();
        c->PainelArquivos->MarcarRecusada(201);
        c->PainelArquivos->LinhaDaOferta(201)->BtnRemover->click();
        QTRY_VERIFY(c->EditRecebido->viewport()->height() > antes - 200 && c->PainelArquivos->Linhas().size() == 2);
        QCOMPARE(barra->value(), meio);
    }

    // What arrives never takes the keyboard nor raises the window; a user
    // who put the keyboard on a row keeps it there, in the Tab order
    // between the conversation and the typing box.
    void tecladoFicaOndeEsta()
    {
        TFrmUsuario *c = FRoteador->Abrir(QStringLiteral("ZORVI"));
        QLineEdit outra;
        outra.setWindowTitle(QStringLiteral("outro programa"));
        outra.show();
        outra.activateWindow();
        outra.setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&outra));
        QTRY_COMPARE(QApplication::focusWidget(), &outra);

        FRoteador->ReceberOferta(oferta(51, QStringLiteral("a.txt"), 10));
        TTransferencia t = envio(60, {QStringLiteral("ZORVI")}, Etapa::Preparando);
        for (qint64 feito = 0; feito <= t.Tamanho; feito += MB / 2) {
            t.EtapaAtual = Etapa::Enviando;
            t.Feito = feito;
            FRoteador->AtualizarTransferencia(t);
        }
        QCOMPARE(c->PainelArquivos->Linhas().size(), 2);
        QCOMPARE(QApplication::activeWindow(), &outra);
        QCOMPARE(QApplication::focusWidget(), &outra);
        QVERIFY(c->NaoLida());

        // The user comes to the window and tabs to the send's Cancelar.
        c->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c));
        TLinhaArquivo *oferecida = c->PainelArquivos->LinhaDaOferta(51);
        TLinhaArquivo *enviada = c->PainelArquivos->LinhaDaTransferencia(60);
        c->EditRecebido->setFocus();
        QStringList caminho;
        for (int i = 0; i < 6 && QApplication::focusWidget() != c->EditMenssagem; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (auto *b = qobject_cast<QAbstractButton *>(QApplication::focusWidget()))
                caminho << b->text();
        }
        QCOMPARE(caminho, (QStringList{QStringLiteral("Salvar"), QStringLiteral("Salvar como..."),
                                       QStringLiteral("Recusar"), QStringLiteral("Cancelar")}));
        QCOMPARE(QApplication::focusWidget(), c->EditMenssagem);
        enviada->BtnCancelar->setFocus();
        // It ends under the keyboard: the keyboard stays in the row, on "x";
        // "x" with the keyboard takes the row off and goes on to the next.
        t.EtapaAtual = Etapa::Falhou;
        t.Texto = QStringLiteral("O servidor recusou o arquivo.");
        FRoteador->AtualizarTransferencia(t);
        QCOMPARE(QApplication::focusWidget(), enviada->BtnRemover);
        QTest::keyClick(enviada->BtnRemover, Qt::Key_Space);
        QCOMPARE(c->PainelArquivos->Linhas().size(), 1);
        QCOMPARE(QApplication::focusWidget(), oferecida->BtnSalvar);
        c->PainelArquivos->MarcarRecusada(51);
        QCOMPARE(QApplication::focusWidget(), oferecida->BtnRemover);
        QTest::keyClick(oferecida->BtnRemover, Qt::Key_Space);
        QCOMPARE(QApplication::focusWidget(), c->EditMenssagem);
        QVERIFY(c->PainelArquivos->isHidden());
    }

    // The router: an offer reaches its sender's window, created without the
    // keyboard, once; a window opened later still has it until the user
    // decided; saving turns it into the save's row.
    void ofertaPeloRoteador()
    {
        TArquivos arquivos(QStringLiteral("ALFA"));     // not started: nothing reaches a server
        FRoteador->DefinirArquivos(&arquivos);
        QVERIFY(!FRoteador->Conversa(QStringLiteral("ZORVI")));
        const TOfertaArquivo o = oferta(77, QStringLiteral("notas.txt"), 1234);
        FRoteador->ReceberOferta(o);
        FRoteador->ReceberOferta(o);
        QPointer<TFrmUsuario> c = FRoteador->Conversa(QStringLiteral("zorvi"));
        QVERIFY(c && c->isVisible());
        QCOMPARE(c->PainelArquivos->Linhas().size(), 1);
        QCOMPARE(c->StatusTexto->text(), QStringLiteral("ZORVI quer lhe enviar o arquivo notas.txt"));

        c->close();
        QTRY_VERIFY(!c);
        c = FRoteador->Abrir(QStringLiteral("ZORVI"));
        QVERIFY(c->PainelArquivos->LinhaDaOferta(77));
        c->PainelArquivos->LinhaDaOferta(77)->BtnSalvar->click();
        TLinhaArquivo *l = c->PainelArquivos->Linhas().value(0);
        QVERIFY(l && !l->Oferta() && l->Chave() != 0);
        QCOMPARE(botoesVisiveis(l), QStringList{QStringLiteral("Cancelar")});

        // Decided: a window opened later no longer offers it.
        c->close();
        QTRY_VERIFY(!c);
        FRoteador->ReceberOferta(o);
        QVERIFY(!FRoteador->Conversa(QStringLiteral("ZORVI")));
        c = FRoteador->Abrir(QStringLiteral("ZORVI"));
        QVERIFY(!c->PainelArquivos->LinhaDaOferta(77));
    }

    void botaoEnviarArquivo_data()
    {
        QTest::addColumn<int>("sessao");    // 0 none, 1 not asked yet, 2 the database has no files
        QTest::addColumn<QString>("dica");
        QTest::newRow("sem sessão") << 0 << QStringLiteral("Conecte-se para enviar arquivos.");
        QTest::newRow("servidor ainda não respondeu") << 1 << QStringLiteral("Aguardando o servidor para enviar arquivos...");
        QTest::newRow("banco sem arquivos") << 2 << QStringLiteral("O banco de dados não foi atualizado.");
    }
    // "Enviar arquivo..." is off while files cannot go, and says why; a
    // file dragged over the window is then not taken.
    void botaoEnviarArquivo()
    {
        QFETCH(int, sessao);
        QFETCH(QString, dica);
        std::unique_ptr<TArquivos> arquivos;
        if (sessao > 0) {
            arquivos = std::make_unique<TArquivos>(QStringLiteral("ALFA"));
            FRoteador->DefinirArquivos(arquivos.get());
            if (sessao == 2)
                emit arquivos->indisponivel(dica);
        }
        TFrmUsuario *c = FRoteador->Abrir(QStringLiteral("ZORVI"));
        QCOMPARE(c->BtnArquivo->text(), QStringLiteral("Enviar &arquivo..."));
        QVERIFY(!c->BtnArquivo->isEnabled());
        QCOMPARE(c->BtnArquivo->toolTip(), dica);
        QMimeData dados;
        dados.setUrls({QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("x.txt")))});
        QDragEnterEvent entrada(QPoint(5, 5), Qt::CopyAction, &dados, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(c, &entrada);
        QVERIFY(!entrada.isAccepted());
        // The session ends: the window says so again.
        arquivos.reset();
        QCOMPARE(c->BtnArquivo->toolTip(), QStringLiteral("Conecte-se para enviar arquivos."));
    }

    void avisoDeArquivo_data()
    {
        QTest::addColumn<qint32>("arquivo");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("mostrado");
        const QString longo = TextoAvisoArquivo(QStringLiteral("relatório.pdf"), 12897485);
        QTest::newRow("aviso de arquivo") << 12 << longo << QStringLiteral("Enviou o arquivo relatório.pdf (12,3 MB).");
        QTest::newRow("já curto") << 12 << QStringLiteral("Enviou o arquivo a.txt (17 bytes).")
                                  << QStringLiteral("Enviou o arquivo a.txt (17 bytes).");
        // Typed by someone: an ordinary message stays as it was.
        QTest::newRow("mensagem comum") << 0 << longo << longo;
    }
    // The notice of a file in the conversation and its history, without
    // what only an older program needs.
    void avisoDeArquivo()
    {
        QFETCH(qint32, arquivo);
        QFETCH(QString, texto);
        QFETCH(QString, mostrado);
        QFile::remove(TFrmUsuario::ArquivoHistorico(QStringLiteral("ZORVI")));
        TMsgRecebida m;
        m.Origem = QStringLiteral("ZORVI");
        m.Destino = QStringLiteral("ALFA");
        m.Cmd = QStringLiteral("MSG");
        m.Data = QDate::currentDate();
        m.Horas = QTime::currentTime();
        m.Msg = texto;
        m.Arquivo = arquivo;
        FRoteador->Entregar(m, false);
        TFrmUsuario *c = FRoteador->Conversa(QStringLiteral("ZORVI"));
        QVERIFY(c);
        QCOMPARE(c->EditRecebido->Linhas().last(), mostrado);
        QFile historico(TFrmUsuario::ArquivoHistorico(QStringLiteral("ZORVI")));
        QVERIFY(historico.open(QIODevice::ReadOnly));
        QVERIFY(win1252::decode(historico.readAll()).endsWith(mostrado + QStringLiteral("\r\n")));
    }
};

int main(int argc, char **argv)
{
    qputenv("LC_ALL", "pt_BR.UTF-8");
    velurin::teste::CasaTeste casa;
    QApplication app(argc, argv);
    AplicarEstilo(app);
    TestePainelArquivos t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_painelarquivos.moc"
