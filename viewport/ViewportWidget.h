// The viewport region: the static backdrop, the scene drawn from the stores, the overlay box, and
// pointer input handed to ViewportInteraction. Redraws whenever a store it reads publishes.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Document.h"
#include "render/SceneRenderer.h"
#include "viewport/ViewportInteraction.h"

namespace quorvant {

class AgentPacing;
class PacedRefresh;

class ViewportWidget : public QWidget {
    Q_OBJECT
public:
    ViewportWidget(Document& doc, std::function<void(const std::string&)> alert, QWidget* parent = nullptr);
    ~ViewportWidget() override;

    ViewportInteraction& interaction() { return interaction_; }
    // Escape: cancels the drag under way (see ViewportInteraction::cancel) and repaints. True when
    // there was one.
    bool cancelDrag();
    // Repaints put off while an agent's command runs (see AgentPacing).
    void setPacing(const AgentPacing* pacing);

Q_SIGNALS:
    // A passing message for the status line (why the Bone tool made nothing).
    void notice(const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void backgroundChanged(const Blob& image);
    // Shift keeps a drawn bone's angle to steps; the bone being drawn is painted again.
    void followShift(bool held);
    void drawBoneBeingDrawn(QPainter& painter) const;

    Document& doc_;
    ViewportInteraction interaction_;
    QImage scene_;
    GhostLayer ghosts_;  // the onion-skin ghosts, drawn again only when what they show changes
    std::optional<QImage> background_;
    Blob backgroundSource_;
    PacedRefresh* paced_ = nullptr;
    std::vector<Subscription> subscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvant
