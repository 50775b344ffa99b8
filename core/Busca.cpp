#include "Busca.h"

#include "Win1252.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace velurin {
namespace {

// ---- folding -------------------------------------------------------------

// What a table entry says instead of a folded unit: the character folds to
// nothing (a combining mark), or to more than one unit (kept apart). Lone
// surrogates, so never a folded character themselves.
constexpr char16_t kNada = 0xD800;
constexpr char16_t kVarios = 0xD801;

bool MarcaCombinante(char32_t c)
{
    const QChar::Category cat = QChar::category(c);
    return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing;
}

// One character (one code point) folded the slow way: decomposed, without
// its marks, case folded, and again without marks in case the case folding
// gave back a composed letter.
QString DobrarDevagar(const QString &caractere)
{
    auto semMarcas = [](const QString &s) {
        QList<uint> pontos = s.normalized(QString::NormalizationForm_D).toUcs4();
        pontos.removeIf([](uint c) { return MarcaCombinante(char32_t(c)); });
        return QString::fromUcs4(reinterpret_cast<const char32_t *>(pontos.constData()), pontos.size());
    };
    return semMarcas(semMarcas(caractere).toCaseFolded());
}

// Every unit of the Basic Multilingual Plane folded once: a search folds
// each character of the text by a look-up.
struct TabelaDobra
{
    std::array<char16_t, 0x10000> Um {};
    std::vector<std::pair<char16_t, QString>> Varios;     // sorted by unit

    QStringView VariosDe(char16_t c) const
    {
        const auto it = std::lower_bound(Varios.begin(), Varios.end(), c,
                                         [](const auto &par, char16_t u) { return par.first < u; });
        return it->second;
    }
};

const TabelaDobra &Tabela()
{
    static const std::unique_ptr<TabelaDobra> tabela = [] {
        auto t = std::make_unique<TabelaDobra>();
        for (char32_t c = 0; c < 0x10000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;   // never looked up (see Dobrar)
            if (c < 0x80) {
                t->Um[c] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : char16_t(c);
                continue;
            }
            const QString d = DobrarDevagar(QString(QChar(char16_t(c))));
            if (d.isEmpty()) {
                t->Um[c] = kNada;
            } else if (d.size() == 1) {
                t->Um[c] = d.at(0).unicode();
            } else {
                t->Um[c] = kVarios;
                t->Varios.emplace_back(char16_t(c), d);
            }
        }
        return t;
    }();
    return *tabela;
}

// The 256 bytes of Windows-1252 folded: each is one unit, so a file folds
// byte for byte and its positions are the text's. Empty when some byte
// would fold otherwise (then a file is decoded and folded as any text).
const std::array<char16_t, 256> *TabelaAnsi()
{
    static const std::unique_ptr<std::array<char16_t, 256>> tabela = []() -> std::unique_ptr<std::array<char16_t, 256>> {
        auto t = std::make_unique<std::array<char16_t, 256>>();
        for (int b = 0; b < 256; ++b) {
            const char byte = char(b);
            const QString c = win1252::decode(QByteArrayView(&byte, 1));
            const char16_t u = Tabela().Um[c.at(0).unicode()];
            if (u == kNada || u == kVarios)
                return nullptr;
            (*t)[b] = u;
        }
        return t;
    }();
    return tabela.get();
}

// A folded text and where each of its units came from.
struct TDobrado
{
    QString Texto;
    // The original position of each unit of Texto; empty while every unit
    // stands where its character stood (the usual case: nothing dropped,
    // nothing expanded).
    std::vector<qsizetype> Origem;

