/*
 * Checks the conversions between data URL text and bytes, the lookups between file names, media
 * types and extensions, the path helpers, and the Blob that holds media as bytes. Each test feeds
 * literal input to plain functions, so their order does not matter. The last test ties the parts
 * together: whatever way a medium is held, it must give back its exact text and the same bytes as
 * decoding that text directly.
 */
#include <gtest/gtest.h>

#include "render/DataUrl.h"

#include <QByteArray>

namespace quorvant {
namespace {

TEST(DataUrl, DecodesBase64AndNamesTheExtension) {
    // The type keeps its capitals in the text and after decoding; only the lookup of the extension
    // ignores case.
    const std::string url = encodeDataUrl(QByteArray("hello"), "image/PNG");
    EXPECT_EQ(url, "data:image/PNG;base64,aGVsbG8=");
    const auto decoded = decodeDataUrl(url);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->mimeType, "image/PNG");
    EXPECT_EQ(decoded->bytes, QByteArray("hello"));
    EXPECT_EQ(decoded->extension, "png");
}

TEST(DataUrl, RejectsTextThatIsNotADataUrl) {
    // Among the refused forms are a missing comma, an empty type, an extra parameter before
    // "base64" and characters outside the base64 alphabet.
    for (const char* text : {"", "hello", "data:", "data:;base64,AA==", "data:image/png;base64",
                             "data:a;b;base64,AA==", "data:image/png;base64,@@@"}) {
        EXPECT_FALSE(decodeDataUrl(text)) << text;
    }
    // Without the base64 mark the data is percent-encoded, so %20 becomes a blank. The type has no
    // extension of its own and gets "bin".
    const auto plain = decodeDataUrl("data:text/plain,a%20b");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->bytes, QByteArray("a b"));
    EXPECT_EQ(plain->extension, "bin");
}

TEST(DataUrl, MediaTypeTables) {
    struct Case {
        const char* fileName;
        const char* type;
    };
    for (const Case& c :
         {Case{"Photo.JPG", "image/jpeg"}, Case{"a.jpeg", "image/jpeg"}, Case{"clip.flac", "application/octet-stream"},
          Case{"x.svg", "image/svg+xml"}, Case{"s.m4a", "audio/mp4"}, Case{"noext", "application/octet-stream"}}) {
        EXPECT_EQ(mediaTypeForFileName(c.fileName), c.type) << c.fileName;
    }
    struct Ext {
        const char* type;
        const char* ext;
    };
    for (const Ext& e :
         {Ext{"audio/mpeg", "mp3"}, Ext{"IMAGE/JPEG", "jpg"}, Ext{"audio/webm", "webm"}, Ext{"video/mp4", "bin"}}) {
        EXPECT_EQ(extensionForMediaType(e.type), e.ext) << e.type;
    }
}

TEST(DataUrl, BaseNameAndStem) {
    EXPECT_EQ(baseName("/a/b/walk.json"), "walk.json");
    EXPECT_EQ(baseName("C:\\x\\run.qvp"), "run.qvp");
    // Nothing follows the last slash, so the whole path is returned rather than an empty name.
    EXPECT_EQ(baseName("/a/b/"), "/a/b/");
    EXPECT_EQ(stem("walk.json"), "walk");
    EXPECT_EQ(stem("archive.tar.gz"), "archive.tar");
    // A dot with nothing after it does not start an extension, so it stays.
    EXPECT_EQ(stem("name."), "name.");
    EXPECT_EQ(stem("plain"), "plain");
}

// Media are held as bytes; their data URL text comes back exactly as it was given.
TEST(DataUrl, MediaKeepTheirTextWhileHeldAsBytes) {
    const QByteArray png("\x89PNG\r\n\x1a\n-fake-image-", 20);
    const std::string canonical = encodeDataUrl(png, "image/png");
    std::string wrapped = canonical;
    // The header is 22 characters long, so the line break falls 8 characters into the base64 data,
    // where a decoder skips it but a fresh encoding would not bring it back.
    wrapped.insert(30, "\r\n");
    // Q and R stand for 010000 and 010001: the first eight bits are "A" and the last four are
    // 0001. Encoding "A" again gives "QQ==", so the bytes alone cannot restore this text.
    const std::string strayBits = "data:text/plain;base64,QR==";  // "A" with bits an encoder would leave 0
    const std::string notBase64 = "data:text/plain,hello%20there";
    // Blanks where the "=" fill belongs: as long as the canonical text, yet not the same (found by fuzzing).
    const std::string blankFill = "data:a;base64,QQ\n ";
    for (const std::string& text : {canonical, wrapped, strayBits, notBase64, blankFill, std::string("not a data url")}) {
        SCOPED_TRACE(text);
        const Blob media = mediaFromDataUrl(text);
        EXPECT_EQ(media.str(), text);
        EXPECT_EQ(media, Blob(text));
        const auto decoded = mediaBytes(media);
        const auto direct = decodeDataUrl(text);
        // Text that is no data URL must fail both ways, and is still kept word for word.
        ASSERT_EQ(decoded.has_value(), direct.has_value());
        if (decoded) {
            EXPECT_EQ(decoded->bytes, direct->bytes);
            EXPECT_EQ(decoded->mimeType, direct->mimeType);
        }
    }
    const Blob held = mediaFromDataUrl(canonical);
    ASSERT_NE(held.bytes(), nullptr) << "a base64 data URL is held as its bytes";
    EXPECT_EQ(*held.bytes(), png.toStdString());
    EXPECT_EQ(held.mediaType(), "image/png");
    EXPECT_EQ(mediaFromBytes("image/png", png.toStdString()).str(), canonical);
    EXPECT_EQ(mediaFromBytes("image/png", png.toStdString()), held);
    EXPECT_FALSE(mediaFromBytes("image/gif", png.toStdString()) == held) << "the type is part of the medium";
    EXPECT_TRUE(Blob(std::string()).isEmpty());
    // No bytes but a media type still make a medium, unlike an empty text.
    EXPECT_FALSE(mediaFromBytes("image/png", "").isEmpty());
}

}  // namespace
}  // namespace quorvant
