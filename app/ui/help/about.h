#pragma once
#include <QDialog>

// The About window: the program's name, version and what it is built with.
class TfrmAbout final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);
};
