/*
 * Checks the package format from both ends: what writePackage puts into an archive, and what
 * readDocument and the summaries get out of one. The writing tests fill a Document, serialize it
 * to JSON, pack it in memory, then look at the raw ZIP entries or read the package back and
 * compare. Tests for incomplete or oversized archives build them by hand with makeZip. The
 * expected entry names follow from the slots, names and order in fillSample, so a change there
 * moves the expectations of several tests. The inflate limits outlast a test, so whoever lowers
 * them must reset them.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <QImage>

#include "../Fixtures.h"
#include "ZipEntries.h"
#include "core/Document.h"
#include "project/Package.h"
#include "project/ProjectDocument.h"
#include "project/Thumbnail.h"

namespace quorvant {
namespace {

const std::string kRed = test::pngDataUrl(40, 20, Qt::red);
const std::string kBlue = test::pngDataUrl(10, 10, Qt::blue);
// Only the media type says this is an MP3; nothing here needs the bytes to be playable.
const std::string kSong = encodeDataUrl(QByteArray("ID3-not-really-mp3"), "audio/mpeg");

Attachment attachment(int slotId, const std::string& name, const std::string& url) {
    Attachment a;
    a.slotId = slotId;
    a.name = name;
    a.imagePath = "/pictures/" + name;
    a.imageData = Blob(url);
    a.width = 40;
    a.height = 20;
    return a;
}

// Bones root → arm; slots 1..3; one image used twice and again as the background; a song.
void fillSample(Document& doc) {
    Bone root;
    root.name = "root";
    const BoneId rootId = doc.skeleton.addBone(root).id;
    Bone arm;
    arm.name = "arm";
    // The parent has to be added first, because its id is known only from what addBone returns.
    arm.parentId = rootId;
    arm.x = 50;
    const BoneId armId = doc.skeleton.addBone(arm).id;
    // Slots are numbered 1, 2, 3 in the order they are added, and the literal ids below rely on
    // it.
    doc.slots.addSlot(rootId, "body");
    doc.slots.addSlot(armId, "hand");
    doc.slots.addSlot(armId, "arm");
    // Added first, so this one gives the shared red asset its number and name; the later uses on
    // slot 1 and in the background only point to it.
    doc.slots.addAttachment(3, attachment(3, "arm left.png", kRed));
    doc.slots.addAttachment(1, attachment(1, "body", kRed));
    // An empty name turns into the word attachment in the asset's entry name.
    doc.slots.addAttachment(2, attachment(2, "", kBlue));
    doc.slots.setSlotAttachment(3, "arm left.png");
    doc.slots.setSlotAttachment(1, "body");
    doc.editor.setBackgroundImage(Blob(kRed));
    doc.animation.setAudioTrack(Blob(kSong), "my song!.mp3");
}

std::vector<std::string> names(const std::vector<test::ZipEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

Json entryJson(const QByteArray& package, const std::string& name) {
    const auto data = test::zipEntry(package, name);
    return data ? Json::parse(data->toStdString()) : Json();
}

// Keeps the object's own key order, which the order checks below rest on: a Json type that sorted
// its keys would break them.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

TEST(Package, EntriesInOrderAllStoredWithSharedAssets) {
    Document doc;
    fillSample(doc);
    auto package = writePackage(serialize(doc));
    ASSERT_TRUE(package) << package.error();
    const auto entries = test::zipEntries(package->bytes);
    // An asset name is a running number, the slot id, the cleaned name and an extension for the
    // media type: "arm left.png" on slot 3 becomes 0001-3-arm-left.png.png. The song has no slot
    // id. Five uses of media give three files, because the red picture is used three times.
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{"assets/", "assets/0001-3-arm-left.png.png", "assets/0002-2-attachment.png",
                                        "assets/0003-my-song-.mp3.mp3", "manifest.json", "project.json", "thumbnails/",
                                        "thumbnails/preview.png"}));
    for (const auto& e : entries) EXPECT_EQ(e.method, ZIP_CM_STORE) << e.name;
    // The indexes count directory entries too: 0 is assets/, so the red picture is 1, the song 3
    // and the preview 7. They hold only while the name list above does.
    EXPECT_EQ(entries[1].data, decodeDataUrl(kRed)->bytes);
    EXPECT_EQ(entries[3].data, QByteArray("ID3-not-really-mp3"));

    const QImage thumbnail = QImage::fromData(entries[7].data, "PNG");
    EXPECT_EQ(thumbnail.size(), QSize(384, 384));
}

TEST(Package, ManifestFieldsInOrder) {
    Document doc;
    auto package = writePackage(serialize(doc));
    ASSERT_TRUE(package);
    const auto manifestText = test::zipEntry(package->bytes, "manifest.json");
    ASSERT_TRUE(manifestText);
    const Json manifest = Json::parse(manifestText->toStdString());
    EXPECT_EQ(keysOf(manifest), (std::vector<std::string>{"app", "version", "format", "archiveVersion", "projectFile",
                                                          "assetsDir", "thumbnailFile", "createdAt"}));
    EXPECT_EQ(manifest["app"], "Quorvant");
    EXPECT_EQ(manifest["version"], "1.1");
    EXPECT_EQ(manifest["format"], "project-archive");
    EXPECT_EQ(manifest["archiveVersion"], "2.0");
    EXPECT_EQ(manifest["thumbnailFile"], "thumbnails/preview.png");
    // The value is the time of the run, so only its shape is checked: 10 characters of date, a T,
    // 12 of time with milliseconds and a Z make 24.
    const std::string created = manifest["createdAt"];
    EXPECT_EQ(created.size(), 24u);  // 2025-01-31T12:00:00.000Z
    EXPECT_EQ(created.back(), 'Z');
    EXPECT_EQ(manifestText->left(4), QByteArray("{\n  "));  // two-space indentation
    // No assets: no "assets/" directory entry.
    EXPECT_EQ(names(test::zipEntries(package->bytes)),
              (std::vector<std::string>{"manifest.json", "project.json", "thumbnails/", "thumbnails/preview.png"}));
}

TEST(Package, ProjectJsonMovesMediaToAssetPaths) {
    Document doc;
    fillSample(doc);
    auto package = writePackage(serialize(doc));
    ASSERT_TRUE(package);
    const Json project = entryJson(package->bytes, "project.json");
    const Json& first = project["attachments"][0];
    // The inline imageData key is left out of the record altogether, whereas backgroundImage and
    // audioData below stay as keys with a null value.
    EXPECT_EQ(keysOf(first), (std::vector<std::string>{"slotId", "name", "type", "imagePath", "assetPath", "width", "height", "x",
                                                       "y", "rotation", "scaleX", "scaleY"}));
    EXPECT_EQ(first["assetPath"], "assets/0001-3-arm-left.png.png");
    EXPECT_EQ(project["attachments"][1]["assetPath"], "assets/0001-3-arm-left.png.png");
    EXPECT_EQ(project["attachments"][2]["assetPath"], "assets/0002-2-attachment.png");
    EXPECT_TRUE(project["backgroundImage"].is_null());
    EXPECT_TRUE(project["audioData"].is_null());
    EXPECT_EQ(project["backgroundAssetPath"], "assets/0001-3-arm-left.png.png");
    EXPECT_EQ(project["audioAssetPath"], "assets/0003-my-song-.mp3.mp3");
    const auto keys = keysOf(project);
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 2], "backgroundAssetPath");
    EXPECT_EQ(keys.back(), "audioAssetPath");
}

TEST(Package, AssetBaseNamesAreCleaned) {
    struct Case {
        const char* given;
        const char* cleaned;
    };
    // Each run of characters other than ASCII letters, digits, dots and underscores becomes one
    // dash, dashes at either end are dropped, and an empty result becomes "asset". So "  my
    // song!.mp3 " loses its outer spaces and gets a dash for the inner space and one for the
    // exclamation mark, while "***" shrinks to nothing and takes the fallback.
    const Case cases[] = {{"3-arm left.png", "3-arm-left.png"},
                          {"  my song!.mp3 ", "my-song-.mp3"},
                          {"***", "asset"},
                          {"--a--b--", "a-b"},
                          {"é_ü.x", "_-.x"},
                          {"", "asset"}};
    for (const Case& c : cases) EXPECT_EQ(cleanAssetBaseName(c.given), c.cleaned) << c.given;
}

TEST(Package, UnknownMediaTypeIsStoredAsBinAndReadBackAsOctetStream) {
    Document doc;
    doc.animation.setAudioTrack(Blob(encodeDataUrl(QByteArray("x"), "audio/x-flac")), "take.flac");
    auto package = writePackage(serialize(doc));
    ASSERT_TRUE(package);
    EXPECT_EQ(entryJson(package->bytes, "project.json")["audioAssetPath"], "assets/0001-take.flac.bin");
    auto back = readDocument(package->bytes, "p.qvp");
    ASSERT_TRUE(back);
    // The byte is the same x, but its type is not: an asset stored as .bin comes back as a plain
    // octet stream, and audio/x-flac is lost.
    EXPECT_EQ((*back)["audioData"], "data:application/octet-stream;base64,eA==");
}

TEST(Package, InvalidDataUrlFailsTheSaveNamingItsRecord) {
    struct Case {
        const char* what;
        // The setters take the bad text without complaint, so the failure first shows in
        // writePackage.
        std::function<void(Document&)> set;
        std::string message;
    };
    const Case cases[] = {
        {"background not a data URL", [](Document& d) { d.editor.setBackgroundImage(Blob("not a data url")); },
         "Invalid data URL in project asset: the background image"},
        {"audio with broken base64", [](Document& d) { d.animation.setAudioTrack(Blob("data:audio/mpeg;base64,!!!!"), "a.mp3"); },
         "Invalid data URL in project asset: the audio track"},
        {"attachment with broken base64",
         [](Document& d) {
             Bone b;
             d.skeleton.addBone(b);
             d.slots.addSlot(d.skeleton.state().bones[0].id, "s");
             // A valid attachment on the same slot comes first, so the message has to pick out the
             // failing one by name.
             d.slots.addAttachment(1, attachment(1, "arm", kRed));
             d.slots.addAttachment(1, attachment(1, "leg \"left\"", "data:image/png;base64,@@@@"));
         },
         "Invalid data URL in project asset: attachment \"leg \\\"left\\\"\" of slot 1"},
    };
    for (const Case& c : cases) {
        Document doc;
        c.set(doc);
        auto package = writePackage(serialize(doc));
        ASSERT_FALSE(package) << c.what;
        EXPECT_EQ(package.error(), c.message) << c.what;
    }
}

TEST(Package, LongNamesGiveShortAssetEntriesAndKeepTheirRecords) {
    // Names whose entry would not fit a ZIP entry name, or nearly.
    for (const std::size_t length : {std::size_t{65518}, std::size_t{65530}, std::size_t{70000}}) {
        Document doc;
        Bone b;
        doc.skeleton.addBone(b);
        doc.slots.addSlot(doc.skeleton.state().bones[0].id, "s");
        // A ZIP entry name holds at most 65535 bytes. At length 65518 the attachment's uncut entry
        // would need 14 bytes for assets/0001-1-, the name and 4 for .png: 65536, one too many.
        // The song's would come to 65534 and just fit.
        const std::string name(length, 'n');
        doc.slots.addAttachment(1, attachment(1, name, kRed));
        doc.animation.setAudioTrack(Blob(kSong), std::string(length, 'a'));
        auto package = writePackage(serialize(doc));
        ASSERT_TRUE(package) << length << ": " << package.error();
        const Json project = entryJson(package->bytes, "project.json");
        // The base name is cut to 100 characters with the slot prefix included: "1-" and 98 times
        // n. The song has no prefix and keeps 100 of its own.
        EXPECT_EQ(project["attachments"][0]["assetPath"], "assets/0001-1-" + std::string(98, 'n') + ".png");
        EXPECT_EQ(project["audioAssetPath"], "assets/0002-" + std::string(100, 'a') + ".mp3");
        auto back = readDocument(package->bytes, "p.qvp");
        ASSERT_TRUE(back) << back.error();
        // Only the entry names are shortened; the record has to bring back the full name.
        EXPECT_EQ((*back)["attachments"][0]["name"], name);
        EXPECT_EQ((*back)["audioName"].get<std::string>().size(), length);
    }
}

TEST(Package, ThumbnailLeavesOutImagesThatCannotBeDecoded) {
    Document doc;
    fillSample(doc);
    doc.slots.addSlot(0, "broken");
    // Valid base64 that is no picture: the data URL check lets it through, so the save must cope
    // with an image that cannot be drawn.
    doc.slots.addAttachment(4, attachment(4, "broken", encodeDataUrl(QByteArray("not a picture"), "image/png")));
    doc.slots.setSlotAttachment(4, "broken");
    auto package = writePackage(serialize(doc));
    ASSERT_TRUE(package) << package.error();
    // Attachments are numbered before the song, so this third distinct asset takes 0003, the
    // song's number in the plain sample.
    EXPECT_TRUE(test::zipEntry(package->bytes, "assets/0003-4-broken.png"));  // still stored
}

TEST(Package, EmptyProjectThumbnailShowsTheGradient) {
    auto png = renderThumbnail(serialize(Document{}));
    ASSERT_TRUE(png);
    const QImage image = QImage::fromData(*png, "PNG");
    // The two corners are the ends of the gradient; 383 is the last pixel in a picture 384 wide.
    EXPECT_EQ(image.pixelColor(0, 0), QColor("#121221"));
    EXPECT_EQ(image.pixelColor(383, 383), QColor("#1b1b30"));
}

TEST(Package, ThumbnailFramesTheAttachments) {
    Document doc;
    Bone b;
    b.x = 1000;  // far from the origin: the framing follows the art
    const BoneId id = doc.skeleton.addBone(b).id;
    doc.slots.addSlot(id, "s");
    doc.slots.addAttachment(1, attachment(1, "img", kRed));
    doc.slots.setSlotAttachment(1, "img");
    auto png = renderThumbnail(serialize(doc));
    ASSERT_TRUE(png);
    const QImage image = QImage::fromData(*png, "PNG");
    // A 20 × 10 world-unit image scaled to 82 % of the width: 315 px wide, centred.
    EXPECT_EQ(image.pixelColor(192, 192), QColor(Qt::red));
    // Half of 315 is about 157, so 150 to the left is still red and 165 is past the edge. The
    // image is twice as wide as it is high, which makes half its height about 79, so 85 above the
    // centre lies outside.
    EXPECT_EQ(image.pixelColor(192 - 150, 192), QColor(Qt::red));
    EXPECT_NE(image.pixelColor(192 - 165, 192), QColor(Qt::red));
    EXPECT_NE(image.pixelColor(192, 192 - 85), QColor(Qt::red));
}

// ---- reading ----

TEST(Package, ReadDocumentPutsMediaBackInline) {
    Document doc;
    fillSample(doc);
    auto package = writePackage(serialize(doc));
    ASSERT_TRUE(package);
    auto back = readDocument(package->bytes, "sample.qvp");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ((*back)["attachments"][0]["imageData"], kRed);
    EXPECT_FALSE((*back)["attachments"][0].contains("assetPath"));
    EXPECT_EQ((*back)["backgroundImage"], kRed);
    EXPECT_EQ((*back)["audioData"], kSong);
    // Asset paths mean something only inside the archive, so none may be left in the document once
    // the media is inline again.
    EXPECT_FALSE(back->contains("backgroundAssetPath"));
    EXPECT_FALSE(back->contains("audioAssetPath"));
}

TEST(Package, ReadsDeflatedEntriesAndAPackageWithoutManifest) {
    const QByteArray projectJson =
        R"({"version":"1.1","bones":[{"id":4,"name":"a"}],"attachments":[{"slotId":1,"name":"x","assetPath":"assets/x.png"}]})";
    const QByteArray png = decodeDataUrl(kBlue)->bytes;
    const QByteArray zip = test::makeZip({{"project.json", projectJson}, {"assets/x.png", png}}, ZIP_CM_DEFLATE);
    // Without a manifest the document is still found under project.json, but a summary needs the
    // manifest and fails.
    auto back = readDocument(zip, "old.qvp");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ((*back)["attachments"][0]["imageData"], kBlue);
    auto summary = openedSummary(zip, "old.qvp", "/p/old.qvp");
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), "Project archive is missing manifest.json");
}

TEST(Package, ReadErrorsNameWhatIsMissing) {
    // Names a project file that the archive does not hold. The error speaks of project.json all
    // the same, not of doc.json.
    const QByteArray manifest = R"({"projectFile":"doc.json"})";
    struct Case {
        std::vector<std::pair<std::string, QByteArray>> entries;
        std::string error;
    };
    const std::vector<Case> cases{
        {{{"manifest.json", manifest}}, "Project archive is missing project.json"},
        {{{"project.json", R"({"attachments":[{"assetPath":"assets/a.png"}]})"}},
         "Project archive is missing attachment asset: assets/a.png"},
        {{{"project.json", R"({"attachments":[],"backgroundAssetPath":"assets/bg.png"})"}},
         "Project archive is missing background asset: assets/bg.png"},
        {{{"project.json", R"({"attachments":[],"audioAssetPath":"assets/s.mp3"})"}},
         "Project archive is missing audio asset: assets/s.mp3"},
    };
    for (const Case& c : cases) {
        auto result = readDocument(test::makeZip(c.entries, ZIP_CM_STORE), "p.qvp");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_FALSE(readDocument(QByteArray("not a zip"), "p.qvp"));
    EXPECT_FALSE(readDocument(QByteArray("{oops"), "p.JSON"));
}

TEST(Package, RefusesEntriesThatInflateBeyondTheLimit) {
    const QByteArray zeros(1 << 20, '\0');  // 1 MiB that deflates to a few kilobytes
    const QByteArray doc = R"({"attachments":[{"assetPath":"assets/bomb.png"}]})";
    const QByteArray bomb = test::makeZip({{"project.json", doc}, {"assets/bomb.png", zeros}}, ZIP_CM_DEFLATE);
    // The packed archive is far below the 512 KiB limit set next, so only the inflated size can
    // cause the refusal.
    ASSERT_LT(bomb.size(), 64 * 1024);
    // Lowers the limit for a single entry and leaves the total at its normal value. The reset
    // comes before the next ASSERT, because a plain TEST has no TearDown to restore the limit
    // after an early return.
    testing::setInflateLimits(512 * 1024, -1);
    auto result = readDocument(bomb, "p.qvp");
    testing::setInflateLimits(-1, -1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Project archive entry is too large: assets/bomb.png");
    // The zeros are no picture, yet the document is read: putting media back inline does not
    // depend on its being decodable.
    EXPECT_TRUE(readDocument(bomb, "p.qvp"));  // within the normal limits
}

TEST(Package, Summaries) {
    auto legacy = openedSummary(QByteArray(R"({"bones":[]})"), "walk.json", "/a/walk.json");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->format, "legacy-json");
    // A document without a version field counts as 1.0.
    EXPECT_EQ(legacy->projectVersion, "1.0");
    EXPECT_FALSE(legacy->archiveVersion);
    EXPECT_FALSE(legacy->thumbnailDataUrl);
    EXPECT_EQ(legacy->name, "walk.json");

    Document doc;
    const Json document = serialize(doc);
    auto package = writePackage(document);
    ASSERT_TRUE(package);
    auto opened = openedSummary(package->bytes, "run.qvp", "/a/run.qvp");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->format, "package");
    EXPECT_EQ(opened->projectVersion, "1.1");
    EXPECT_EQ(opened->archiveVersion, "2.0");
    EXPECT_EQ(opened->thumbnailDataUrl, encodeDataUrl(package->thumbnailPng, "image/png"));
    EXPECT_TRUE(opened->updatedAt);

    // Works from the document and the path alone, without the package's bytes.
    auto saved = savedSummary(document, "/a/run.qvp");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->archiveVersion, "2.0");
    EXPECT_TRUE(saved->thumbnailDataUrl);
    // The suffix is matched whatever its case: .JSON counts as a legacy project, which gets no
    // thumbnail.
    auto savedLegacy = savedSummary(document, "/a/run.JSON");
    ASSERT_TRUE(savedLegacy);
    EXPECT_EQ(savedLegacy->format, "legacy-json");
    EXPECT_FALSE(savedLegacy->thumbnailDataUrl);
}

// The save time a browser shows is the file's own: the same after saving and at every later opening.
TEST(Package, SummariesTellWhenTheFileWasWritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath("walk.qvp");
    Document doc;
    const Json document = serialize(doc);
    auto package = writePackage(document);
    ASSERT_TRUE(package);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(package->bytes);
    file.close();
    // The file is reopened because setFileTime needs an open one. The earlier close has flushed
    // the data, so no late write can move the time again.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));  // written: now only its time is set
    // A fixed time, so that neither the moment of the run nor the manifest's createdAt can pass
    // for it.
    const QDateTime written = QDateTime::fromString("2026-03-04T05:06:07.000Z", Qt::ISODateWithMs);
    ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    file.close();
    const std::string expected = "2026-03-04T05:06:07.000Z";
    EXPECT_EQ(savedSummary(document, path.toStdString())->updatedAt, expected);
    // The second round shows that opening leaves the time as it was.
    for (int opening = 0; opening < 2; ++opening)
        EXPECT_EQ(openedSummary(package->bytes, "walk.qvp", path.toStdString())->updatedAt, expected);
}

}  // namespace
}  // namespace quorvant
