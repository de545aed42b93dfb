// The configuration fields the engineer has changed and not yet written: marked on the pages,
// so that no edit goes unseen before a read replaces it or the window closes. A marked field's
// tooltip says what the controller holds.
//
// A field is changed while its control shows something else than the controller holds (as the
// presentation would show the controller's memory); writing it or reading the controller anew
// gives a new reference and the mark goes.
#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>
#include <map>
#include <string>
#include <vector>

#include "core/present/controls.h"

class QWidget;

namespace vir05 {

class EditMarks : public QObject {
    Q_OBJECT

  public:
    // Follows the controls of every configuration field below `root`.
    explicit EditMarks(QWidget* root, QObject* parent = nullptr);

    // What the controller holds, as the controls would show it; every field is checked anew.
    void SetReference(const ControlState& reference);
    // The marked fields' control names.
    std::vector<std::string> Marked() const;
    bool Marked(const std::string& name) const;

    static inline const QColor kMarkColor{255, 243, 176};

  private:
    void Check(const std::string& name);
    void Mark(QWidget* w, bool on);

    QWidget* root_;
    ControlState reference_;
    std::map<std::string, QWidget*> controls_;
    std::map<QWidget*, QPalette> palettes_;  // of the marked controls, as they were
    std::map<QWidget*, QString> tooltips_;   // of the marked controls, as they were
};

}  // namespace vir05