    qsizetype OrigemDe(qsizetype k) const { return Origem.empty() ? k : Origem[size_t(k)]; }
};

TDobrado Dobrar(QStringView texto, bool comOrigem)
{
    const TabelaDobra &t = Tabela();
    TDobrado r;
    const qsizetype n = texto.size();
    r.Texto.resize(n);
    char16_t *d = reinterpret_cast<char16_t *>(r.Texto.data());
    qsizetype k = 0;
    bool noLugar = true;    // every unit so far where its character was
    // Unit k of the folded text, from character i of the original. The
    // positions are kept only from the first unit that moved (a mark
    // dropped before it, a character that gave two).
    auto escrever = [&](char16_t u, qsizetype i) {
        if (k == r.Texto.size()) {
            r.Texto.resize(k + k / 2 + 16);
            d = reinterpret_cast<char16_t *>(r.Texto.data());
        }
        d[k] = u;
        if (comOrigem) {
            if (noLugar && k != i) {
                noLugar = false;
                r.Origem.reserve(size_t(r.Texto.size()));
                for (qsizetype j = 0; j < k; ++j)
                    r.Origem.push_back(j);
            }
            if (!noLugar)
                r.Origem.push_back(i);
        }
        ++k;
    };
    const char16_t *s = texto.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (QChar::isSurrogate(c)) {
            if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
                // Beyond the table: rare enough to fold the slow way. A
                // pair that stays a pair keeps its places.
                const QString f = DobrarDevagar(QString(reinterpret_cast<const QChar *>(s + i), 2));
                for (qsizetype j = 0; j < f.size(); ++j)
                    escrever(f.at(j).unicode(), f.size() == 2 ? i + j : i);
                ++i;
            } else {
                escrever(c, i);     // half a pair stays as it is
            }
            continue;
        }
        const char16_t u = t.Um[c];
        if (u == kNada)
            continue;
        if (u == kVarios) {
            for (QChar v : t.VariosDe(c))
                escrever(v.unicode(), i);
            continue;
        }
        escrever(u, i);
    }
    r.Texto.truncate(k);
    return r;
}

// The places of a folded term in a folded text, given in the original
// text (of `total` characters). A place takes in the marks that follow its
// last character (they were dropped, but belong to it).
QList<TOcorrencia> Localizar(const TDobrado &texto, qsizetype total, QStringView termo)
{
    QList<TOcorrencia> r;
    if (termo.isEmpty())
        return r;
    const QStringView t(texto.Texto);
    const qsizetype n = t.size();
    for (qsizetype k = t.indexOf(termo); k >= 0; k = t.indexOf(termo, k + termo.size())) {
        const qsizetype inicio = texto.OrigemDe(k);
        const qsizetype ultimo = texto.OrigemDe(k + termo.size() - 1);
        qsizetype e = k + termo.size();
        while (e < n && texto.OrigemDe(e) == ultimo)
            ++e;
        const qsizetype fim = e < n ? texto.OrigemDe(e) : total;
        r.append({inicio, fim - inicio});
    }
    return r;
}

// ---- histories -----------------------------------------------------------

const QString kPrefixo = QStringLiteral("Conversa-");
const QString kExtensao = QStringLiteral(".vlq");

// A history as read: the bytes of a Windows-1252 file (one character a
// byte), or the text of a file with a byte-order mark.
struct THistorico
{
    QByteArray Bytes;
    QString Texto;
    bool Ansi = true;

    qsizetype Tamanho() const { return Ansi ? Bytes.size() : Texto.size(); }
    // Only for line breaks and digits: the same in both forms.
    char16_t At(qsizetype i) const { return Ansi ? char16_t(uchar(Bytes.at(i))) : Texto.at(i).unicode(); }
    QString Trecho(qsizetype de, qsizetype ate) const
    {
        return Ansi ? win1252::decode(QByteArrayView(Bytes).sliced(de, ate - de)) : Texto.sliced(de, ate - de);
    }
};

THistorico Ler(QByteArray dados)
{
    THistorico h;
    if (dados.startsWith("\xEF\xBB\xBF")) {
        h.Ansi = false;
        h.Texto = QString::fromUtf8(QByteArrayView(dados).sliced(3));
    } else if (dados.startsWith("\xFF\xFE") || dados.startsWith("\xFE\xFF")) {
        const bool le = dados.startsWith("\xFF\xFE");
        h.Ansi = false;
        h.Texto.resize((dados.size() - 2) / 2);
        for (qsizetype i = 2, j = 0; i + 1 < dados.size(); i += 2, ++j) {
            const auto a = uchar(dados.at(i)), b = uchar(dados.at(i + 1));
            h.Texto[j] = QChar(le ? char16_t(a | (b << 8)) : char16_t((a << 8) | b));
        }
    } else {
        h.Bytes = std::move(dados);
    }
    return h;
}

