#pragma once
// Finding what was said: a text compared without regard to case or accents
// ("joao" finds "JOÃO", "acao" finds "Ação", "c" finds "ç"), in one
// conversation or in every history file of a folder.
//
// Both sides are folded the same way: decomposed (NFD), the combining marks
// dropped, case folded. Positions are always given in the original text,
// so what is found can be shown and highlighted where it is.
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace velurin {

// The text as searches compare it: "Ação" gives "acao", "JOÃO" "joao".
QString DobrarParaBusca(QStringView texto);

// A place in a text: where it begins and how many characters it takes.
struct TOcorrencia
{
    qsizetype Inicio = 0;
    qsizetype Tamanho = 0;
    friend bool operator==(const TOcorrencia &, const TOcorrencia &) = default;
};

// Every place where `termo` is in `texto`, without regard to case or
// accents: in order, none overlapping another. None for a term that folds
// to nothing.
QList<TOcorrencia> ProcurarOcorrencias(QStringView texto, QStringView termo);

// A line of a history with the term in it.
struct TAchado
{
    QString Parceiro;       // from the file's name (Conversa-<Parceiro>.vlq)
    QString Arquivo;        // the file's path
    int Linha = 0;          // from 0, as the conversation window counts its lines
    QString Texto;          // the line as the file has it
    // When the message of that line was written, as its header line (at
    // or above it) says: "12/03/2024 14:05:33". Empty when no header
    // precedes it.
    QString Data;
    QList<TOcorrencia> Ocorrencias;     // where the term is in Texto
};

struct TResultadoBusca
{
    // Partner by partner (in the order of the names), line by line; at most
    // the limit asked for.
    QList<TAchado> Achados;
    qsizetype Linhas = 0;       // every line with the term, also beyond the limit
    qsizetype Ocorrencias = 0;  // every occurrence
    int Conversas = 0;          // histories with the term
    int Arquivos = 0;           // histories searched
    QStringList Ilegiveis;      // histories that could not be read
};

// Searches every history in `pasta` (Conversa-*.vlq) for `termo`, as the
// files are now. Each file is read as the conversation window reads it:
// Windows-1252, or UTF-8 or UTF-16 when it begins with a byte-order mark;
// CR LF, CR and LF all end a line. A folder that does not exist has none.
TResultadoBusca ProcurarNasConversas(const QString &pasta, const QString &termo, int limite = 10000);

// The partner of a history file's name ("Conversa-BETO.vlq" gives
// "BETO", the %XX escapes of path characters undone); empty for any other
// name.
QString ParceiroDoHistorico(const QString &nomeArquivo);

// The date and time a header line gives, as written ("12/03/2024 14:05:33"
// of "12/03/2024 14:05:33 - BETO", "12/03/2024" of a midnight one); empty
// when the line is not a header.
QString DataDoCabecalho(QStringView linha);

} // namespace velurin
