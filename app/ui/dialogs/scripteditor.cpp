/*
 * Implements the VBScript code editor and the script editor frame around it. TCodeEditor is a
 * plain-text editor with a child gutter widget that it sizes and paints itself: viewport margins
 * reserve the gutter's width, which is recomputed when the line count changes, and update requests
 * either scroll or repaint the gutter. Enter and Tab go to the editor's own indent and space-tab
 * logic. TfrmScriptEditor puts the editor over three status labels that are refreshed on caret and
 * modification changes, and it converts text between the editor's LF form and CR LF with trimmed
 * line ends.
 */
#include "ui/dialogs/scripteditor.h"

#include "core/interaction.h"
#include "fields/scripting.h"
#include "ui/dialogs/vbhelp.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QStatusBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {

// VBScript colouring: keywords bold, comments green, numbers red, strings blue.
class TVBScriptHighlighter final : public QSyntaxHighlighter {
public:
    explicit TVBScriptHighlighter(QTextDocument* doc) : QSyntaxHighlighter(doc) {
        keyword_.setFontWeight(QFont::Bold);
        comment_.setForeground(QColor(0, 128, 64));
        comment_.setFontItalic(true);
        number_.setForeground(Qt::red);
        string_.setForeground(Qt::blue);
    }

protected:
    void highlightBlock(const QString& text) override {
        // The alternatives are tried in this order at each position, so a quote or a Rem inside a
        // string stays part of the string. A string may lack its closing quote, which colours it
        // to the line end; doubled quotes are part of the string. A comment match swallows the
        // rest of the line, so nothing after it is matched.
        static const QRegularExpression token(
            R"re((?<str>"(?:[^"]|"")*"?)|(?<comment>'.*$|\b[Rr][Ee][Mm]\b.*$)|)re"
            R"re((?<number>&[Hh][0-9A-Fa-f]+&?|\b\d+(?:\.\d*)?(?:[eE][-+]?\d+)?\b)|(?<word>\b[A-Za-z_]\w*\b))re");
        // Static, so it is built once; words are matched against it case-insensitively.
        static const QStringList keywords = {
            "And",      "ByRef",  "ByVal",  "Call",     "Case",    "Class",    "Const",  "Dim",     "Do",
            "Each",     "Else",   "ElseIf", "Empty",    "End",     "Eqv",      "Erase",  "Error",   "Exit",
            "Explicit", "False",  "For",    "Function", "Get",     "GoTo",     "If",     "Imp",     "In",
            "Is",       "Let",    "Loop",   "Mod",      "New",     "Next",     "Not",    "Nothing", "Null",
            "On",       "Option", "Or",     "Preserve", "Private", "Property", "Public", "ReDim",   "Resume",
            "Select",   "Set",    "Step",   "Stop",     "Sub",     "Then",     "To",     "True",    "Until",
            "Wend",     "While",  "With",   "Xor"};
        // Each line is coloured on its own with no block state carried over, so a string never
        // continues onto the next line.
        for (auto it = token.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            const QTextCharFormat* format = nullptr;
            if (m.hasCaptured("str"))
                format = &string_;
            else if (m.hasCaptured("comment"))
                format = &comment_;
            else if (m.hasCaptured("number"))
                format = &number_;
            else if (keywords.contains(m.captured("word"), Qt::CaseInsensitive))
                format = &keyword_;
            // Words that are not keywords leave format null and keep the default look.
            if (format) setFormat(m.capturedStart(), m.capturedLength(), *format);
        }
    }

private:
    QTextCharFormat keyword_, comment_, number_, string_;
};

// A child of the editor that asks the editor for its width and for its painting.
class TGutter final : public QWidget {
public:
    explicit TGutter(TCodeEditor* editor) : QWidget(editor), editor_(editor) {}
    QSize sizeHint() const override { return {editor_->GutterWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { editor_->PaintGutter(event); }

private:
    TCodeEditor* editor_;
};

QFont EditorFont() {
    QFont font(QStringLiteral("Courier New"), 10);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    // If Courier New does not resolve to a fixed-pitch font, the system's fixed font is used at
    // the same 10 points.
    if (!QFontInfo(font).fixedPitch()) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(10);
    }
    return font;
}

// Drops trailing whitespace of any kind, tabs included; an all-blank or empty line gives an empty
// text.
QString TrimRight(const QString& line) {
    qsizetype end = line.size();
    while (end > 0 && line[end - 1].isSpace())
        --end;
    return line.left(end);
}

} // namespace

TCodeEditor::TCodeEditor(QWidget* parent) : QPlainTextEdit(parent), gutter_(new TGutter(this)) {
    setFont(EditorFont());
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Only tabs that are already in the text or pasted in are affected, because the Tab key
    // inserts spaces.
    setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * TabWidth);
    new TVBScriptHighlighter(document());
    // The gutter can grow a digit, for example when the text goes from 999 to 1000 lines.
    connect(this, &QPlainTextEdit::blockCountChanged, this,
            [this] { setViewportMargins(GutterWidth(), 0, 0, 0); });
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        // A non-zero dy means the text scrolled, so the gutter's pixels are shifted; otherwise
        // only the changed strip is repainted.
        if (dy)
            gutter_->scroll(0, dy);
        else
            gutter_->update(0, rect.y(), gutter_->width(), rect.height());
    });
    setViewportMargins(GutterWidth(), 0, 0, 0);
}

