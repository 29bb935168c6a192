#pragma once

#include <QtGlobal>

// The records of the Photo Database (iPod_Control/Photos/Photo Database).
// The artwork database of classic iPods (iPod_Control/Artwork/ArtworkDB) is
// built of the same records.
namespace velmora::photodb {

// Record bytes read.
constexpr int kFileHeaderBytes = 28;   // mhfd
constexpr int kHolderBytes = 16;       // mhsd
constexpr int kListBytes = 12;         // mhli, mhla
constexpr int kImageBytes = 52;        // mhii
constexpr int kObjectBytes = 16;       // mhod
constexpr int kReferenceBytes = 36;    // mhni
constexpr int kAlbumBytes = 64;        // mhba
constexpr int kAlbumItemBytes = 20;    // mhia

// What a holder (mhsd) holds.
constexpr quint32 kListImages = 1;
constexpr quint32 kListAlbums = 2;

// Data object (mhod) types.
constexpr quint16 kObjAlbumName = 1;   // UTF-8 string
constexpr quint16 kObjThumbnail = 2;   // child: image reference
constexpr quint16 kObjFileName = 3;    // UTF-16LE string
constexpr quint16 kObjFullSize = 5;    // child: full-size file reference

// Fields of an image record (mhii).
constexpr int kImageId = 16;
constexpr int kImageSongId = 20;       // u64: database id of a track (artwork)
// Fields of an image reference (mhni).
constexpr int kRefFormat = 16;
constexpr int kRefOffset = 20;
constexpr int kRefSize = 24;
constexpr int kRefAddedRows = 28;      // padding, signed 16-bit
constexpr int kRefAddedColumns = 30;
constexpr int kRefHeight = 32;
constexpr int kRefWidth = 34;
// A string body: its length in bytes, then the characters at 12.
constexpr int kStringLength = 0;
constexpr int kStringChars = 12;

} // namespace velmora::photodb
