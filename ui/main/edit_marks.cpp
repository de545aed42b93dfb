#include "ui/main/edit_marks.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <algorithm>
#include <cmath>

#include "core/present/present.h"
#include "ui/main/binder.h"

namespace vir05 {

namespace {

// What the engineer can change in a control, by its kind: `now` as read from `w`, `ref` as the
// presentation would set it.
bool SameValue(const QWidget* w, const ControlValue& now, const ControlValue& ref) {
    if (auto* d = qobject_cast<const QDoubleSpinBox*>(w)) {
        // As the field shows it: rounded to its decimals and held to its range.
        const double shown = std::clamp(ref.number, d->minimum(), d->maximum());
        const double step = std::pow(10.0, -d->decimals());
        return std::abs(now.number - shown) < step / 2;
    }
    if (auto* s = qobject_cast<const QSpinBox*>(w))
        return now.number == std::clamp(ref.number, double(s->minimum()), double(s->maximum()));
    if (auto* c = qobject_cast<const QComboBox*>(w))
        return c->isEditable() ? now.text == ref.text : now.index == ref.index;
    if (qobject_cast<const QAbstractButton*>(w)) return now.checked == ref.checked;
    return now.text == ref.text;
}

// What the controller holds, as `w` would show it.
QString ControllerText(const QWidget* w, const ControlValue& ref) {
    if (auto* d = qobject_cast<const QDoubleSpinBox*>(w))
        return QString::number(std::clamp(ref.number, d->minimum(), d->maximum()), 'f',
                               d->decimals());
    if (auto* s = qobject_cast<const QSpinBox*>(w))
        return QString::number(std::clamp(ref.number, double(s->minimum()), double(s->maximum())),
                               'f', 0);
    if (auto* c = qobject_cast<const QComboBox*>(w))
        return c->isEditable() || ref.index < 0 ? QString::fromStdString(ref.text)
                                                : c->itemText(ref.index);
    if (qobject_cast<const QAbstractButton*>(w))
        return ref.checked ? QStringLiteral("отмечено") : QStringLiteral("не отмечено");
    return QString::fromStdString(ref.text);
}

}  // namespace

EditMarks::EditMarks(QWidget* root, QObject* parent) : QObject(parent), root_(root) {
    std::vector<std::string> names;
    for (const FieldBinding& f : kFieldBindings) {
        if (f.radios.empty()) names.emplace_back(f.control);
        for (const RadioCode& r : f.radios)
            names.emplace_back(r.button);
    }
    for (const std::string& name : names) {
        auto* w = root_->findChild<QWidget*>(QString::fromStdString(name));
        if (!w || controls_.count(name)) continue;
        controls_[name] = w;
        auto check = [this, name] { Check(name); };
        if (auto* s = qobject_cast<QSpinBox*>(w)) connect(s, &QSpinBox::valueChanged, this, check);
        if (auto* d = qobject_cast<QDoubleSpinBox*>(w))
            connect(d, &QDoubleSpinBox::valueChanged, this, check);
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            connect(c, &QComboBox::currentIndexChanged, this, check);
            connect(c, &QComboBox::editTextChanged, this, check);
        }
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            connect(b, &QAbstractButton::toggled, this, check);
        if (auto* e = qobject_cast<QLineEdit*>(w)) connect(e, &QLineEdit::textChanged, this, check);
        if (auto* p = qobject_cast<QPlainTextEdit*>(w))
            connect(p, &QPlainTextEdit::textChanged, this, check);
    }
}

void EditMarks::SetReference(const ControlState& reference) {
    reference_ = reference;
    for (const auto& [name, w] : controls_)
        Check(name);
}

std::vector<std::string> EditMarks::Marked() const {
    std::vector<std::string> out;
    for (const auto& [name, w] : controls_)
        if (palettes_.count(w)) out.push_back(name);
    return out;
}

bool EditMarks::Marked(const std::string& name) const {
    const auto it = controls_.find(name);
    return it != controls_.end() && palettes_.count(it->second) != 0;
}

void EditMarks::Check(const std::string& name) {
    const auto ref = reference_.find(name);
    QWidget* w = controls_[name];
    if (ref == reference_.end()) {
        Mark(w, false);
        return;
    }
    const ControlState now = ReadControlState(root_, {name});
    const auto it = now.find(name);
    const bool changed = it != now.end() && !SameValue(w, it->second, ref->second);
    Mark(w, changed);
    // The mark says what it means and what the controller holds.
    if (changed)
        w->setToolTip(QStringLiteral("Изменено, в прибор не записано; в приборе: ") +
                      ControllerText(w, ref->second));
}

void EditMarks::Mark(QWidget* w, bool on) {
    const auto it = palettes_.find(w);
    if (on == (it != palettes_.end())) return;
    if (on) {
        palettes_[w] = w->palette();
        tooltips_[w] = w->toolTip();
        QPalette p = w->palette();
        p.setColor(QPalette::Base, kMarkColor);
        p.setColor(QPalette::Button, kMarkColor);
        w->setPalette(p);
        w->setAutoFillBackground(qobject_cast<QAbstractButton*>(w) != nullptr);
        if (qobject_cast<QAbstractButton*>(w)) {
            QPalette bg = w->palette();
            bg.setColor(QPalette::Window, kMarkColor);
            w->setPalette(bg);
        }
    } else {
        w->setPalette(it->second);
        w->setAutoFillBackground(false);
        w->setToolTip(tooltips_[w]);
        palettes_.erase(it);
        tooltips_.erase(w);
    }
}

}  // namespace vir05
