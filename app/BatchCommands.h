// Command-line batch commands that run the editor's own open and save code paths without a window:
// `quorvant info FILE`, `quorvant convert IN OUT` and `quorvant render-scene PROJECT ... -o OUT.png`. They never touch the
// recent-projects list.
#pragma once

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace quorvant {

// The exit code when the arguments name a batch command; nothing when they do not.
std::optional<int> runBatchCommand(const QStringList& arguments);
bool isBatchCommand(int argc, char** argv);
// How the program is started, for --help and for wrong arguments.
const char* usageText();
bool isPackageName(const std::string& path);
// Why OUT cannot take a picture (render-scene's, --screenshot's) of `projects`: it is one of them, or
// its name says another kind of file than a PNG picture. Nothing when it can.
std::optional<std::string> pictureTargetProblem(const std::string& output, const std::vector<std::string>& projects);

}  // namespace quorvant
