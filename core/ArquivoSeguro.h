#pragma once
// Writing a whole file so that a failure never costs the old content.
//
// The bytes go to a new temporary file beside the target; every write, the
// flush to the disk and the close are checked, and only then does the
// temporary file take the target's place (a rename, atomic on one file
// system). On any failure the temporary file is removed and the target is
// left exactly as it was. (QSaveFile is not used: on Qt 6.4 its commit()
// reported success after a buffered write had failed for lack of space,
// and truncated the target.)
#include <QByteArray>
#include <QString>

namespace velurin {

// Replaces the content of `caminho` by `dados`. The new file is readable
// and writable by its owner only. False, with the system's reason in
// *erro, when the file could not be written; the old file is then intact.
bool GravarArquivo(const QString &caminho, const QByteArray &dados, QString *erro = nullptr);

// Writes all of `dados` to the descriptor, going on after partial writes
// and interruptions. 0, or the errno of the failure.
int EscreverTudo(int descritor, const QByteArray &dados);

} // namespace velurin
