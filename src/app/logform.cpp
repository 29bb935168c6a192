/*
 * A fixed-size dialog holding one read-only plain-text box that shows text after passing it
 * through Messages::DisplayText.
 */
#include "logform.h"

#include "messages.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace velmora {

TLogForm::TLogForm(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Error Log"));
    setFixedSize(507, 433);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    LogMem = new QPlainTextEdit(this);
    LogMem->setObjectName(QStringLiteral("LogMem"));
    LogMem->setReadOnly(true);
    LogMem->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(LogMem);
}

void TLogForm::AppendText(const QString &text)
{
    // Rebuilds the contents as the old text plus the converted new text, with no separator added
    // between calls.
    LogMem->setPlainText(LogMem->toPlainText() + Messages::DisplayText(text));
}

} // namespace velmora
