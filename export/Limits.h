// Every export's limits in one place: frame sizes, sheet and texture sizes, how many frames an export
// takes and at what rate, how much memory the runtime exports' posed frames may take, and how long a
// name written to the disk may be. The command line, the menu, the agents and the exports themselves
// read them from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvant {

// Frame sizes: sprite sheet, PNG sequence and Lottie frames from 64 to 4096 pixels a side; video from 16.
inline constexpr int kMinFrameSide = 64;
inline constexpr int kMinVideoSide = 16;
inline constexpr int kMaxFrameSide = 4096;

// Sprite sheets: no sheet wider or taller than 8192 pixels, nor above 16,000,000 pixels, nor more than
// 10 frames; DragonBones packs its images into one texture of at most 8192 pixels a side.
inline constexpr int kMaxSheetSide = 8192;
inline constexpr double kMaxSheetArea = 16'000'000;
inline constexpr int kMaxFramesPerSheet = 10;
inline constexpr int kMaxTextureSide = 8192;

// Frames beyond which any export is refused before it starts (an hour and more at 24 fps, the longest
// clip the editor makes): those it renders or fits the picture over, of all its clips together when it
// takes several (every clip of a sprite sheet, PNG sequence or runtime export). A key far out would
// otherwise have every frame up to it rendered, encoded or held in memory.
inline constexpr long long kMaxExportFrames = 100'000;
// The highest frame rate an export takes (the editor sets 1 to 120 frames a second; a file may hold
// any number). Within it, every frame time, key interval and rate product fits easily in an int: a
// video's key interval of two seconds, its stream's time scale (the least common multiple of the
// rate and 48,000), a runtime export's timeline of kMaxExportFrames frames at this rate.
inline constexpr int kMaxExportFps = 1000;

// The memory a runtime export may use, checked before any frame is posed against frames × (bones +
// images) × what one bone or image takes per frame at the most: its posed values, the keys baked from
// them and their text in the file (measured on rigs whose every value changes at every frame, where
// the DragonBones export takes some 1.1 KiB, Lottie half that). 2 GiB holds 100,000 frames of 20 bones
// and images, or 10,000 frames of 200.
inline constexpr std::int64_t kRuntimeBytesPerPose = 1024;
inline constexpr std::int64_t kMaxRuntimeExportBytes = std::int64_t(2) << 30;

// The longest file or folder name, in bytes, that the common file systems take (ext4, XFS, Btrfs, ZFS):
// the folders and files named after clips and projects are cut to it.
inline constexpr std::size_t kMaxFileNameBytes = 255;

}  // namespace quorvant
