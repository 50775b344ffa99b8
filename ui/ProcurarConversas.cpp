/*
 * A search dialog over the conversation histories. Procurar runs ProcurarNasConversas on
 * PastaHistoricos() with at most kLimite lines. It stores the term and the result, then hands the
 * found lines to TModeloAchados, which feeds the table. TextoContagem and AbrirResultado read what
 * the last Procurar stored, so they describe that search even after the box is edited. Choosing a
 * row emits abrirPedido. The first programmatic show centres the dialog over its owner.
 */
#include "ProcurarConversas.h"

#include "Locais.h"
#include "PosicaoDialogo.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>

namespace velurin {

// The lines found, one row each: partner, date, the line.
class TModeloAchados : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    // A full reset rather than row inserts, because each search replaces everything. The view
    // loses its current index, so Procurar sets it again afterwards.
    void Definir(const QList<TAchado> &achados)
    {
        beginResetModel();
        FAchados = achados;
        endResetModel();
    }
    // Not checked here: AbrirResultado tests the row against rowCount before calling.
    const TAchado &Achado(int linha) const { return FAchados.at(linha); }

    // A flat table: only the invisible root has rows; any valid parent has none.
    int rowCount(const QModelIndex &pai = {}) const override { return pai.isValid() ? 0 : int(FAchados.size()); }
    int columnCount(const QModelIndex &pai = {}) const override { return pai.isValid() ? 0 : 3; }

    // Column 2, the line itself, also answers the tooltip role. Word wrap is off and the column is
    // stretched, so long lines are cut, and the tooltip shows them whole.
    QVariant data(const QModelIndex &indice, int papel) const override
    {
        if (!indice.isValid() || indice.row() >= FAchados.size())
            return {};
        const TAchado &a = FAchados.at(indice.row());
        if (papel == Qt::DisplayRole) {
            switch (indice.column()) {
            case 0: return a.Parceiro;
            case 1: return a.Data;
            default: return a.Texto;
            }
        }
        if (papel == Qt::ToolTipRole && indice.column() == 2)
            return a.Texto;
        return {};
    }

    // Only horizontal display text is set here; the vertical header is hidden, and every other
    // role falls back to Qt's default.
    QVariant headerData(int secao, Qt::Orientation orientacao, int papel) const override
    {
        if (orientacao != Qt::Horizontal || papel != Qt::DisplayRole)
            return QAbstractTableModel::headerData(secao, orientacao, papel);
        switch (secao) {
        case 0: return QStringLiteral("Conversa");
        case 1: return QStringLiteral("Data");
        default: return QStringLiteral("Texto");
        }
    }

private:
    QList<TAchado> FAchados;
};

namespace {

// Lines listed at most; the count says how many there are in all.
constexpr int kLimite = 10000;

// Only n == 1 takes the singular. For example, 1 gives "1 conversa", while 0 and 3 give "0
// conversas" and "3 conversas". The words are UTF-8 literals, hence fromUtf8.
QString Quantos(qsizetype n, const char *um, const char *varios)
{
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? um : varios));
}

} // namespace

TFrmProcurarConversas::TFrmProcurarConversas(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Procurar nas conversas"));
    setWindowRole(QStringLiteral("TFrmProcurarConversas"));
    setSizeGripEnabled(true);

    auto *rotulo = new QLabel(QStringLiteral("&Texto:"), this);
    EditTermo = new QLineEdit(this);
    EditTermo->setPlaceholderText(QStringLiteral("O que foi dito (maiúsculas e acentos não importam)"));
    EditTermo->setClearButtonEnabled(true);
    rotulo->setBuddy(EditTermo);
    BtnProcurar = new QPushButton(QStringLiteral("&Procurar"), this);

    FModelo = new TModeloAchados(this);
    TabelaResultados = new QTableView(this);
    TabelaResultados->setModel(FModelo);
    TabelaResultados->setSelectionBehavior(QAbstractItemView::SelectRows);
    TabelaResultados->setSelectionMode(QAbstractItemView::SingleSelection);
    TabelaResultados->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TabelaResultados->setAlternatingRowColors(true);
    TabelaResultados->setWordWrap(false);
    TabelaResultados->setTabKeyNavigation(false);
    TabelaResultados->verticalHeader()->hide();
    // Rows one text line high plus a little padding, since word wrap is off.
    TabelaResultados->verticalHeader()->setDefaultSectionSize(TabelaResultados->fontMetrics().height() + 6);
    TabelaResultados->horizontalHeader()->setStretchLastSection(true);
    TabelaResultados->horizontalHeader()->setHighlightSections(false);
    // Fixed widths for partner and date; the text column takes the rest through
    // setStretchLastSection.
    TabelaResultados->setColumnWidth(0, 110);
    TabelaResultados->setColumnWidth(1, 140);

    LabelContagem = new QLabel(this);
    LabelContagem->setTextFormat(Qt::PlainText);
    BtnAbrir = new QPushButton(QStringLiteral("&Abrir conversa"), this);
    BtnFechar = new QPushButton(QStringLiteral("Fechar"), this);
    // No default button: Enter searches in the box and opens in the list.
    for (QPushButton *b : {BtnProcurar, BtnAbrir, BtnFechar})
        b->setAutoDefault(false);

    auto *topo = new QHBoxLayout;
    topo->addWidget(rotulo);
    topo->addWidget(EditTermo, 1);
    topo->addWidget(BtnProcurar);
    auto *base = new QHBoxLayout;
    base->addWidget(LabelContagem, 1);
    base->addWidget(BtnAbrir);
    base->addWidget(BtnFechar);
    auto *principal = new QVBoxLayout(this);
    principal->addLayout(topo);
    principal->addWidget(TabelaResultados, 1);
    principal->addLayout(base);

    connect(EditTermo, &QLineEdit::returnPressed, this, &TFrmProcurarConversas::Procurar);
    connect(BtnProcurar, &QPushButton::clicked, this, &TFrmProcurarConversas::Procurar);
    // A double-click or Enter.
    connect(TabelaResultados, &QAbstractItemView::activated, this,
            [this](const QModelIndex &indice) { AbrirResultado(indice.row()); });
    connect(BtnAbrir, &QPushButton::clicked, this, [this] { AbrirResultado(TabelaResultados->currentIndex().row()); });
    connect(BtnFechar, &QPushButton::clicked, this, &QDialog::reject);

    resize(680, 420);
}

