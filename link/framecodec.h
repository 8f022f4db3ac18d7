// Modbus RTU frame codec: command texts to request frames, CRC-16/MODBUS,
// and the spaced hex text that the monitor log shows. Stateless.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

namespace FrameCodec {

// Parses "01 03 00 28 00 01" into its bytes. Leading and trailing spaces
// (U+0020 only) are ignored; the rest is split at every Delimiter, an empty
// piece counting as a piece. Each piece is a hex number (either case, leading
// zeros allowed) whose value fits a byte.
// Texts the console never builds (nothing left after trimming, an empty piece,
// a non-hex digit, a value over FF) give no array at all.
std::optional<QByteArray> GetByteArrForHexString(QStringView inHexString, QStringView Delimiter);

// CRC-16/MODBUS (reflected polynomial 0xA001, start 0xFFFF, no final XOR),
// bit by bit, over the first Nums bytes of Data (never past its end).
// Nums <= 0 covers nothing and gives FF FF.
void GetCRC(const QByteArray& Data, qint16 Nums, quint8& crcL, quint8& crcH);

// True when the last two of the first Nums bytes are the CRC (low byte first)
// of the bytes before them. Fewer than 3 bytes, or Nums beyond the array, is false.
bool CheckCRC(const QByteArray& Data, qint16 Nums);

// "0A FF 00": two upper-case digits per byte, single spaces between them;
// empty text for an empty array.
QString GetHEXString(const QByteArray& bData);

// bytes followed by their CRC, low byte first: a frame ready for the line.
QByteArray WithCRC(QByteArray bytes);

// Appends a 16-bit register value, high byte first, as Modbus carries it.
void AppendWord(QByteArray& frame, quint16 value);

// The exact bytes for the line: the parsed command text, then CRC low, CRC high.
// No frame for a text that does not parse.
std::optional<QByteArray> BuildFrame(QStringView commandText);

} // namespace FrameCodec
