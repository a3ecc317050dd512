#pragma once
#include <QPlainTextEdit>
#include <QWidget>

class QLabel;

// A code editor: line-number gutter, right margin at column 65, tab width 3 typed as
// spaces, automatic indent, trailing blanks trimmed, Insert toggles overwrite.
class TCodeEditor final : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int TabWidth = 3;
    static constexpr int RightMargin = 65;

    explicit TCodeEditor(QWidget* parent = nullptr);

    int GutterWidth() const;
    void PaintGutter(QPaintEvent* event);

signals:
    // Ctrl+F1: the language help (F1 stays with the dialog).
    void contextHelpRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void NewLine();
    void InsertTab();
    QWidget* gutter_;
};

// The script editor frame of the Run Script and Custom Conditions dialogs: a VBScript editor
// (`Source`) over a status bar with the caret position, "Insert" and "Modified".
class TfrmScriptEditor final : public QWidget {
    Q_OBJECT
public:
    explicit TfrmScriptEditor(QWidget* parent = nullptr);

    TCodeEditor* Source() const { return source_; }
    // The text with CR LF between lines and no blanks at line ends.
    QString Text() const;
    // Replaces the whole text; any line breaks are accepted.
    void SetText(const QString& text);

    // The Test command: runs Main of the text (wrapped into a Sub Main when it has none) in a
    // fresh script host and shows the error it reports.
    void RunFromEditor();

private:
    void UpdateStatus();
    TCodeEditor* source_;
    QLabel* caretPane_;
    QLabel* modePane_;
    QLabel* modifiedPane_;
};
