#pragma once
// Windows-1252, the code page in which Velurin's texts travel to and from the
// database and in which conversation histories are stored.
#include <QByteArray>
#include <QString>

namespace velurin::win1252 {

// Encodes s; a character the code page lacks becomes '?' and clears *ok.
QByteArray encode(QStringView s, bool *ok = nullptr);
QString decode(QByteArrayView bytes);
bool canEncode(QStringView s);
// The first character of s that the code page lacks, or a null QChar.
QChar firstUnencodable(QStringView s);

} // namespace velurin::win1252
