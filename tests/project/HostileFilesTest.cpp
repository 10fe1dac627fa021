// Files made to hurt: archives that inflate out of all proportion, one asset used many times, empty
// and special files, broken JSON. Each is small here and made by the test.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "../Fixtures.h"
#include "TestDoubles.h"
#include "ZipEntries.h"
#include "host/ProjectFileCommands.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"
#include "project/ProjectFlows.h"
#include "viewport/DataUrl.h"

namespace quorvant {
namespace {

// Names the two entries that the archives below put beside it. Where an archive has no thumbnail
// entry, the one named here is simply absent, and those packages are still read.
const QByteArray kManifest = R"({"format":"quorvant-project","archiveVersion":"2.0","version":"1.1","projectFile":"project.json",)"
                             R"("thumbnailFile":"thumbnails/preview.png","createdAt":"2026-01-01T00:00:00.000Z"})";

QByteArray pngBytes() { return decodeDataUrl(test::pngDataUrl(4, 4, Qt::red))->bytes; }

// A document with one bone, one slot and `count` attachments on it, the i-th using `asset(i)`.
QByteArray projectWith(int count, const std::function<std::string(int)>& asset) {
    // A complete document except for the attachments, so that a refusal comes from the assets or
    // the archive and not from a missing field.
    Json doc = Json::parse(R"({"version":"1.1","bones":[{"id":1,"name":"b","parentId":null,"x":0,"y":0,"rotation":0,
        "scaleX":1,"scaleY":1,"length":50}],"slots":[{"id":1,"name":"s","boneId":1,"color":"#ffffff",
        "attachmentName":null,"drawOrder":0}],"attachments":[],"keyframes":{},"duration":60,"fps":24})");
    // With a count of 0 the function is not called, so the thumbnail test may pass an empty one,
    // which would throw if it were.
    for (int i = 0; i < count; ++i) {
        doc["attachments"].push_back(Json{{"slotId", 1}, {"name", "a" + std::to_string(i)}, {"type", "image"},
                                          {"assetPath", asset(i)}, {"width", 4}, {"height", 4}});
    }
    return QByteArray::fromStdString(doc.dump());
}

// Writes its files into a folder of its own that goes away with the fixture. As flows refers to
// the other members, it is declared last.
class HostileFilesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Document doc;
    test::ScriptedDialogs dialogs;
    test::MemoryStore store;
    RecentProjects recent{&store};
    FileAccess files{dialogs};
    ProjectFlows flows{doc, files, &recent};

    // The limits belong to the program and not to the fixture. Values of -1 bring back the normal
    // ones, also when a failed ASSERT has ended a test early.
    void TearDown() override { testing::setInflateLimits(-1, -1); }
    // The path is returned even if writing failed, because a fatal assertion cannot be used in a
    // method that returns a value. The opening that follows then fails too.
    std::string write(const char* name, const QByteArray& bytes) {
        const std::string path = dir.filePath(name).toStdString();
        EXPECT_TRUE(host::writeProjectFile(path, bytes));
        return path;
    }
};

TEST_F(HostileFilesTest, OneAssetUsedManyTimesIsHeldOnce) {
    const QByteArray package = test::makeZip({{"manifest.json", kManifest},
                                              {"project.json", projectWith(64, [](int) { return "assets/one.png"; })},
                                              {"assets/one.png", pngBytes()}},
                                             ZIP_CM_DEFLATE);
    auto opened = flows.openPath(write("shared.qvp", package));
    ASSERT_TRUE(opened) << opened.error();
    const auto& attachments = doc.slots.state().attachments;
    ASSERT_EQ(attachments.size(), 64u);
    // Each attachment is compared with the first, so 64 records have to share a single buffer. A
    // copy for each use would let a small file fill the memory.
    for (const Attachment& a : attachments) EXPECT_TRUE(a.imageData.sharesBufferWith(attachments[0].imageData)) << a.name;
}

