// Every export's limits in one place: frame sizes, sheet and texture sizes, how many frames the
// runtime exports carry and how much memory their posed frames may take. The command line, the menu,
// the agents and the exports themselves read them from here.
#pragma once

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

// Frames of all clips together beyond which a runtime export (Lottie, DragonBones) is refused (an hour
// and more at 24 fps): a key far out would otherwise have every frame up to it held in memory.
inline constexpr long long kMaxRuntimeExportFrames = 100'000;

// The memory a runtime export may use, checked before any frame is posed against frames × (bones +
// images) × what one bone or image takes per frame at the most: its posed values, the keys baked from
// them and their text in the file (measured on rigs whose every value changes at every frame, where
// the DragonBones export takes some 1.1 KiB, Lottie half that). 2 GiB holds 100,000 frames of 20 bones
// and images, or 10,000 frames of 200.
inline constexpr std::int64_t kRuntimeBytesPerPose = 1024;
inline constexpr std::int64_t kMaxRuntimeExportBytes = std::int64_t(2) << 30;

}  // namespace quorvant
