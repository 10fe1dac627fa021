// Where the editor keeps its preferences (QSettings under these names): the recent projects, the last
// folder a dialog was used in, the folder of the last export, the window's layout, the MCP panel's
// fold and the video export's last choices.
#pragma once

namespace quorvant {

inline constexpr const char* kSettingsOrganization = "Quorvant";
inline constexpr const char* kSettingsApplication = "Quorvant";

}  // namespace quorvant
