// velurin-icones PASTA: writes the application icon, as the program draws
// it, in the sizes of the freedesktop hicolor icon theme:
// PASTA/hicolor/NxN/apps/velurin.png. A size larger than the largest the
// program draws is left out rather than blown up. Needs no display
// (QT_QPA_PLATFORM=offscreen).
#include "Imagens.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velurin-icones PASTA\n");
        return 2;
    }
    const QString raiz = QString::fromLocal8Bit(argv[1]);
    const QIcon icone = velurin::imagens::IconeAplicacao();
    int maior = 0;
    for (const QSize &s : icone.availableSizes())
        maior = qMax(maior, qMin(s.width(), s.height()));
    int escritos = 0;
    for (int n : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        if (n > maior)
            continue;
        const QPixmap pixmap = icone.pixmap(QSize(n, n));
        QImage imagem = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        if (imagem.size() != QSize(n, n)) {
            std::fprintf(stderr, "velurin-icones: %dx%d came out %dx%d\n", n, n, imagem.width(), imagem.height());
            return 1;
        }
        imagem.setDevicePixelRatio(1);
        const QString pasta = QStringLiteral("%1/hicolor/%2x%2/apps").arg(raiz).arg(n);
        const QString arquivo = pasta + QStringLiteral("/velurin.png");
        if (!QDir().mkpath(pasta) || !imagem.save(arquivo, "PNG")) {
            std::fprintf(stderr, "velurin-icones: cannot write %s\n", qPrintable(arquivo));
            return 1;
        }
        ++escritos;
    }
    if (escritos == 0) {
        std::fprintf(stderr, "velurin-icones: the application icon has no picture\n");
        return 1;
    }
    return 0;
}
