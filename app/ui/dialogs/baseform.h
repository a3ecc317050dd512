#pragma once
#include <QDialog>
#include <QPointer>

class QBoxLayout;
class QPushButton;

// The base of every settings dialog: Esc cancels, F1 and the Help button open the help topic
// of the dialog's title, and the text control that last had the focus is remembered so that
// Insert Field knows where to put a field reference.
class TfrmBaseForm : public QDialog {
    Q_OBJECT
public:
    explicit TfrmBaseForm(QWidget* parent = nullptr);

    // The text control of this dialog that last had the focus, or null.
    QWidget* LastFocused() const { return lastFocused_; }
    // Single-line edits, memos and code editors; not the edit parts of spin boxes, date
    // editors or combo boxes.
    static bool IsTextControl(const QWidget* w);
    // Puts text into a text control as Insert Field does: appended to a single-line edit,
    // inserted at the caret of a memo or code editor. False for no or another kind of control.
    static bool InsertIntoControl(QWidget* target, const QString& text);

public slots:
    // Opens the dialog's help topic: the one set with SetHelpTopic, else the topic of its
    // title; a title without a topic opens nothing.
    void ShowHelp();

protected:
    // A button with its object name, added to layout.
    QPushButton* AddButton(QBoxLayout* layout, const QString& objectName, const QString& text);
    // The row "&Help", stretch, "&OK", "&Cancel" (cmdHelp, cmdOK, cmdCancel); OK calls
    // OkClicked, Cancel rejects.
    QBoxLayout* StandardButtons();
    void keyPressEvent(QKeyEvent* event) override;
    // On the first showing: tab order and the focus in the first field (see ArrangeFocus).
    void showEvent(QShowEvent* event) override;
    // What OK does; the default accepts.
    virtual void OkClicked() { accept(); }
    // Keeps the dialog at the size its layout asks for.
    void FixSize();
    // The help topic of a dialog whose topic is declared elsewhere (a task type's).
    void SetHelpTopic(int topic) { helpTopic_ = topic; }

private:
    // Tab order follows the layout (reading order) with the button row last, whatever
    // order the controls were created in; the focus starts in the first field unless the
    // dialog chose one itself.
    void ArrangeFocus();

    QPointer<QWidget> lastFocused_;
    bool arranged_ = false;
    int helpTopic_ = 0;
};
