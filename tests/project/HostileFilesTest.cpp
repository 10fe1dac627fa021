// Files made to hurt: archives that inflate out of all proportion, one asset used many times, empty
// and special files, broken JSON. Each is small here and made by the test.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "../Fixtures.h"
#include "../export/ToneWav.h"
#include "TestDoubles.h"
#include "ZipEntries.h"
#include "host/ProjectFileCommands.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"
#include "project/ProjectFlows.h"
#include "render/DataUrl.h"

namespace quorvant {
namespace {

// Shared by the hand-built archives below. It names a thumbnail entry that only the thumbnail test
// supplies, so the shared-asset test also shows that a package opens when its named thumbnail is
// absent.
const QByteArray kManifest =
    R"({"format":"quorvant-project","archiveVersion":"2.0","version":"1.1","projectFile":"project.json",)"
    R"("thumbnailFile":"thumbnails/preview.png","createdAt":"2026-01-01T00:00:00.000Z"})";

QByteArray pngBytes() { return decodeDataUrl(test::pngDataUrl(4, 4, Qt::red))->bytes; }

// A document with one bone, one slot and `count` attachments on it, the i-th using `asset(i)`.
QByteArray projectWith(int count, const std::function<std::string(int)>& asset) {
    Json doc = Json::parse(R"({"version":"1.1","bones":[{"id":1,"name":"b","parentId":null,"x":0,"y":0,"rotation":0,
        "scaleX":1,"scaleY":1,"length":50}],"slots":[{"id":1,"name":"s","boneId":1,"color":"#ffffff",
        "attachmentName":null,"drawOrder":0}],"attachments":[],"keyframes":{},"duration":60,"fps":24})");
    // Names run a0, a1 and so on, so attachments on one slot stay distinct even when they point to
    // the same asset. The callback is called only inside the loop: with a count of 0 an empty
    // function may be passed, which would throw if it were called.
    for (int i = 0; i < count; ++i) {
        doc["attachments"].push_back(Json{{"slotId", 1},
                                          {"name", "a" + std::to_string(i)},
                                          {"type", "image"},
                                          {"assetPath", asset(i)},
                                          {"width", 4},
                                          {"height", 4}});
    }
    return QByteArray::fromStdString(doc.dump());
}

// The members are built in the order they are declared: files is made from dialogs, recent from
// store, and flows from doc, files and recent. A member must stay below the ones it is made from.
class HostileFilesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Document doc;
    test::ScriptedDialogs dialogs;
    test::MemoryStore store;
    RecentProjects recent{&store};
    FileAccess files{dialogs};
    ProjectFlows flows{doc, files, &recent};

    // The limits live outside the fixture, so a lowered one would carry over into the next test.
    // Resetting here also covers a test that an ASSERT has ended early.
    void TearDown() override { testing::setInflateLimits(-1, -1); }
    // Returns the path even when writing fails: ASSERT macros need a void function, so the failure
    // is recorded by EXPECT and the caller goes on.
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
    // Without this count, an empty list would let the loop below pass without comparing anything.
    ASSERT_EQ(attachments.size(), 64u);
    // Equal contents are not enough: each blob must share the first one's buffer, so that 64 uses
    // do not cost 64 copies.
    for (const Attachment& a : attachments) EXPECT_TRUE(a.imageData.sharesBufferWith(attachments[0].imageData)) << a.name;
}

TEST_F(HostileFilesTest, InflatedSizesAreCheckedBeforeAnythingIsInflated) {
    // The JSON counts towards the total. In the first case manifest and project take roughly 620
    // bytes, so with one asset the sum is about 1620 and with two about 2620, past 2500. The
    // assets alone, at 2000, would pass.
    testing::setInflateLimits(1000, 2500);  // the two JSON entries and one asset fit, two assets do not
    // The first is exactly at the entry limit and must be let through, so the two-asset case can
    // fail only on the total. The second is one byte past it.
    const QByteArray fits(1000, '\0'), over(1001, '\0');
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, QByteArray>> assets;
        // Compared whole. The 2 GiB in the first text is fixed wording and stays the same under
        // the lowered limit of 2500 bytes.
        std::string error;
    };
    const Case cases[] = {
        {"two assets that together pass the archive's limit",
         {{"assets/a.png", fits}, {"assets/b.png", fits}},
         "Project archive is too large: its assets inflate to more than the 2 GiB a project may hold"},
        {"one asset past the entry limit", {{"assets/a.png", over}}, "Project archive entry is too large: assets/a.png"},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, QByteArray>> entries{
            {"manifest.json", kManifest}, {"project.json", projectWith(static_cast<int>(c.assets.size()), [&](int i) {
                                               return c.assets[static_cast<std::size_t>(i)].first;
                                           })}};
        entries.insert(entries.end(), c.assets.begin(), c.assets.end());
        auto document = readDocument(test::makeZip(entries, ZIP_CM_DEFLATE), "p.qvp");
        ASSERT_FALSE(document) << c.what;
        EXPECT_EQ(document.error(), c.error) << c.what;
    }
}