TDobrado DobrarHistorico(const THistorico &h)
{
    const std::array<char16_t, 256> *ansi = TabelaAnsi();
    if (!h.Ansi || !ansi)
        return Dobrar(h.Ansi ? win1252::decode(h.Bytes) : h.Texto, true);
    // Byte for byte: the positions are the file's.
    TDobrado r;
    const qsizetype n = h.Bytes.size();
    r.Texto.resize(n);
    char16_t *d = reinterpret_cast<char16_t *>(r.Texto.data());
    const auto *s = reinterpret_cast<const uchar *>(h.Bytes.constData());
    for (qsizetype i = 0; i < n; ++i)
        d[i] = (*ansi)[s[i]];
    return r;
}

bool Quebra(char16_t c)
{
    return c == u'\r' || c == u'\n';
}

// Walks a history's lines forward, and back to the header of a line.
class TLinhas
{
public:
    explicit TLinhas(const THistorico &h)
        : FH(h)
        , FN(h.Tamanho())
    {
    }

    // Counts the lines up to position p (never backwards). CR LF, CR and
    // LF each end a line.
    void IrPara(qsizetype p)
    {
        for (; FPos < p; ++FPos) {
            const char16_t c = FH.At(FPos);
            if (c == u'\n' || (c == u'\r' && !(FPos + 1 < FN && FH.At(FPos + 1) == u'\n'))) {
                ++FLinha;
                FInicio = FPos + 1;
            }
        }
    }
    int Linha() const { return FLinha; }
    qsizetype Inicio() const { return FInicio; }
    qsizetype FimDaLinha(qsizetype de) const
    {
        while (de < FN && !Quebra(FH.At(de)))
            ++de;
        return de;
    }

    // The date of the header at or above the current line. Lines looked at
    // for an earlier call are not looked at again.
    QString Data()
    {
        qsizetype inicio = FInicio;
        int linha = FLinha;
        QString data;
        for (;;) {
            if (linha <= FLinhaData) {
                data = FData;
                break;
            }
            if (inicio < FN && FH.At(inicio) >= u'0' && FH.At(inicio) <= u'9') {
                // A header is short: its first characters say enough.
                const qsizetype fim = std::min(FimDaLinha(inicio), inicio + 200);
                data = DataDoCabecalho(FH.Trecho(inicio, fim));
                if (!data.isEmpty())
                    break;
            }
            if (inicio == 0)
                break;
            // Back over the break (CR LF, CR or LF) to the previous line's start.
            qsizetype p = inicio - 1;
            if (FH.At(p) == u'\n' && p > 0 && FH.At(p - 1) == u'\r')
                --p;
            while (p > 0 && !Quebra(FH.At(p - 1)))
                --p;
            inicio = p;
            --linha;
        }
        FLinhaData = FLinha;
        FData = data;
        return data;
    }

private:
    const THistorico &FH;
    const qsizetype FN;
    qsizetype FPos = 0;
    int FLinha = 0;
    qsizetype FInicio = 0;
    int FLinhaData = -1;
    QString FData;
};

