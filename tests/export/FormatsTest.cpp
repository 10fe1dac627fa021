// The list of export formats against what is made from it elsewhere: the README's synopsis of the
// export command, the agents' commands and the MCP script's tools, and each format found by its names.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <set>

#include "export/Formats.h"

namespace quorvant {
namespace {

QString sourceFile(const char* relative) {
    QFile file(QString(QUORVANT_SOURCE_ROOT "/") + relative);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The lines of the README's shell block under "### Exports", a line that goes on indented joined to the
// one before it.
std::vector<std::string> readmeExportSynopsis() {
    const QString readme = sourceFile("README.md");
    const qsizetype section = readme.indexOf("### Exports");
    const qsizetype start = readme.indexOf("```sh\n", section);
    const qsizetype end = readme.indexOf("```", start + 6);
    if (section < 0 || start < 0 || end < 0) return {};
    std::vector<std::string> lines;
    for (const QString& line : readme.mid(start + 6, end - start - 6).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(' ') && !lines.empty()) lines.back() += " " + line.simplified().toStdString();
        else lines.push_back(line.simplified().toStdString());
    }
    return lines;
}

TEST(FormatsTest, TheReadmeSynopsisOfExportsIsTheFormatsList) {
    std::vector<std::string> listed;
    for (const ExportFormat& format : exportFormats()) {
        for (const std::string& line : exportSynopsis(format)) listed.push_back(line);
    }
    // After a change to a format's options, write its line in README.md as exportSynopsis gives it.
    EXPECT_EQ(readmeExportSynopsis(), listed);
}

TEST(FormatsTest, TheSynopsisFollowsTheOptionsAFormatTakes) {
    EXPECT_EQ(exportSynopsis(exportFormat(ExportKind::DragonBones)),
              std::vector<std::string>{"quorvant export dragonbones PROJECT -o OUT_FOLDER/|OUT.zip [--clip NAME]"});
    ExportFormat framesOnly = exportFormat(ExportKind::Lottie);
    framesOnly.commandLineOptions = kOptionFrames | kOptionBackground;
    EXPECT_EQ(exportSynopsis(framesOnly),
              std::vector<std::string>{"quorvant export lottie PROJECT -o OUT.json [--background] [--frames A-B] [--clip NAME]"});
}

TEST(FormatsTest, EachFormatIsFoundByItsNamesAndEveryAgentCommandIsOffered) {
    const QJsonObject commands = QJsonDocument::fromJson(sourceFile("resources/scripts/lib/editor-commands.json").toUtf8())
                                     .object()
                                     .value("commands")
                                     .toObject();
    const QString tools = sourceFile("resources/scripts/lib/tools/project.mjs");
    ASSERT_FALSE(commands.isEmpty());
    std::set<std::string> words, agentCommands, menuNames;
    for (const ExportFormat& format : exportFormats()) {
        SCOPED_TRACE(format.word);
        EXPECT_EQ(exportFormatNamed(format.word), &format);
        EXPECT_EQ(exportFormatOfCommand(format.agentCommand), &format);
        EXPECT_EQ(&exportFormat(format.kind), &format);
        EXPECT_EQ(exportExtensions(format.kind), format.extensions);
        EXPECT_TRUE(words.insert(format.word).second && agentCommands.insert(format.agentCommand).second &&
                    menuNames.insert(format.menuName).second);
        // The editor runs the command as an export, and the MCP script lists it and has a tool sending it.
        const QJsonObject command = commands.value(format.agentCommand).toObject();
        EXPECT_TRUE(command.value("async").toBool());
        EXPECT_EQ(command.value("label").toString(), "MCP export:");
        EXPECT_TRUE(tools.contains(QString("commandType: '%1'").arg(format.agentCommand)));
        // The file the menu suggests ends with the format's own extension.
        EXPECT_TRUE(QString(format.fileSuffix).endsWith("." + QString::fromStdString(format.extensions.front())));
    }
    EXPECT_EQ(exportFormatNamed("gif"), nullptr);
    EXPECT_EQ(exportFormatWords(), "spritesheet, png, video, lottie or dragonbones");
}

// A target named as another format's file says whose: the words come from the list of formats.
TEST(FormatsTest, ARefusedExtensionNamesTheExportsThatWriteIt) {
    const struct {
        ExportKind kind;
        const char* name;
        const char* error;
    } cases[] = {
        {ExportKind::Video, "x.zip",
         "Cannot write a video to \u201cx.zip\u201d: .zip is a ZIP archive (the sprite sheet, PNG sequence and DragonBones "
         "exports'); "
         "a video is written as .webm, .mp4 or .gif"},
        {ExportKind::SpriteSheet, "x.json",
         "Cannot write a sprite sheet to \u201cx.json\u201d: .json is a JSON file (the Lottie export's); a sprite sheet is "
         "written as a .zip archive"},
        {ExportKind::Lottie, "x.gif",
         "Cannot write a Lottie animation to \u201cx.gif\u201d: .gif is a video (the video export's); a Lottie animation is "
         "written as a .json file"},
        {ExportKind::DragonBones, "x.png",
         "Cannot write a DragonBones export to \u201cx.png\u201d: .png is an image; a DragonBones export is written as a .zip "
         "archive"},
    };
    for (const auto& c : cases) {
        const auto target = checkExportTarget(c.kind, c.name, {});
        ASSERT_FALSE(target) << c.name;
        EXPECT_EQ(target.error(), c.error);
    }
}

}  // namespace
}  // namespace quorvant