TEST_F(HostileFilesTest, InflatedSizesAreCheckedBeforeAnythingIsInflated) {
    testing::setInflateLimits(1000, 2500);  // the two JSON entries and one asset fit, two assets do not
    // 1000 bytes is exactly the entry limit and still passes, 1001 is the first size past it. Two
    // assets of 1000 leave 500 of the 2500 bytes, which is less than the two JSON entries need.
    const QByteArray fits(1000, '\0'), over(1001, '\0');
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, QByteArray>> assets;
        std::string error;
    };
    const Case cases[] = {
        {"two assets that together pass the archive's limit", {{"assets/a.png", fits}, {"assets/b.png", fits}},
         "Project archive is too large: its assets inflate to more than the 2 GiB a project may hold"},
        {"one asset past the entry limit", {{"assets/a.png", over}}, "Project archive entry is too large: assets/a.png"},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, QByteArray>> entries{
            {"manifest.json", kManifest},
            {"project.json", projectWith(static_cast<int>(c.assets.size()), [&](int i) { return c.assets[static_cast<std::size_t>(i)].first; })}};
        // The assets go after the manifest and the document, under the same names that the
        // attachments refer to.
        entries.insert(entries.end(), c.assets.begin(), c.assets.end());
        auto document = readDocument(test::makeZip(entries, ZIP_CM_DEFLATE), "p.qvp");
        ASSERT_FALSE(document) << c.what;
        // The whole text is compared, so each case must be stopped by its own limit: the first
        // names the archive, the second the entry.
        EXPECT_EQ(document.error(), c.error) << c.what;
    }
}

TEST_F(HostileFilesTest, AThumbnailPastItsLimitIsSkippedUnread) {
    // One byte past the limit, the smallest size that has to be skipped.
    const QByteArray huge(static_cast<qsizetype>(kMaxThumbnailBytes + 1), '\0');  // deflates to a few kB
    const QByteArray package = test::makeZip({{"manifest.json", kManifest},
                                              {"project.json", projectWith(0, {})},
                                              {"thumbnails/preview.png", huge}},
                                             ZIP_CM_DEFLATE);
    const std::string path = write("thumb.qvp", package);
    auto summary = openedSummary(package, "thumb.qvp", path);
    ASSERT_TRUE(summary) << summary.error();
    // Too large a thumbnail counts as none: the summary and the opening both succeed, and the
    // recent list stores null for the picture.
    EXPECT_FALSE(summary->thumbnailDataUrl);
    auto opened = flows.openPath(path);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(recent.listRecent().front()["thumbnailDataUrl"].is_null());
}

TEST_F(HostileFilesTest, ErrorsSayWhatIsWrong) {
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* name;
        std::string error;
    };
    // The ending picks the reader: .qvp is read as an archive and .json as text. Positions count
    // from 1. In the broken JSON the second comma is byte 17. In the other, the number 1e999 takes
    // bytes 9 to 13, and the error points at its last digit.
    const Case cases[] = {
        {"an empty package", QByteArray(), "empty.qvp", "The project file is empty (0 bytes): it is not a project archive"},
        {"broken JSON", R"({"bones": [1, 2,, 3]})", "broken.json", "Could not parse project file: Invalid JSON at byte 17: "},
        {"a number too large", R"({"fps": 1e999})", "huge.json", "Could not parse project file: Invalid JSON at byte 13: "},
    };
    for (const Case& c : cases) {
        // The message starts with what is wrong and where; the parser's own words may follow.
        auto document = readDocument(c.bytes, c.name);
        ASSERT_FALSE(document) << c.what;
        // Cutting the message to the length of the expected text compares the beginning only.
        EXPECT_EQ(document.error().substr(0, c.error.size()), c.error) << c.what << ": " << document.error();
        // The same bytes go through a file this time. The flow has to pass on the reader's message
        // unchanged, without words of its own in front.
        auto opened = flows.openPath(write(c.name, c.bytes));
        ASSERT_FALSE(opened) << c.what;
        EXPECT_EQ(opened.error().substr(0, c.error.size()), c.error) << c.what << ": " << opened.error();
    }
}

TEST_F(HostileFilesTest, OnlyRegularFilesAreRead) {
    const std::string fifo = dir.filePath("waiting.qvp").toStdString();
    // A named pipe with an ordinary project name: nothing but the file type gives it away, so the
    // type has to be checked before reading.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {fifo, "Not a regular file"},  // nobody writes to it: a plain read would wait for ever
        {"/dev/zero", "Not a regular file"},  // a plain read would never end
        {dir.path().toStdString(), "Is a directory"},
        {dir.filePath("missing.qvp").toStdString(), "No such file or directory"},
    };
    for (const Case& c : cases) {
        QElapsedTimer clock;
        clock.start();
        auto opened = flows.openPath(c.path);
        ASSERT_FALSE(opened) << c.path;
        // The reason tells the cases apart: a directory and a missing file get the system's own
        // texts, while the pipe and the device share one.
        EXPECT_EQ(opened.error(), "Failed to read project file '" + c.path + "': " + c.reason);
        // Catches an opening that ends only after a long wait. One that blocks for good would hang
        // the test here and not fail it.
        EXPECT_LT(clock.elapsed(), 5000) << c.path;
    }
}

}  // namespace
}  // namespace quorvant
