// The agent command executor's test fixture: a real document holding a small rig (root → arm → hand,
// and tail, with one slot), an executor wired to scripted dialogs and console listeners, and helpers.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../Fixtures.h"
#include "../project/TestDoubles.h"
#include "core/Document.h"
#include "core/Json.h"
#include "mcp/Executor.h"

namespace quorvant {
// Readable pose values in failure messages.
inline void PrintTo(const PoseFields& p, std::ostream* os) {
    *os << "{x " << p.x << ", y " << p.y << ", rotation " << p.rotation << ", scale " << p.scaleX << " × " << p.scaleY << "}";
}
}  // namespace quorvant

namespace quorvant::mcp {

template <class T>
Json jsonOrNull(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// The command payload: `fields` with its `commandType`.
inline Json command(const std::string& type, Json fields = Json::object()) {
    fields["commandType"] = type;
    return fields;
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A mono 16-bit WAV file of `samples` samples of a quiet saw tooth at 8 kHz.
inline QByteArray wavFile(int samples) {
    QByteArray data;
    for (int i = 0; i < samples; ++i) {
        const qint16 v = static_cast<qint16>((i % 64) * 100);
        data.append(static_cast<char>(v & 0xff)).append(static_cast<char>((v >> 8) & 0xff));
    }
    const auto u32 = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
        return b;
    };
    const auto u16 = [](quint16 v) {
        return QByteArray(1, static_cast<char>(v & 0xff)) + QByteArray(1, static_cast<char>(v >> 8));
    };
    QByteArray out = "RIFF" + u32(36 + data.size()) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(8000) + u32(16000) +
                     u16(2) + u16(16) + "data" + u32(data.size());
    return out + data;
}

// Bones of the fixture's rig: root → arm → hand (a two-bone IK chain with an end), and tail, a
// second root. Slot 1 ("body") on root shows the attachment "img".
inline constexpr BoneId kRoot = 0;
inline constexpr BoneId kArm = 1;
inline constexpr BoneId kHand = 2;
inline constexpr BoneId kTail = 3;
inline constexpr int kBody = 1;

class ExecutorTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Document doc;
    test::ScriptedDialogs dialogs;
    test::MemoryStore keyValues;
    RecentProjects recent{&keyValues};
    FileAccess files{dialogs};
    ProjectFlows flows{doc, files, &recent};
    std::vector<std::string> infos;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::vector<std::string> events;
    std::unique_ptr<Executor> executor = makeExecutor(true);

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        addBone("root", 0, 0);
        addBone("arm", 100, 0, kRoot);
        addBone("hand", 100, 0, kArm);
        addBone("tail", -50, 0);
        ASSERT_EQ(addPicture(kRoot, "body", "img", 8, 8, Qt::red), kBody);
        doc.skeleton.saveSetupPose();
    }

    std::unique_ptr<Executor> makeExecutor(bool dialogsAvailable) {
        ExecutorEnvironment env;
        env.flows = &flows;
        env.files = &files;
        env.recent = &recent;
        env.dialogsAvailable = dialogsAvailable;
        env.windowEvent = [this](const std::string& e) { events.push_back(e); };
        env.info = [this](const std::string& line) { infos.push_back(line); };
        env.warning = [this](const std::string& line) { warnings.push_back(line); };
        env.error = [this](const std::string& line) { errors.push_back(line); };
        return std::make_unique<Executor>(doc, std::move(env));
    }

    // ---- running commands ----

    // The answer of a command that finishes at once.
    Json runOn(Executor& target, const Json& payload) {
        std::optional<Json> answer;
        int calls = 0;
        target.execute(payload, [&](Json r) {
            ++calls;
            answer = std::move(r);
        });
        EXPECT_EQ(calls, 1) << payload.dump();
        return answer.value_or(Json());
    }
    Json run(const Json& payload) { return runOn(*executor, payload); }
    // The answer's members of a command that must succeed.
    Json ok(const Json& payload) {
        Json r = run(payload);
        EXPECT_EQ(r["ok"], true) << payload.dump() << " → " << r.dump();
        return r;
    }
    // The error of a command that must fail.
    std::string failure(const Json& payload) {
        Json r = run(payload);
        EXPECT_EQ(r["ok"], false) << payload.dump() << " → " << r.dump();
        return r["error"].is_string() ? r["error"].get<std::string>() : std::string();
    }
    // A command that must fail with exactly `error` and leave the document as it was.
    void expectRefusedExactly(const Json& payload, const std::string& error) {
        SCOPED_TRACE(payload.dump());
        const Json before = fingerprint();
        EXPECT_EQ(failure(payload), error);
        EXPECT_EQ(fingerprint(), before);
    }
    // The answer of a command that finishes later (exports), pumping the editor's events meanwhile.
    Json runLater(const Json& payload) {
        auto answer = std::make_shared<std::optional<Json>>();
        executor->execute(payload, [answer](Json r) { *answer = std::move(r); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, 120000)) << payload.dump();
        return answer->value_or(Json());
    }

    // ---- building the document ----