TEST_F(HostileFilesTest, AThumbnailPastItsLimitIsSkippedUnread) {
    const QByteArray huge(static_cast<qsizetype>(kMaxThumbnailBytes + 1), '\0');  // deflates to a few kB
    // There are no attachments, so the empty function handed to projectWith is never called.
    const QByteArray package = test::makeZip(
        {{"manifest.json", kManifest}, {"project.json", projectWith(0, {})}, {"thumbnails/preview.png", huge}}, ZIP_CM_DEFLATE);
    const std::string path = write("thumb.qvp", package);
    // Too large a thumbnail costs only the picture: the summary and the opening both succeed, the
    // summary without a thumbnail and the recent entry with a null one.
    auto summary = openedSummary(package, "thumb.qvp", path);
    ASSERT_TRUE(summary) << summary.error();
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
        // Holds only the start of the message. Bytes are counted from one: in the broken text the
        // second of the two commas is byte 17, and in the other the last digit of 1e999 is byte
        // 13.
        std::string error;
    };
    // clang-format off
    const Case cases[] = {
        {"broken JSON", R"({"bones": [1, 2,, 3]})", "broken.json", "Could not parse project file: Invalid JSON at byte 17: "},
        {"a number too large", R"({"fps": 1e999})", "huge.json", "Could not parse project file: Invalid JSON at byte 13: "},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The message starts with what is wrong and where; the parser's own words may follow.
        auto document = readDocument(c.bytes, c.name);
        ASSERT_FALSE(document) << c.what;
        EXPECT_EQ(document.error().substr(0, c.error.size()), c.error) << c.what << ": " << document.error();
        // The same bytes go through a file as well: opening must report the same place, with
        // nothing put before the message.
        auto opened = flows.openPath(write(c.name, c.bytes));
        ASSERT_FALSE(opened) << c.what;
        EXPECT_EQ(opened.error().substr(0, c.error.size()), c.error) << c.what << ": " << opened.error();
    }
}

