// A one-line field for a value the editor holds in its stores. What the user types is committed on
// Enter (which also gives the focus back to the editor) or on leaving the field, or as it is typed
// (live), and dropped on Escape; until the user types, the field shows the value it is given. A field with a step changes
// its value by it with the arrow keys and the mouse wheel, only while it has the focus.
#pragma once

#include <QLineEdit>

#include <functional>
#include <optional>

namespace quorvant {

class EditField : public QLineEdit {
    Q_OBJECT
public:
    explicit EditField(QWidget* parent = nullptr);

    // Shows `text` unless the user has typed something not yet committed.
    void showText(const QString& text);
    // Shows `value` with `decimals` decimals (or as it is, with -1) unless the user is typing.
    void showNumber(double value, int decimals);
    bool isTyping() const { return typing_; }
    // Commits what the user has typed, if anything, as leaving the field would.
    void commitTyping() { commit(); }
    // 0 (the default): no stepping.
    void setStep(double step) { step_ = step; }
    // Enter and leaving the field commit the text even when nothing was typed.
    void setCommitUntyped(bool on) { commitUntyped_ = on; }
    // Every change of the text is committed at once, as it is typed (Enter and leaving the field then
    // only end the typing); Escape still cancels, through onCancel, which puts the value back.
    void setLiveCommit(bool on) { live_ = on; }
    // The value the field showed when the typing began.
    const QString& textBeforeTyping() const { return before_; }

    // Called with the text to commit: what was typed, or the stepped value.
    std::function<void(const QString& text)> onCommit;
    std::function<void()> onCancel;
    // Called when the user starts typing (before the first change is committed, when live).
    std::function<void()> onTypingStarted;
    // Called when a live field's typing ends with Enter or on leaving the field (Escape calls onCancel).
    std::function<void()> onTypingEnded;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void commit();
    void stepBy(int steps);

    bool typing_ = false;
    QString shown_;   // the value the field was last given
    QString before_;  // the value shown when the typing began
    bool commitUntyped_ = false;
    bool live_ = false;
    double step_ = 0;
    int decimals_ = -1;
};

// The decimal number a text starts with (after blanks): "12.5px" gives 12.5, "-.5" gives -0.5;
// nothing when it starts with no number, or the number is not finite.
std::optional<double> leadingNumber(const QString& text);

}  // namespace quorvant
