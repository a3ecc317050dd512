/*
 * Edits a report template beside a live preview drawn over made-up rows. Each edit to the text
 * restarts a 300 ms single-shot timer, and resize and show events restart it too. When the timer
 * fires, or when the page number changes, UpdatePreview parses the text, renders it over
 * SampleRows built from the columns and the template's group columns, and paints the chosen page
 * into an image. Save writes the file atomically and clears the document's modified flag, which
 * redraws the title without its star. SaveAs keeps the old name if the write fails, and reject
 * asks about unsaved text before closing.
 */
#include "agents/data/reportdesigner_dialog.h"

#include "agents/data/pdfdocument.h"
#include "core/interaction.h"
#include "platform/files.h"
#include "report/renderer.h"
#include "report/template.h"
#include "ui/dialogs/scripteditor.h"
#include "ui/help/help.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QSyntaxHighlighter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Also named in the status line under the preview.
constexpr int SampleRowCount = 24;
// Screen resolution the preview aims at when there is room for it.
constexpr double PreviewDpi = 96;

// Colours the parts of a template: sections, settings, comments, references and styles.
class TemplateHighlighter final : public QSyntaxHighlighter {
public:
    explicit TemplateHighlighter(QTextDocument* doc) : QSyntaxHighlighter(doc) {
        section_.setForeground(QColor(0x26, 0x50, 0x8c));
        section_.setFontWeight(QFont::Bold);
        comment_.setForeground(Qt::darkGreen);
        reference_.setForeground(QColor(0x8b, 0x00, 0x8b));
        style_.setForeground(Qt::darkYellow);
        setting_.setForeground(Qt::darkCyan);
    }

protected:
    void highlightBlock(const QString& text) override {
        static const QRegularExpression section(QStringLiteral("^\\s*==.*==\\s*$"));
        static const QRegularExpression comment(QStringLiteral("^\\s*#"));
        static const QRegularExpression setting(QStringLiteral("^\\s*[A-Za-z-]+\\s*="));
        // A bracketed reference such as [Amount] or [#Page], found anywhere in the line.
        static const QRegularExpression reference(QStringLiteral("\\[[^\\]]*\\]"));
        // The match includes the space before the "@", so that space is coloured too.
        static const QRegularExpression style(QStringLiteral("(^|\\s)@\\S+"));
        // A section line or a comment line takes one format for its whole length and gets no other
        // colouring.
        if (section.match(text).hasMatch()) return setFormat(0, int(text.size()), section_);
        if (comment.match(text).hasMatch()) return setFormat(0, int(text.size()), comment_);
        // Only the "name =" part is coloured, up to and including the equals sign.
        if (const auto m = setting.match(text); m.hasMatch() && previousBlockState() != 1)
            setFormat(0, int(m.capturedLength()), setting_);
        for (auto it = reference.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            setFormat(int(m.capturedStart()), int(m.capturedLength()), reference_);
        }
        for (auto it = style.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            setFormat(int(m.capturedStart()), int(m.capturedLength()), style_);
        }
        // State 1: inside the bands, where "name = value" is plain text.
        setCurrentBlockState(section.match(text).hasMatch() || previousBlockState() == 1 ? 1 : 0);
    }

private:
    QTextCharFormat section_, comment_, reference_, style_, setting_;
};

} // namespace

// Builds the preview's sample rows. A non-group column counts up with the row, and a group column
// counts up once every four rows. For example, with Region grouped, rows 1 to 4 read "Region 1"
// and rows 5 to 8 read "Region 2". An ungrouped Amount column reads "Amount 7" on row 7. Over 24
// rows a group column takes the values 1 to 6. Group names match the columns case-insensitively.
QList<QStringList> TfrmReportDesigner::SampleRows(const QStringList& columns,
                                                  const QStringList& groupColumns) {
    QList<QStringList> rows;
    for (int r = 1; r <= SampleRowCount; ++r) {
        QStringList row;
        for (const QString& c : columns) {
            const bool grouped = groupColumns.contains(c, Qt::CaseInsensitive);
            row << QStringLiteral("%1 %2").arg(c).arg(grouped ? (r - 1) / 4 + 1 : r);
        }
        rows << row;
    }
    return rows;
}

