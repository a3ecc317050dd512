#pragma once
#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>

class QLabel;
class QScrollArea;
class QSpinBox;
class QTimer;
class TCodeEditor;

// "Report Designer": the template text beside a preview of it over sample rows, redrawn as
// the text changes. Saves to its file name; Save As may change that name.
class TfrmReportDesigner final : public QDialog {
    Q_OBJECT
public:
    // fieldNames: the parent task's field names (the report's columns, blanks removed).
    TfrmReportDesigner(QWidget* parent, const QString& fileName, const QStringList& fieldNames);

    QString FileName() const { return fileName_; }
    QString Text() const;
    // The preview's state after the last redraw: the error shown (empty when none), the
    // page count and the shown page's picture.
    QString PreviewError() const { return previewError_; }
    int PreviewPages() const { return previewPages_; }
    QImage PreviewImage() const { return previewImage_; }
    // Redraws the preview now (the editor does it shortly after each change).
    void UpdatePreview();
    // Writes the text to the file name; false after showing why not.
    bool Save();
    bool SaveAs();

    // The sample rows of the preview: 24 rows of "<column> <row>", a group column's value
    // changing every 4 rows.
    static QList<QStringList> SampleRows(const QStringList& columns, const QStringList& groupColumns);

public slots:
    // Close: asks whether to save changes first.
    void reject() override;

protected:
    // The preview follows the size of its pane.
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void UpdateTitle();
    QString fileName_;
    QStringList columns_;
    TCodeEditor* editor_;
    QLabel* preview_;
    QScrollArea* scroll_;
    QLabel* status_;
    QSpinBox* page_;
    QTimer* timer_ = nullptr;
    QString previewError_;
    int previewPages_ = 0;
    QImage previewImage_;
};
