#pragma once
// A home of the test run's own: the user's data and configuration folders
// (XDG_DATA_HOME, XDG_CONFIG_HOME) inside a temporary folder, so the
// outgoing queue, the histories of an installed program and the window
// places start empty and land nowhere else. Create it before the
// application object.
#include <QFile>
#include <QTemporaryDir>

namespace velurin::teste {

class CasaTeste
{
public:
    CasaTeste()
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(FPasta.filePath(QStringLiteral("dados"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FPasta.filePath(QStringLiteral("config"))));
    }

private:
    QTemporaryDir FPasta;
};

} // namespace velurin::teste