// A file that is no project says what it is, by its first bytes, or that it is a damaged project:
// never only a ZIP reader's "Not a zip archive". Opening it (summary first, then the document) and
// reading it give the same words.
TEST_F(HostileFilesTest, ForeignAndDamagedFilesSayWhatTheyAre) {
    QByteArray jpeg;
    {
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::green);
        // Writes into the array above and is gone at the end of the block, before the bytes are
        // used. Where Qt has no JPEG writer, save returns false and the test stops here.
        QBuffer buffer(&jpeg);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, "JPG"));
    }
    Document source;
    Bone bone;
    bone.name = "hip";
    source.skeleton.addBone(bone);
    // Comes from the real writer, so half of it is a project cut short, and the whole of it serves
    // as the counter-check at the end.
    const QByteArray package = writePackage(serialize(source))->bytes;
    // A complete ZIP with none of a project's entries. Its first 40 bytes lack the central
    // directory, which a ZIP keeps at its end, so the message for that case leaves open whether it
    // was a project.
    const QByteArray notes = test::makeZip({{"a.txt", "one"}, {"b.txt", "two"}}, ZIP_CM_STORE);
    // The length is given because the bytes contain zeros: built from the bare literal, the array
    // would end at the first one.
    const QByteArray gif = QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
    // The literal is split after \x18 because a hex escape takes in every hex digit that follows,
    // and the f of ftyp is one.
    const QByteArray mp4 = QByteArray("\x00\x00\x00\x18"
                                      "ftypisom\x00\x00\x02\x00",
                                      16);
    const QByteArray exe = QByteArray("\x4d\x5a\x90\x00\x03\x00\x00\x00\x04\x00", 10);
    const std::string notProject = " is not a Quorvant project: ";
    struct Case {
        // The name decides as well as the bytes: the same package opens as walk.qvp and is refused
        // as walk.json, while a PNG gets the same explanation under either suffix.
        const char* name;
        // The bytes of data.qvp start with a UTF-8 byte order mark and two spaces, which must not
        // hide that JSON follows.
        QByteArray bytes;
        std::string error;
    };
    // clang-format off
    const Case cases[] = {
        {"song.qvp", test::toneWav(0, 0.01), "\"song.qvp\"" + notProject + "its first bytes are those of a WAV sound file"},
        {"pic.qvp", pngBytes(), "\"pic.qvp\"" + notProject + "its first bytes are those of a PNG image"},
        {"photo.qvp", jpeg, "\"photo.qvp\"" + notProject + "its first bytes are those of a JPEG image"},
        {"wave.qvp", gif, "\"wave.qvp\"" + notProject + "its first bytes are those of a GIF image"},
        {"manual.qvp", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "\"manual.qvp\"" + notProject + "its first bytes are those of a PDF document"},
        {"clip.qvp", mp4, "\"clip.qvp\"" + notProject + "its first bytes are those of an MP4 (or QuickTime) video"},
        {"walk.qvp", package.left(package.size() / 2),
         "\"walk.qvp\" is a damaged Quorvant project: its archive is cut short or broken (" + std::to_string(package.size() / 2) +
             " bytes are there), so nothing in it can be read"},
        {"cut.qvp", notes.left(40),
         "\"cut.qvp\" is damaged or not a Quorvant project: it begins as a ZIP archive, but the archive is cut short or broken (40 bytes are there)"},
        {"notes.qvp", notes, "\"notes.qvp\"" + notProject + "it is a ZIP archive without manifest.json or project.json (it holds a.txt, b.txt)"},
        {"data.qvp", "\xef\xbb\xbf  {\"bones\": []}",
         "\"data.qvp\" is not a Quorvant project package: it holds JSON text (a package is a ZIP archive; a project saved as JSON opens under a "
         "name ending in .json)"},
        {"readme.qvp", "Read me first.\n", "\"readme.qvp\"" + notProject + "it holds plain text"},
        {"tool.qvp", exe, "\"tool.qvp\"" + notProject + "its first bytes (4D 5A 90 00 03 00 00 00) are not those of a project package"},
        {"empty.qvp", QByteArray(), "\"empty.qvp\" is empty (0 bytes): it is not a Quorvant project"},
        // Under a legacy project's name: a package or a picture is named; broken JSON keeps the parser's words.
        {"walk.json", package, "\"walk.json\" is not a JSON project: it is a ZIP archive (a Quorvant project package opens under a name ending in .qvp)"},
        {"pic.json", pngBytes(), "\"pic.json\"" + notProject + "its first bytes are those of a PNG image"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = readDocument(c.bytes, c.name);
        ASSERT_FALSE(document);
        EXPECT_EQ(document.error(), c.error);
        const std::string path = write(c.name, c.bytes);
        auto summary = openedSummary(c.bytes, c.name, path);
        ASSERT_FALSE(summary);
        EXPECT_EQ(summary.error(), c.error);
        auto opened = flows.openPath(path);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error);
    }
    EXPECT_TRUE(readDocument(package, "walk.qvp")) << "the whole package opens";
}

TEST_F(HostileFilesTest, OnlyRegularFilesAreRead) {
    const std::string fifo = dir.filePath("waiting.qvp").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {fifo, "Not a regular file"},         // nobody writes to it: a plain read would wait for ever
        {"/dev/zero", "Not a regular file"},  // a plain read would never end
        {dir.path().toStdString(), "Is a directory"},
        {dir.filePath("missing.qvp").toStdString(), "No such file or directory"},
    };
    for (const Case& c : cases) {
        // The time is compared only once openPath has returned, so the bound is there for a slow
        // refusal.
        QElapsedTimer clock;
        clock.start();
        auto opened = flows.openPath(c.path);
        ASSERT_FALSE(opened) << c.path;
        EXPECT_EQ(opened.error(), "Failed to read project file '" + c.path + "': " + c.reason);
        EXPECT_LT(clock.elapsed(), 5000) << c.path;
    }
}

}  // namespace
}  // namespace quorvant
