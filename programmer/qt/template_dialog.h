#pragma once
// A dialog window built from a DialogTemplate: the font the template names (or the
// platform's stand-in), one widget per control placed by converting dialog units to
// pixels, and the controls reached by identifier.
#include <QDialog>
#include <map>

#include "programmer/engine/dialog_template.h"
#include "programmer/qt/dialog_units.h"

namespace vrdmon::qt {

class TemplateDialog : public QDialog {
    Q_OBJECT
public:
    TemplateDialog(const DialogTemplate& layout, QWidget* owner);

    // nullptr for an identifier the template does not have.
    QWidget* Control(int id) const;
    template <typename Widget>
    Widget* ControlAs(int id) const {
        return qobject_cast<Widget*>(Control(id));
    }

    // Showing a control enables it too; hiding one disables it too.
    void ShowControl(int id);
    void HideControl(int id);

    const DialogBaseUnits& BaseUnits() const { return units_; }
    const DialogTemplate& Layout() const { return layout_; }

protected:
    // Builds the controls: called once, by the derived window when it is created.
    void BuildControls();

private:
    QWidget* MakeControl(const ControlTemplate& control);

    const DialogTemplate& layout_;
    DialogBaseUnits units_;
    std::map<int, QWidget*> controls_;
};

}  // namespace vrdmon::qt