TfrmReportDesigner::TfrmReportDesigner(QWidget* parent, const QString& fileName,
                                       const QStringList& fieldNames)
    : QDialog(parent), fileName_(fileName) {
    setObjectName("frmReportDesigner");
    for (const QString& f : fieldNames)
        columns_ << ReportColumnName(f);
    if (columns_.isEmpty()) columns_ << QStringLiteral("Empty");

    editor_ = new TCodeEditor;
    editor_->setObjectName("memTemplate");
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Parented to the document, which owns it, so no pointer is kept.
    new TemplateHighlighter(editor_->document());

    preview_ = new QLabel;
    preview_->setObjectName("imgPreview");
    preview_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto* scroll = scroll_ = new QScrollArea;
    scroll->setWidget(preview_);
    scroll->setAlignment(Qt::AlignHCenter);
    scroll->setBackgroundRole(QPalette::Dark);

    page_ = new QSpinBox;
    page_->setObjectName("spnPage");
    // Widened after each successful layout to the page count.
    page_->setRange(1, 1);
    status_ = new QLabel;
    status_->setObjectName("lblStatus");
    status_->setWordWrap(true);
    // The values a template can show; a double click puts one at the caret.
    auto* fields = new QListWidget;
    fields->setObjectName("lstFields");
    fields->setFlow(QListView::LeftToRight);
    fields->setWrapping(true);
    // About three lines of names tall, plus room for the frame.
    fields->setMaximumHeight(fields->fontMetrics().height() * 3 + 12);
    for (const QString& c : columns_)
        fields->addItem(QStringLiteral("[%1]").arg(c));
    // Built-in values offered next to the columns.
    for (const char* builtin : {"[#Page]", "[#Pages]", "[#Date]", "[#Time]", "[#Row]", "[#Count]"})
        fields->addItem(QString::fromLatin1(builtin));
    connect(fields, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        editor_->insertPlainText(item->text());
        editor_->setFocus();
    });

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(editor_);
    leftLayout->addWidget(new QLabel("Fields and values (double-click to insert):"));
    leftLayout->addWidget(fields);
    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* pageRow = new QHBoxLayout;
    pageRow->addWidget(new QLabel("Preview page:"));
    pageRow->addWidget(page_);
    pageRow->addStretch();
    rightLayout->addLayout(pageRow);
    rightLayout->addWidget(scroll, 1);
    rightLayout->addWidget(status_);

    auto* splitter = new QSplitter;
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({520, 560});

    auto* buttons = new QHBoxLayout;
    // Buttons are not auto-default, so Enter in the editor inserts a line rather than pressing a
    // button.
    auto addButton = [&](const QString& name, const QString& text) {
        auto* b = new QPushButton(text);
        b->setObjectName(name);
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    connect(addButton("cmdHelp", "&Help"), &QPushButton::clicked, this,
            [] { ShowHelpTopic(PdfDocumentType().HelpTopic); });
    buttons->addStretch();
    connect(addButton("cmdSave", "&Save"), &QPushButton::clicked, this, [this] { Save(); });
    connect(addButton("cmdSaveAs", "Save &As..."), &QPushButton::clicked, this, [this] { SaveAs(); });
    // Close goes through reject, which offers to save.
    connect(addButton("cmdClose", "&Close"), &QPushButton::clicked, this, &TfrmReportDesigner::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);
    resize(1100, 720);

    QString text;
    QFile file(fileName_);
    // An existing file is read as UTF-8. When the file is missing or cannot be opened, a starter
    // template made from the raw field names is shown instead.
    if (file.exists() && file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll());
    else
        text = StarterReportTemplate(fieldNames);
    editor_->setPlainText(text);
    // A starter template for a file that does not exist yet counts as unsaved, so closing asks to
    // save it.
    editor_->document()->setModified(!file.exists());

    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    // Restarting the timer on each change turns a burst of keystrokes into a single redraw 300 ms
    // after the last one.
    timer_->setInterval(300);
    connect(timer_, &QTimer::timeout, this, &TfrmReportDesigner::UpdatePreview);
    // The no-argument overload of start restarts the timer with its set interval.
    connect(editor_, &QPlainTextEdit::textChanged, timer_, qOverload<>(&QTimer::start));
    connect(editor_->document(), &QTextDocument::modificationChanged, this, &TfrmReportDesigner::UpdateTitle);
    connect(page_, &QSpinBox::valueChanged, this, &TfrmReportDesigner::UpdatePreview);
    UpdateTitle();
    // The first drawing happens before the dialog is visible, so it uses screen scale. showEvent
    // then redraws it to the pane's width.
    UpdatePreview();
}

QString TfrmReportDesigner::Text() const {
    return editor_->toPlainText();
}

void TfrmReportDesigner::UpdateTitle() {
    setWindowTitle(QStringLiteral("Report Designer - %1%2")
                       .arg(QFileInfo(fileName_).fileName(), editor_->document()->isModified() ? " *" : ""));
}

