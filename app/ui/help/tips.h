#pragma once
#include <QDialog>
#include <QStringList>

class QCheckBox;
class QLabel;

// Tip of the Day: a tip drawn at random from tips.ini, one section per tip with the key "Tip".
class TfrmShowTips final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmShowTips(QWidget* parent = nullptr, const QString& tipsPath = {});

    // Reads the tips and shows the first one; false when the file holds no tip.
    bool Load();
    // The "ShowTips" setting (absent: true).
    static bool ShowAtStartup();

    // Draws another tip, never the one shown now when there is another.
    void NextTip();
    QString CurrentTip() const;

    inline static const QString CorruptMessage = QStringLiteral("Tip database seems to be corrupt.");

private:
    QString tipsPath_;
    QStringList tips_;
    int current_ = -1;
    QLabel* tipLabel_;
    QCheckBox* showAtStartup_;
};
