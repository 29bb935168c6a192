#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace velmora {

// Shows the last-transfer report in a read-only memo.
class TLogForm : public QDialog {
    Q_OBJECT
public:
    explicit TLogForm(QWidget *owner);

    // Adds text at the end; its CR LF line breaks show as lines.
    void AppendText(const QString &text);

    QPlainTextEdit *LogMem = nullptr;
};

} // namespace velmora
