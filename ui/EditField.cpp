#include "ui/EditField.h"

#include <QKeyEvent>
#include <QRegularExpression>
#include <QWheelEvent>

#include <cmath>

namespace quorvant {

EditField::EditField(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textEdited, this, [this](const QString& typed) {
        if (!typing_) {
            before_ = shown_;
            typing_ = true;
            if (auto started = onTypingStarted) started();
        }
        if (!live_) return;
        if (auto commitNow = onCommit) commitNow(typed);  // a copy: the callback may end this field's use
    });
}

void EditField::showText(const QString& shown) {
    shown_ = shown;
    if (typing_) return;
    if (text() != shown) setText(shown);
}

void EditField::showNumber(double value, int decimals) {
    decimals_ = decimals;
    showText(decimals < 0 ? QString::number(value, 'g', 15) : QString::number(value, 'f', decimals));
}

void EditField::commit() {
    if (!typing_ && !commitUntyped_) return;  // nothing typed: leaving the field changes nothing
    typing_ = false;
    if (live_) {
        setText(shown_);                          // already applied as typed: the field shows the value as the editor holds it
        if (auto ended = onTypingEnded) ended();  // a copy: the callback may end this field's use
        return;
    }
    if (auto commitNow = onCommit) commitNow(text());  // a copy: the callback may end this field's use
}

void EditField::stepBy(int steps) {
    const double current = leadingNumber(text()).value_or(0);
    double next = current + steps * step_;
    // Steps of 0.1 would otherwise carry the binary fraction's tail into the value.
    next = std::round(next * 1e9) / 1e9;
    typing_ = false;
    const QString committed = decimals_ < 0 ? QString::number(next, 'g', 15) : QString::number(next, 'f', decimals_);
    setText(committed);
    if (auto commitNow = onCommit) commitNow(committed);  // a copy: the callback may end this field's use
}

void EditField::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        commit();
        clearFocus();  // the editor's keys work again at once
        event->accept();
        return;
    case Qt::Key_Escape: {
        const bool typed = typing_;
        typing_ = false;
        // What was typed is dropped (a live field's owner puts the value back), and the value shows again.
        if (auto cancelNow = onCancel; cancelNow && (typed || !live_)) cancelNow();
        setText(shown_);
        clearFocus();
        event->accept();
        return;
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (step_ > 0) {
            stepBy(event->key() == Qt::Key_Up ? 1 : -1);
            event->accept();
            return;
        }
        break;
    default: break;
    }
    QLineEdit::keyPressEvent(event);
}

void EditField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // The field's own context menu (to paste, say) takes the focus for a moment: that is no leaving.
    if (event->reason() == Qt::PopupFocusReason) return;
    commit();
}

void EditField::wheelEvent(QWheelEvent* event) {
    // Without the focus the wheel scrolls the panel, as a pointer passing over a field expects.
    if (step_ <= 0 || !hasFocus() || event->angleDelta().y() == 0) {
        event->ignore();
        return;
    }
    stepBy(event->angleDelta().y() > 0 ? 1 : -1);
    event->accept();
}

std::optional<double> leadingNumber(const QString& text) {
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const auto match = number.match(text);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace quorvant
