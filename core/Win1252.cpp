/*
 * Converts between UTF-16 text and single-byte Windows-1252. Code points below 0x80 and from 0xA0
 * to 0xFF map to the byte of the same value, while the 0x80..0x9F byte range goes through the
 * table, which encoding searches linearly. encode replaces what it cannot map with '?', and
 * canEncode and firstUnencodable let a caller check beforehand.
 */
#include "Win1252.h"

#include <array>

namespace velurin::win1252 {
namespace {

// 0x80..0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

int byteFor(char16_t c)
{
    // Code points 0x80..0x9F are not passed through, even those that decode produces for undefined
    // bytes; they encode only if the table holds them, otherwise -1.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] && kHigh[i] == c)
            return 0x80 + i;
    return -1;
}

} // namespace

QByteArray encode(QStringView s, bool *ok)
{
    QByteArray out;
    out.reserve(s.size());
    bool all = true;
    for (QChar ch : s) {
        const int b = byteFor(ch.unicode());
        if (b < 0) {
            all = false;
            out.append('?');
        } else {
            out.append(char(b));
        }
    }
    if (ok)
        *ok = all;
    return out;
}

QString decode(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const uchar b = uchar(c);
        // An undefined byte keeps its own code point, as Windows decodes it.
        out.append(b >= 0x80 && b < 0xA0 && kHigh[b - 0x80] ? QChar(kHigh[b - 0x80]) : QChar(b));
    }
    return out;
}

QChar firstUnencodable(QStringView s)
{
    for (QChar ch : s)
        if (byteFor(ch.unicode()) < 0)
            return ch;
    // A null QChar cannot be mistaken for a failure, because U+0000 always encodes.
    return {};
}

bool canEncode(QStringView s)
{
    return firstUnencodable(s).isNull();
}

} // namespace velurin::win1252