    BoneId addBone(const std::string& name, double x, double y, std::optional<BoneId> parent = std::nullopt, double rotation = 0,
                   double length = 100) {
        Bone b;
        b.name = name;
        b.x = x;
        b.y = y;
        b.rotation = rotation;
        b.length = length;
        b.parentId = parent;
        return doc.skeleton.addBone(b).id;
    }
    // A new slot `slotName` on `bone` showing a w × h picture `name` of one colour; the slot's id.
    int addPicture(BoneId bone, const char* slotName, const char* name, int w, int h, QColor color) {
        const int id = doc.slots.addSlot(bone, slotName).id;
        Attachment a;
        a.name = name;
        a.imageData = Blob(test::pngDataUrl(w, h, color));
        a.width = w;
        a.height = h;
        doc.slots.addAttachment(id, a);
        doc.slots.setSlotAttachment(id, name);
        return id;
    }
    void key(BoneId id, int frame, double x, double y = 0, double rotation = 0) {
        const int current = doc.animation.state().frame;
        doc.animation.setFrame(frame);
        LocalPose pose;
        pose.x = x;
        pose.y = y;
        pose.rotation = rotation;
        doc.animation.insertKeyframe(id, pose);
        doc.animation.setFrame(current);
    }
    void setBone(BoneId id, const BonePatch& patch) { doc.skeleton.updateBone(id, patch); }

    // ---- reading the document ----

    Bone bone(BoneId id) const {
        const Bone* b = doc.skeleton.state().findBone(id);
        EXPECT_TRUE(b) << "no bone " << id;
        return b ? *b : Bone{};
    }
    std::vector<BoneId> boneOrder() const {
        std::vector<BoneId> out;
        for (const Bone& b : doc.skeleton.state().bones) out.push_back(b.id);
        return out;
    }
    std::optional<SetupPoseEntry> setupOf(BoneId id) const {
        const auto& pose = doc.skeleton.state().setupPose;
        const auto it = pose.find(id);
        return it == pose.end() ? std::nullopt : std::optional<SetupPoseEntry>(it->second);
    }
    std::vector<int> keyFrames(BoneId id) const { return doc.animation.getKeyframesForBone(id); }
    std::optional<Keyframe> keyAt(BoneId id, int frame) const {
        const BoneKeys* keys = doc.animation.state().keysOf(id);
        if (!keys) return std::nullopt;
        const auto it = keys->find(frame);
        return it == keys->end() ? std::nullopt : std::optional<Keyframe>(it->second);
    }
    const Slot* slot(int id) const { return doc.slots.state().findSlot(id); }
    std::vector<Attachment> attachmentsOf(int slotId) const { return doc.slots.getAttachmentsBySlot(slotId); }
    std::optional<Attachment> attachment(int slotId, const std::string& name) const {
        for (const Attachment& a : attachmentsOf(slotId)) {
            if (a.name == name) return a;
        }
        return std::nullopt;
    }

    // Everything a command may change, the bones' world caches aside.
    Json fingerprint() const {
        const SkeletonState& sk = doc.skeleton.state();
        const AnimationState& an = doc.animation.state();
        const EditorState& ed = doc.editor.state();
        Json out = Json::object();
        Json bones = Json::array();
        for (const Bone& b : sk.bones) {
            Json j = toJson(b);
            for (const char* cached : {"_wx", "_wy", "_wrot"}) j.erase(cached);
            bones.push_back(std::move(j));
        }
        out["bones"] = std::move(bones);
        out["setupPose"] = setupPoseToJson(sk.setupPose);
        Json groups = Json::array();
        for (const BoneGroup& g : sk.boneGroups) groups.push_back(toJson(g));
        out["groups"] = std::move(groups);
        Json skins = Json::array();
        for (const Skin& s : sk.skins) skins.push_back(toJson(s));
        out["skins"] = std::move(skins);
        out["activeSkinId"] = sk.activeSkinId;
        out["ikChainRootIds"] = sk.ikChainRootIds;
        out["keys"] = keyframeMapToJson(an.keyframes);
        out["frame"] = an.frame;
        out["duration"] = an.duration;
        out["fps"] = an.fps;
        out["playing"] = an.playing;
        out["audio"] = Json::array({an.audioData.str(), jsonOrNull(an.audioName), an.audioVolume, an.audioOffsetFrames});
        Json slots = Json::array();
        for (const Slot& s : doc.slots.state().slots) slots.push_back(toJson(s));
        out["slots"] = std::move(slots);
        Json attachments = Json::array();
        for (const Attachment& a : doc.slots.state().attachments) attachments.push_back(toJson(a));
        out["attachments"] = std::move(attachments);
        out["editor"] = Json::array({ed.tool, ed.mode, jsonOrNull(ed.selectedBoneId), ed.selectedBoneIds, ed.playbackRangeStart,
                                     jsonOrNull(ed.playbackRangeEnd), ed.showHelpDialog, ed.showProjectBrowser,
                                     ed.showBoneIndicators, ed.onionSkinEnabled, ed.attachmentDragEnabled,
                                     ed.backgroundImage.str(), jsonOrNull(ed.currentProjectPath)});
        out["camera"] = Json::array({doc.camera.state().x, doc.camera.state().y, doc.camera.state().zoom});
        return out;
    }

    // A w × h PNG file in the scratch folder; its path.
    std::string writePng(const QString& name, int w, int h) const {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path.toStdString();
    }
    std::string writeFile(const QString& name, const QByteArray& bytes) const {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name).toStdString();
    }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
};

// An error case: a command payload and the exact error it must fail with.
struct ErrorCase {
    Json payload;
    std::string error;
};

}  // namespace quorvant::mcp
