// Where the editor keeps its preferences (QSettings under these names): the recent projects, the last
// folder a dialog was used in, the window's layout and the MCP panel's fold.
#pragma once

namespace quorvant {

inline constexpr const char* kSettingsOrganization = "Quorvant";
inline constexpr const char* kSettingsApplication = "Quorvant";

}  // namespace quorvant