int TCodeEditor::GutterWidth() const {
    // At least three digit widths. For 1234 lines with a 7 px digit, the width is 8 + 7 × 4 = 36.
    const int digits = qMax(3, static_cast<int>(QString::number(blockCount()).size()));
    return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

void TCodeEditor::PaintGutter(QPaintEvent* event) {
    QPainter painter(gutter_);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::PlaceholderText));
    QTextBlock block = firstVisibleBlock();
    // The first visible block's top in viewport coordinates; later tops are found by adding each
    // block's height.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    while (block.isValid() && top <= event->rect().bottom()) {
        const int height = qRound(blockBoundingRect(block).height());
        // Blocks above the damaged area still add their height but are not drawn; numbers are
        // 1-based and right-aligned 4 px from the edge.
        if (block.isVisible() && top + height >= event->rect().top())
            painter.drawText(0, top, gutter_->width() - 4, fontMetrics().height(), Qt::AlignRight,
                             QString::number(block.blockNumber() + 1));
        block = block.next();
        top += height;
    }
}

void TCodeEditor::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect r = contentsRect();
    // Must follow the base resize so that contentsRect is current; the gutter covers the left
    // margin reserved by setViewportMargins.
    gutter_->setGeometry(r.left(), r.top(), GutterWidth(), r.height());
}

void TCodeEditor::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    QPainter painter(viewport());
    // contentOffset is negative when the text is scrolled sideways, so the margin line moves with
    // the text.
    const qreal x = contentOffset().x() + document()->documentMargin() +
                    fontMetrics().horizontalAdvance(QLatin1Char('x')) * RightMargin;
    painter.setPen(QColor(192, 192, 192));
    painter.drawLine(QPointF(x, 0), QPointF(x, viewport()->height()));
}

void TCodeEditor::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    // Focus coming back from a menu or another window keeps the caret where it was.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        moveCursor(QTextCursor::Start);
}