void TfrmReportDesigner::UpdatePreview() {
    TReportTemplate tmpl;
    QString error;
    // Reset first, so a parse or layout failure leaves no pages and no picture.
    previewPages_ = 0;
    previewImage_ = QImage();
    if (tmpl.Parse(Text(), QFileInfo(fileName_).fileName(), &error)) {
        QStringList groups;
        // The template's group columns decide which sample columns repeat their values.
        for (const TReportGroup& g : tmpl.groups)
            groups << g.column;
        TReportData data{columns_, {}};
        for (const QStringList& row : SampleRows(columns_, groups))
            data.rows.push_back(row);
        TReportRenderer renderer(tmpl, data);
        if (renderer.Layout(&error)) {
            previewPages_ = renderer.PageCount();
            // Blocks valueChanged while the range changes, since clamping the value would
            // otherwise call UpdatePreview again from inside itself.
            const QSignalBlocker block(page_);
            page_->setRange(1, previewPages_);
            // The whole width of the page in view, at most at screen size.
            double scale = PreviewDpi / TReportRenderer::Resolution;
            // The scrollbar's width and a small margin are always subtracted, so the page still
            // fits once the vertical scrollbar appears. For example, a viewport 800 wide with a
            // 16-pixel scrollbar leaves 780.
            const int room =
                scroll_->viewport()->width() - scroll_->verticalScrollBar()->sizeHint().width() - 4;
            // Only the smaller of screen scale and fit-to-width is used, so the preview never
            // grows past screen size. Before the dialog is shown the viewport width means nothing,
            // so that case is skipped.
            if (isVisible() && room > 100) scale = std::min(scale, room / renderer.PageSizePixels().width());
            const QSizeF size = renderer.PageSizePixels() * scale;
            QImage image(size.toSize(), QImage::Format_RGB32);
            // Fonts are sized for the renderer's resolution; the painter scales down.
            const int dpm = int(TReportRenderer::Resolution / 0.0254);
            image.setDotsPerMeterX(dpm);
            image.setDotsPerMeterY(dpm);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.scale(scale, scale);
            // The spin box counts from 1, and PaintPage counts from 0.
            renderer.PaintPage(painter, page_->value() - 1);
            painter.end();
            previewImage_ = image;
        }
    }
    // The error is shown only when no pages came out, that is, when parsing or layout failed.
    previewError_ = previewPages_ ? QString() : error;
    preview_->setPixmap(previewImage_.isNull() ? QPixmap() : QPixmap::fromImage(previewImage_));
    preview_->adjustSize();
    status_->setStyleSheet(previewError_.isEmpty() ? QString() : QStringLiteral("color: #b00000"));
    status_->setText(
        previewError_.isEmpty()
            ? QStringLiteral("%1 page(s) over %2 sample rows").arg(previewPages_).arg(SampleRowCount)
            : previewError_);
}

bool TfrmReportDesigner::Save() {
    // With no name yet, SaveAs asks for one and then calls back into Save with that name set.
    if (fileName_.isEmpty()) return SaveAs();
    QString text = Text();
    // The saved text always ends with a newline.
    if (!text.endsWith('\n')) text += '\n';
    QString error;
    if (!WriteFileAtomically(fileName_, text.toUtf8(), &error)) {
        ShowError(error);
        return false;
    }
    // Clearing the flag emits modificationChanged, which removes the star from the title.
    editor_->document()->setModified(false);
    return true;
}

bool TfrmReportDesigner::SaveAs() {
    QFileDialog dialog(this, QStringLiteral("Save Report Template"), fileName_,
                       QStringLiteral("Report Templates (*.crt)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("crt"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    // The old name is restored when the write fails, so FileName keeps the last name actually
    // saved.
    const QString previous = fileName_;
    fileName_ = dialog.selectedFiles().first();
    if (!Save()) {
        fileName_ = previous;
        return false;
    }
    // Called directly because the name changed while the modified flag may already have been
    // false, in which case no signal fires.
    UpdateTitle();
    return true;
}

void TfrmReportDesigner::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The constructor calls resize before it creates the timer, hence the null check.
    if (timer_) timer_->start();
}

void TfrmReportDesigner::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (timer_) timer_->start();
}

void TfrmReportDesigner::reject() {
    // Closing stops only when the user wants to save and the save fails or is cancelled. Answering
    // no closes without saving.
    if (editor_->document()->isModified() &&
        AskYesNo(QStringLiteral("Save the changes to the template %s?"), {fileName_}) && !Save())
        return;
    QDialog::reject();
}
