#include "progress/progresswindow.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/forms/forms.h"

namespace zz::progress {

using automation::Ref;

namespace {
constexpr int kEndOfRun = 101;
constexpr int kTickMs = 250; // the elapsed time is shown to the second; four ticks keep it on time

QString ElapsedText(qint64 ms) {
    const qint64 s = ms / 1000;
    if (s >= 3600)
        return QStringLiteral("Elapsed %1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar(u'0')).arg(s % 60, 2, 10, QChar(u'0'));
    return QStringLiteral("Elapsed %1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar(u'0'));
}
} // namespace

ProgressForm::ProgressForm(std::function<void()> onStop) : m_onStop(std::move(onStop)) {
    setWindowTitle(QStringLiteral("Progress"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);

    m_bar = new QProgressBar;
    m_bar->setObjectName(QStringLiteral("barProgress"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false); // the percentage has its own label
    m_bar->setMinimumWidth(280);

    // Fixed widths: a label whose text grows must not relayout (and so repaint) the bar.
    const QFontMetrics fm(font());
    m_percent = new QLabel(QStringLiteral("0%"));
    m_percent->setObjectName(QStringLiteral("lblPercent"));
    m_percent->setFixedWidth(fm.horizontalAdvance(QStringLiteral("100%")) + 8);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_elapsed = new QLabel(ElapsedText(0));
    m_elapsed->setObjectName(QStringLiteral("lblElapsed"));
    m_elapsed->setFixedWidth(fm.horizontalAdvance(QStringLiteral("Elapsed 000:00:00")) + 8);

    m_stop = new QPushButton(QStringLiteral("Stop"));
    m_stop->setObjectName(QStringLiteral("cmdStop"));
    connect(m_stop, &QPushButton::clicked, this, &ProgressForm::RequestStop);

    auto* barRow = new QHBoxLayout;
    barRow->addWidget(m_bar, 1);
    barRow->addWidget(m_percent);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_elapsed);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_stop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(barRow);
    layout->addLayout(buttonRow);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &ProgressForm::UpdateElapsed);
}

void ProgressForm::StartRun() {
    m_running = true;
    m_bar->setValue(0);
    m_percent->setText(QStringLiteral("0%"));
    m_clock.start();
    UpdateElapsed();
    m_tick.start();
}

void ProgressForm::ShowPercent(int percent) {
    if (percent == m_bar->value()) return; // an unchanged value costs no repaint
    m_bar->setValue(percent);
    m_percent->setText(QStringLiteral("%1%").arg(percent));
}

void ProgressForm::EndRun() {
    m_running = false;
    m_tick.stop();
    hide();
}

void ProgressForm::UpdateElapsed() {
    const QString text = ElapsedText(m_clock.isValid() ? m_clock.elapsed() : 0);
    if (text != m_elapsed->text()) m_elapsed->setText(text);
}

void ProgressForm::RequestStop() {
    auto stop = m_onStop; // the owner may go, and Dispose clear m_onStop, while it runs
    if (!stop) return;
    m_inCallback.Run(stop);
}

void ProgressForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        RequestStop();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ProgressForm::closeEvent(QCloseEvent* event) {
    if (!m_running) {
        event->accept();
        return;
    }
    // The close box asks the process to stop; the window stays up until the process reports its end.
    event->ignore();
    RequestStop();
}

void ProgressForm::Dispose() {
    m_onStop = nullptr;
    m_tick.stop();
    hide();
    forms::DeleteNowOrLater(this, m_inCallback); // inside our own click or close handler, Qt still uses us
}

ProgressWindow::ProgressWindow()
    : m_form(new ProgressForm([this] {
          Ref<ProgressWindow> self{this}; // a handler may release the last reference
          StopProcess.Raise();
      })) {}

ProgressWindow::~ProgressWindow() { m_form->Dispose(); }

std::int16_t ProgressWindow::ShowProgress(std::int16_t left, std::int16_t top) {
    m_finished = false;
    m_form->StartRun();
    forms::KeepAboveHost(m_form);
    forms::PlaceFreeInTwips(m_form, left, top); // beside the tool, not over it or the host's title bar
    m_form->show();
    m_form->raise();
    return automation::VTrue;
}

std::int16_t ProgressWindow::SetProgress(std::int16_t value) {
    if (value != kEndOfRun) {
        const int percent = std::clamp<int>(value, 0, 100);
        if (!m_finished) m_form->ShowPercent(percent);
        return static_cast<std::int16_t>(m_finished ? kEndOfRun : percent);
    }
    if (m_finished) return kEndOfRun; // FinishProcess once per run
    m_finished = true;
    m_form->ShowPercent(100);
    m_form->EndRun();
    // Raised last: the handler may release our last reference; `self` keeps us
    // alive until the handler has returned, and nothing is touched after it.
    Ref<ProgressWindow> self{this};
    FinishProcess.Raise(automation::VTrue);
    return kEndOfRun;
}

} // namespace zz::progress