void TCodeEditor::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::ControlModifier) {
        emit contextHelpRequested();
        return;
    }
    // Reached by F1 with any modifiers other than Ctrl alone; ignoring the event passes it on to
    // the parent.
    if (event->key() == Qt::Key_F1) { // the dialog's help
        event->ignore();
        return;
    }
    if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier) {
        setOverwriteMode(!overwriteMode());
        // The status frame listens to this signal to refresh its "Insert" pane, since the mode
        // change emits nothing else.
        emit cursorPositionChanged();
        return;
    }
    // Enter alone or with only the keypad modifier; Shift+Enter and similar keys go to the base
    // editor.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        NewLine();
        return;
    }
    if (event->key() == Qt::Key_Tab && event->modifiers() == Qt::NoModifier) {
        InsertTab();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// Example: in "  a b" with the caret after "a", left is "  a" and right is " b", giving "  a" and
// "  b" with the caret before "b".
void TCodeEditor::NewLine() {
    QTextCursor cursor = textCursor();
    // One edit block, so a single undo reverts the whole new line.
    cursor.beginEditBlock();
    // The selection is removed first, so line and column describe the text after the deletion.
    cursor.removeSelectedText();
    const QString line = cursor.block().text();
    const int column = cursor.positionInBlock();
    const QString left = line.left(column);
    qsizetype indentLength = 0;
    // The indent is the leading spaces and tabs before the caret; with the caret inside the
    // indent, all of left counts as indent.
    while (indentLength < left.size() && (left[indentLength] == ' ' || left[indentLength] == '\t'))
        ++indentLength;
    const QString indent = left.left(indentLength);
    // Drop the blanks at the end of the line being left and before the caret's new line.
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    const QString right = line.mid(column);
    qsizetype rightStart = 0;
    // Only spaces after the caret are skipped, not tabs.
    while (rightStart < right.size() && right[rightStart] == ' ')
        ++rightStart;
    cursor.insertText(TrimRight(left) + '\n' + indent);
    const int caret = cursor.position();
    cursor.insertText(right.mid(rightStart));
    // The caret goes after the new indent, before the moved text.
    cursor.setPosition(caret);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

void TCodeEditor::InsertTab() {
    QTextCursor cursor = textCursor();
    const int column = cursor.positionInBlock();
    // Spaces up to the next multiple of TabWidth: at column 4, 3 − 4 % 3 = 2 spaces reach column
    // 6; at column 0 it inserts 3.
    cursor.insertText(QString(TabWidth - column % TabWidth, ' '));
    setTextCursor(cursor);
}

TfrmScriptEditor::TfrmScriptEditor(QWidget* parent) : QWidget(parent) {
    source_ = new TCodeEditor(this);
    source_->setObjectName("Source");
    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    caretPane_ = new QLabel(this);
    modePane_ = new QLabel(this);
    modifiedPane_ = new QLabel(this);
    caretPane_->setObjectName("paneCaret");
    modePane_->setObjectName("paneMode");
    modifiedPane_->setObjectName("paneModified");
    // Each pane fits its longest text, "Modified", plus padding.
    const int paneWidth = fontMetrics().horizontalAdvance(QStringLiteral("Modified")) + 24;
    for (QLabel* pane : {caretPane_, modePane_, modifiedPane_}) {
        pane->setMinimumWidth(paneWidth);
        pane->setFrameShape(QFrame::StyledPanel);
        pane->setFrameShadow(QFrame::Sunken);
        status->addWidget(pane);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(source_, 1);
    layout->addWidget(status);
    connect(source_, &QPlainTextEdit::cursorPositionChanged, this, &TfrmScriptEditor::UpdateStatus);
    connect(source_, &QPlainTextEdit::modificationChanged, this, &TfrmScriptEditor::UpdateStatus);
    connect(source_, &TCodeEditor::contextHelpRequested, this, [] { ShowVBScriptHelp(); });
    // Fills the panes before any caret or modification signal fires.
    UpdateStatus();
}

QString TfrmScriptEditor::Text() const {
    QStringList lines = source_->toPlainText().split('\n');
    for (QString& line : lines)
        line = TrimRight(line);
    // An empty editor gives an empty text; a final empty line keeps a trailing CR LF.
    return lines.join(QLatin1String("\r\n"));
}

void TfrmScriptEditor::SetText(const QString& text) {
    QString plain = text;
    // CR LF is replaced first so that it becomes one break; lone CRs are handled after.
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace('\r', '\n');
    source_->setPlainText(plain);
    UpdateStatus();
}

void TfrmScriptEditor::UpdateStatus() {
    const QTextCursor cursor = source_->textCursor();
    caretPane_->setText(QString::number(cursor.blockNumber() + 1) + ":" +
                        QString::number(cursor.positionInBlock() + 1));
    // "Insert" shows in insert mode; the pane is blank in overwrite mode.
    modePane_->setText(source_->overwriteMode() ? QString() : QStringLiteral("Insert"));
    modifiedPane_->setText(source_->document()->isModified() ? QStringLiteral("Modified") : QString());
}

void TfrmScriptEditor::RunFromEditor() {
    // Failures reported through ErrorFlag and exceptions thrown while building or running the host
    // both end in ShowError.
    try {
        TScripting host;
        host.ScriptCode = TScripting::WrapInMain(Text());
        host.RunScript(QStringLiteral("Main"));
        if (host.ErrorFlag) ShowError(host.ErrorText);
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    }
}
