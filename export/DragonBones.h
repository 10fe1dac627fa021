// The DragonBones export: the skeleton as DragonBones 5.5 data that its runtimes (DragonBonesJS for
// Pixi and Phaser, Cocos Creator, the C++ and Unity runtimes) play: NAME_ske.json (one armature with
// bones, slots, the default skin and every clip as a named animation), NAME_tex.json and NAME_tex.png
// (the images packed into one atlas), in a folder or a ZIP. The armature has one frame rate, which every
// clip's rate divides where it can: each clip's keys are written at it, so the runtime's time (a game's
// gotoAndStopByTime) is the clip's own time.
//
// DragonBones places a child through its parent's full matrix (scale included), as this editor does
// when a bone does not inherit scale, so bones keep their hierarchy and keys. What differs is baked:
// rotation under a mirrored parent (DragonBones reflects it, this editor does not), and images, whose
// offset here turns and mirrors with the bone but does not grow with its scale. Each shown image hangs
// from two helper bones under its bone (its turn and mirroring, then its offset and size) so that the
// runtime's image lands where the editor draws it at every frame.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

#include "core/Result.h"
#include "export/ClipExports.h"

namespace quorvant {

struct DragonBonesFiles {
    std::string name;      // the armature's, and the files' stem
    std::string skeleton;  // NAME_ske.json
    std::string atlas;     // NAME_tex.json
    QByteArray texture;    // NAME_tex.png
    std::string warning;   // what the files name otherwise than the editor (repeated names); empty when nothing
};

// The three files for `clips` (every clip an animation, in order), the armature named `name`. Fails
// when an image cannot be decoded or the images do not fit into one texture.
// `progress` hears the frames posed; answering false stops it with kExportCancelled.
Result<DragonBonesFiles> buildDragonBones(const std::vector<ClipExport>& clips, const std::string& name,
                                          const ExportProgress& progress = {});

// Writes the files into the folder `target` (made when missing) or, when it ends with ".zip", into that
// archive. A failure leaves no file that this call made (an archive is replaced only when complete).
Status writeDragonBones(const DragonBonesFiles& files, const std::string& target);
// The three files as one ZIP written into an open file; the answer is the bytes written.
Result<std::uint64_t> writeDragonBonesZip(const DragonBonesFiles& files, int fd);

}  // namespace quorvant
