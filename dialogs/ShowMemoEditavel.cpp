#include "dialogs/ShowMemoEditavel.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <cerrno>
#include <unistd.h>

#include "diagnostics/Log.h"

TfrmShowMemoEditavel::TfrmShowMemoEditavel(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Erro gerado:"));
    setFixedSize(777, 396);
    QFont formFont = font();
    formFont.setPixelSize(11);
    setFont(formFont);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 8, 753, 313);
    QFont memoFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    memoFont.setPixelSize(12);
    Memo1->setFont(memoFont);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    Button1 = new QPushButton(QStringLiteral("Fechar"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(344, 328, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmShowMemoEditavel::GetMensagemMemo(const std::string& text)
{
    // One line per line of the text: the break that ends the last line opens
    // no empty line of its own.
    QString lines = QString::fromStdString(text);
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (lines.endsWith(QLatin1Char('\n')))
        lines.chop(1);
    Memo1->setPlainText(lines);
}

void TfrmShowMemoEditavel::FormShow()
{
    Memo1->setFocus();
    Memo1->selectAll();
}

void TfrmShowMemoEditavel::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

namespace {

// Over the program's main window when there is one, else over the screen.
void CentreWindow(QWidget& window)
{
    const QWidget* over = QApplication::activeWindow();
    QRect area;
    if (over && over != &window)
        area = over->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        window.move(area.center() - window.rect().center());
}

bool HasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void WriteToStandardError(const std::string& entry)
{
    std::string lines;
    lines.reserve(entry.size() + 1);
    for (char c : entry)
        if (c != '\r')
            lines += c;
    if (lines.empty() || lines.back() != '\n')
        lines += '\n';
    // One write per entry, so entries of several threads do not interleave; a
    // closed or full standard error loses the copy, never the log entry.
    size_t done = 0;
    while (done < lines.size()) {
        const ssize_t n = write(STDERR_FILENO, lines.data() + done, lines.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

void ShowLogWindowModal(const std::string& caption, const std::string& text)
{
    TfrmShowMemoEditavel window;
    window.setWindowTitle(QString::fromStdString(caption));
    window.GetMensagemMemo(text);
    CentreWindow(window);
    window.exec();
}

void InstallShowLogWindow()
{
    SetShowLogHandler([](const std::string& caption, const std::string& entry) {
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application object there is no window to show.
        if (!app || !qobject_cast<QApplication*>(app))
            return;
        // Without a display nobody could ever close the window, and the writer
        // would wait for it for good.
        if (!HasDisplay()) {
            WriteToStandardError(entry);
            return;
        }
        if (QThread::currentThread() == app->thread()) {
            ShowLogWindowModal(caption, entry);
            return;
        }
        QMetaObject::invokeMethod(
            app, [caption, entry] { ShowLogWindowModal(caption, entry); },
            Qt::BlockingQueuedConnection);
    });
}
