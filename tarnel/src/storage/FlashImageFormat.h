// The layouts of the flash image files: the file-system image header and
// the SFI image's chain of sections. Every number is little-endian 32-bit.
//
// File-system image: a 36-byte header, then the file-system region from the
// header's data offset on.
//   0 magic ImageMagic        4 Version            8 data offset
//  12 data length (virtual sectors written)      16 sector size
//  20 FSVersion              24 AppFSVersion      28 FSCompatibility[8]
// SFI image: magic SfiMagic, a word not interpreted, then section records
// of 12 bytes (type, file offset of the next record, a word not
// interpreted), each followed by its data. A section of type
// SfiFilesystemSection holds a complete file-system image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::flash_image {

inline constexpr std::uint32_t ImageMagic = 0xD7F02D1F;
inline constexpr std::uint32_t ImageVersion = 0x00010004;
inline constexpr std::size_t ImageHeaderSize = 36;
// The file-system format this simulator reads, as the log names it.
inline constexpr std::uint32_t FsVersionConstant = 0x05010000;

inline constexpr std::uint32_t SfiMagic = 0x59AB797D;
inline constexpr std::size_t SfiHeaderSize = 8;
inline constexpr std::size_t SfiRecordSize = 12;
inline constexpr std::uint32_t SfiFilesystemSection = 3;

// The branding image goes to the branding sector in pieces of this size.
inline constexpr std::size_t BrandingPiece = 2048;

} // namespace tarnel::flash_image