// The search runs synchronously on the GUI thread, so the wait cursor covers the whole scan.
void TFrmProcurarConversas::Procurar()
{
    FTermo = EditTermo->text();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FResultado = ProcurarNasConversas(PastaHistoricos(), FTermo, kLimite);
    QApplication::restoreOverrideCursor();
    FModelo->Definir(FResultado.Achados);
    // The first result becomes current, so "Abrir conversa" and Enter work without a click.
    if (FModelo->rowCount() > 0)
        TabelaResultados->setCurrentIndex(FModelo->index(0, 0));
    LabelContagem->setText(TextoContagem());
}

QString TFrmProcurarConversas::TextoContagem() const
{
    // A term that folds to nothing has no count text at all, not even "Nada encontrado".
    if (DobrarParaBusca(FTermo).isEmpty())
        return {};
    QString r;
    if (FResultado.Linhas == 0) {
        r = QStringLiteral("Nada encontrado em %1.").arg(Quantos(FResultado.Arquivos, "conversa", "conversas"));
    } else {
        // For example, Ocorrencias 5, Linhas 3 and Conversas 2 give "5 ocorrências em 3 linhas de
        // 2 conversas.". With Linhas 12000 and 10000 Achados, the text adds "Mostrando as
        // primeiras 10000 linhas.".
        r = QStringLiteral("%1 em %2 de %3.")
                .arg(Quantos(FResultado.Ocorrencias, "ocorrência", "ocorrências"),
                     Quantos(FResultado.Linhas, "linha", "linhas"),
                     Quantos(FResultado.Conversas, "conversa", "conversas"));
        if (FResultado.Linhas > FResultado.Achados.size())
            r += QStringLiteral(" Mostrando as primeiras %1 linhas.").arg(FResultado.Achados.size());
    }
    // Unreadable histories are named by file name only, after the counts.
    if (!FResultado.Ilegiveis.isEmpty()) {
        QStringList nomes;
        for (const QString &caminho : FResultado.Ilegiveis)
            nomes << QFileInfo(caminho).fileName();
        r += QStringLiteral(" Não foi possível ler: %1.").arg(nomes.join(QStringLiteral(", ")));
    }
    return r;
}

void TFrmProcurarConversas::AbrirResultado(int linha)
{
    // With no current row the index is invalid and its row is -1, so the button does nothing.
    if (linha < 0 || linha >= FModelo->rowCount())
        return;
    const TAchado &a = FModelo->Achado(linha);
    // Sends FTermo, the term of the search that produced the list, not the box's current text.
    emit abrirPedido(a.Parceiro, a.Linha, FTermo);
}

void TFrmProcurarConversas::showEvent(QShowEvent *event)
{
    // Spontaneous shows come from the window system, such as a restore. Only a show the program
    // asks for centres the dialog, and only the first time, so later shows keep where the user
    // moved it. Each such show puts the keyboard in the term box.
    if (!event->spontaneous()) {
        if (!FPosicionado) {
            FPosicionado = true;
            CentralizarSobreODono(this);
        }
        EditTermo->setFocus();
        EditTermo->selectAll();
    }
    QDialog::showEvent(event);
}

} // namespace velurin