// Searches one history; what it finds goes into `r`.
void ProcurarNoHistorico(const QString &caminho, const QString &parceiro, const QString &termo, int limite,
                         TResultadoBusca &r)
{
    QFile arquivo(caminho);
    QByteArray dados;
    if (!arquivo.open(QIODevice::ReadOnly) || (dados = arquivo.readAll(), arquivo.error() != QFileDevice::NoError)) {
        r.Ilegiveis << caminho;
        return;
    }
    ++r.Arquivos;
    const THistorico h = Ler(std::move(dados));
    const TDobrado dobrado = DobrarHistorico(h);
    const QList<TOcorrencia> ocorrencias = Localizar(dobrado, h.Tamanho(), termo);
    if (ocorrencias.isEmpty())
        return;
    ++r.Conversas;
    r.Ocorrencias += ocorrencias.size();
    TLinhas linhas(h);
    int ultima = -1;
    TAchado *achado = nullptr;
    qsizetype fim = 0;
    for (const TOcorrencia &o : ocorrencias) {
        linhas.IrPara(o.Inicio);
        if (linhas.Linha() != ultima) {
            ultima = linhas.Linha();
            ++r.Linhas;
            achado = nullptr;
            if (r.Achados.size() >= limite)
                continue;
            fim = linhas.FimDaLinha(o.Inicio);
            TAchado a;
            a.Parceiro = parceiro;
            a.Arquivo = caminho;
            a.Linha = ultima;
            a.Texto = h.Trecho(linhas.Inicio(), fim);
            a.Data = linhas.Data();
            r.Achados.append(std::move(a));
            achado = &r.Achados.last();
        }
        if (achado) {
            const qsizetype de = o.Inicio - linhas.Inicio();
            achado->Ocorrencias.append({de, std::min(o.Inicio + o.Tamanho, fim) - o.Inicio});
        }
    }
}

bool Hex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

} // namespace

QString DobrarParaBusca(QStringView texto)
{
    return Dobrar(texto, false).Texto;
}

QList<TOcorrencia> ProcurarOcorrencias(QStringView texto, QStringView termo)
{
    const QString t = DobrarParaBusca(termo);
    if (t.isEmpty())
        return {};
    return Localizar(Dobrar(texto, true), texto.size(), t);
}

QString ParceiroDoHistorico(const QString &nomeArquivo)
{
    if (!nomeArquivo.startsWith(kPrefixo) || !nomeArquivo.endsWith(kExtensao)
        || nomeArquivo.size() <= kPrefixo.size() + kExtensao.size())
        return {};
    const QStringView nome = QStringView(nomeArquivo).sliced(kPrefixo.size(),
                                                             nomeArquivo.size() - kPrefixo.size() - kExtensao.size());
    // The name as the conversation window escaped it: every %XX is an escape.
    QString r;
    r.reserve(nome.size());
    for (qsizetype i = 0; i < nome.size(); ++i) {
        if (nome.at(i) == u'%' && i + 2 < nome.size() && Hex(nome.at(i + 1)) && Hex(nome.at(i + 2))) {
            r += QChar(char16_t(nome.sliced(i + 1, 2).toUShort(nullptr, 16)));
            i += 2;
        } else {
            r += nome.at(i);
        }
    }
    return r;
}

QString DataDoCabecalho(QStringView linha)
{
    // A date in the short format of any regional settings (12/03/2024,
    // 3/12/24, 12.03.24, 2024-03-12), the time when there is one (14:05:33,
    // 2:05:33 PM), " - " and the author.
    static const QRegularExpression cabecalho(QStringLiteral(
        R"(^(\d{1,4}([./-])\d{1,2}\2\d{1,4}(?:,? \d{1,2}[:.]\d{2}(?:[:.]\d{2})?(?:[ \x{A0}\x{202F}]?[AaPp]\.? ?[Mm]\.?)?)?) - \S)"));
    const QRegularExpressionMatch m = cabecalho.match(linha.toString());
    return m.hasMatch() ? m.captured(1) : QString();
}

TResultadoBusca ProcurarNasConversas(const QString &pasta, const QString &termo, int limite)
{
    TResultadoBusca r;
    const QString dobrado = DobrarParaBusca(termo);
    if (dobrado.isEmpty())
        return r;
    const QDir dir(pasta);
    const QStringList nomes = dir.entryList({kPrefixo + u'*' + kExtensao}, QDir::Files | QDir::CaseSensitive,
                                            QDir::Name | QDir::IgnoreCase);
    for (const QString &nome : nomes) {
        const QString parceiro = ParceiroDoHistorico(nome);
        if (!parceiro.isEmpty())
            ProcurarNoHistorico(dir.filePath(nome), parceiro, dobrado, limite, r);
    }
    return r;
}

} // namespace velurin
