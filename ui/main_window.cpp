#include "ui/main_window.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "frame/build_info.h"
#include "frame/config.h"
#include "frame/log.h"
#include "launch/play_action.h"
#include "ui/background_work.h"
#include "ui/circular_progress.h"
#include "ui/focus_ring.h"
#include "ui/full_screen_button.h"
#include "ui/icon_file.h"
#include "ui/info_line.h"
#include "ui/label_factory.h"
#include "ui/news/news_panel.h"
#include "ui/rounded_frame.h"
#include "ui/shimmer_label.h"
#include "ui/theme.h"
#include "ui/window_status_sink.h"
#include "ui/wrapped_label.h"

namespace lorv {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The status lines may hold server error texts and addresses: they break at their own line
// breaks, wrap longer lines at 210 px, anywhere in a word longer than that, and centre every
// line.
constexpr int STATUS_WRAP = 210;

WrappedLabel* make_status_label(const QString& text, const FontSpec& font, const char* color,
                                WrappedLabel::Overflow overflow, QWidget* parent) {
    auto* label = LabelFactory::wrapped(text, STATUS_WRAP, overflow, font, color,
                                        Qt::AlignHCenter | Qt::AlignTop, parent);
    label->setFixedWidth(STATUS_WRAP);
    return label;
}

QString button_style(const QString& border) {
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 4px; }"
               "QPushButton:hover:enabled { background: %4; }"
               "QPushButton:disabled { color: palette(placeholder-text); }")
        .arg(Theme::BG_BUTTON, Theme::GOLD, border, Theme::BG_BUTTON_HOV);
}

StatusMeaning meaning_of(PlayScreen::Tone tone) {
    return tone == PlayScreen::Tone::Success ? StatusMeaning::Success : StatusMeaning::Failure;
}

// The left panel's fixed heights around the ring, the status, the info line and the retry
// button: 20 above the ring, 8 below it, 4 below the status, 10 below the info line, and Play
// with 14 above and below.
constexpr int LEFT_PANEL_FIXED = 20 + 8 + 4 + 10 + 14 + 42 + 14;

// Enter and Return press a button of the window as Space does.
void make_keyboard_button(QPushButton* button, Qt::FocusPolicy focus) {
    button->setAutoDefault(true);
    button->setFocusPolicy(focus);
}

RoundedFrame* make_panel(const char* name, QWidget* parent) {
    auto* panel = new RoundedFrame(parent, QColor(Theme::BG_PANEL), QColor(Theme::BORDER_GOLD_D), 6);
    panel->setObjectName(name);
    return panel;
}

}  // namespace

LorvUpdaterApp::LorvUpdaterApp(bool start_background_work, std::shared_ptr<const InstallLock> folder_lock)
    : session(make_session()) {
    _build_window();
    _build_header();
    _build_body();
    _build_footer();
    sink_ = std::make_shared<WindowStatusSink>(
        *this, WindowStatusSink::Parts{lbl_status, info_line, circle, [this] { _show_play_enabled(); }});
    work_ = std::make_unique<BackgroundWork>(
        session, sink_,
        BackgroundWork::Screen{[this](const std::vector<NewsItem>& items) { _render_news(items); },
                               [this] { _offer_retry(); },
                               [this](bool going) { btn_verify->setEnabled(!going && !game_started_); }},
        std::move(folder_lock));

    auto* f11 = new QShortcut(QKeySequence(Qt::Key_F11), this);
    f11->setContext(Qt::WindowShortcut);
    connect(f11, &QShortcut::activated, this, &LorvUpdaterApp::toggle_fullscreen);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &LorvUpdaterApp::exit_fullscreen);
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    f5->setContext(Qt::WindowShortcut);
    connect(f5, &QShortcut::activated, this, &LorvUpdaterApp::_on_f5);

    // In reading order: the header's button, then the left panel, then the news.
    setTabOrder(btn_fs, btn_retry);
    setTabOrder(btn_retry, btn_play);
    setTabOrder(btn_play, news_scroll);
    setTabOrder(news_scroll, btn_verify);
    focus_ring_ = new FocusRing(this);

    if (start_background_work) {
        work_waits_ = true;
        QTimer::singleShot(WORK_START_AT_LATEST_MS, this, &LorvUpdaterApp::_start_work);
    }
}

void LorvUpdaterApp::_start_work() {
    if (!work_waits_) return;
    work_waits_ = false;
    work_->start();
}

// The window's own part is painted first in every frame; the frame reaches the screen at the
// end of this pass, before a queued call runs.
void LorvUpdaterApp::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (work_waits_) QMetaObject::invokeMethod(this, &LorvUpdaterApp::_start_work, Qt::QueuedConnection);
}

LorvUpdaterApp::~LorvUpdaterApp() = default;

std::shared_ptr<StatusSink> LorvUpdaterApp::status_sink() const { return sink_; }

void LorvUpdaterApp::_build_window() {
    setWindowTitle(qs(fmt::format("{} - LorvOnline", Config::display_text("APP_NAME"))));
    resize(static_cast<int>(Config::WINDOW_W()), static_cast<int>(Config::WINDOW_H()));
    setMinimumSize(MIN_W, MIN_H);
    fit_to_screen();
    setObjectName("LorvUpdaterApp");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(Theme::BG_MAIN));
    setPalette(p);
    _apply_window_icon();

    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    root_->setSpacing(0);
}

void LorvUpdaterApp::_apply_window_icon() {
    try {
        const QString candidates[] = {QDir(QCoreApplication::applicationDirPath()).filePath("lorv.ico"),
                                      QDir::current().absoluteFilePath("lorv.ico")};
        for (const auto& path : candidates) {
            if (!QFileInfo::exists(path)) continue;
            const QIcon icon = IconFile::read(path);
            if (icon.isNull()) throw Error(fmt::format("icone invalido: {}", path.toStdString()));
            setWindowIcon(icon);
            log().info(fmt::format("Icone da janela: {}", QDir::toNativeSeparators(path).toStdString()));
            return;
        }
        log().info("lorv.ico nao encontrado, usando icone padrao");
    } catch (const std::exception& e) {
        log().warning(fmt::format("Falha ao aplicar icone: {}", e.what()));
    }
}

void LorvUpdaterApp::_build_header() {
    root_->addSpacing(14);
    header_ = new QWidget(this);
    header_->setFixedHeight(70);
    auto* layout = new QVBoxLayout(header_);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(0);

    lbl_title = ShimmerLabel::make_title(header_);
    layout->addWidget(lbl_title, 0, Qt::AlignHCenter);
    lbl_subtitle =
        LabelFactory::plain(QStringLiteral("Game Updater  -  Mantendo seu cliente sempre atualizado"),
                            Theme::FONT_SUBTITLE, Theme::TEXT_DIM, header_);
    layout->addWidget(lbl_subtitle, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    lbl_title->setAccessibleName(QStringLiteral("LORV ONLINE"));

    // Placed over the strip, outside its stacking; resizeEvent keeps it at the right edge. The
    // keyboard reaches it with Tab; a click leaves the focus where it was.
    btn_fs = new FullScreenButton(header_);
    btn_fs->setFixedSize(32, 28);
    btn_fs->setStyleSheet(button_style(Theme::BORDER_GOLD_D) + "QPushButton { padding: 0px; }");
    make_keyboard_button(btn_fs, Qt::TabFocus);
    connect(btn_fs, &QPushButton::clicked, this, &LorvUpdaterApp::toggle_fullscreen);

    root_->addWidget(header_);
}

void LorvUpdaterApp::_build_body() {
    auto* body = new QWidget(this);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(20, 8, 20, 4);
    row->setSpacing(10);

    auto* left = make_panel("leftPanel", body);
    left->setFixedWidth(240);
    left_panel_ = left;
    auto* col = new QVBoxLayout(left);
    col->setContentsMargins(0, 0, 0, 0);  // within the frame's border
    col->setSpacing(0);
    col->addSpacing(20);
    circle = new CircularProgress(left, RING_SIZE, 12);
    col->addWidget(circle, 0, Qt::AlignHCenter);
    col->addSpacing(8);
    // The status takes what height is left; a status longer than that shows the lines that
    // fit and ends with "…". The info line and Play are always whole.
    lbl_status = make_status_label(QStringLiteral("Iniciando..."), Theme::FONT_STATUS, Theme::TEXT_MAIN,
                                   WrappedLabel::Overflow::Elide, left);
    col->addWidget(lbl_status, 0, Qt::AlignHCenter);
    col->addSpacing(4);
    lbl_info =
        make_status_label(QString(), Theme::FONT_INFO, Theme::TEXT_DIM, WrappedLabel::Overflow::Grow, left);
    col->addWidget(lbl_info, 0, Qt::AlignHCenter);
    info_line = new InfoLine(lbl_info, this);
    col->addSpacing(10);
    // Shown only after a run has failed; the ring gives up room for it where the panel is short.
    btn_retry = new QPushButton(QStringLiteral("Tentar novamente"), left);
    btn_retry->setFixedSize(RETRY_W, RETRY_H);
    btn_retry->setFont(Theme::qfont(Theme::FONT_STATUS));
    btn_retry->setStyleSheet(button_style(Theme::BORDER_GOLD_D));
    make_keyboard_button(btn_retry, Qt::TabFocus);
    btn_retry->hide();
    connect(btn_retry, &QPushButton::clicked, this, &LorvUpdaterApp::_retry_update);
    col->addWidget(btn_retry, 0, Qt::AlignHCenter);
    col->addStretch(1);
    btn_play = new QPushButton(QStringLiteral("JOGAR"), left);
    btn_play->setFixedSize(180, 42);
    btn_play->setFont(Theme::qfont(Theme::FONT_BUTTON));
    btn_play->setAccessibleName(QStringLiteral("Jogar"));
    make_keyboard_button(btn_play, Qt::StrongFocus);
    btn_play->setEnabled(false);
    set_play_border(Theme::BORDER_GOLD_D);
    connect(btn_play, &QPushButton::clicked, this, &LorvUpdaterApp::_on_play);
    col->addSpacing(14);
    col->addWidget(btn_play, 0, Qt::AlignHCenter);
    col->addSpacing(14);

    auto* right = make_panel("rightPanel", body);
    auto* news = new QVBoxLayout(right);
    news->setContentsMargins(0, 0, 0, 0);
    news->setSpacing(0);
    news->addSpacing(10);
    auto* heading = new QWidget(right);
    heading->setFixedHeight(30);
    auto* heading_row = new QHBoxLayout(heading);
    heading_row->setContentsMargins(12, 0, 12, 0);
    heading_row->addWidget(LabelFactory::plain(QStringLiteral("NEWS  &  PATCH NOTES"), Theme::FONT_SECTION,
                                               Theme::GOLD, heading),
                           0, Qt::AlignLeft | Qt::AlignVCenter);
    heading_row->addStretch(1);
    news->addWidget(heading);
    news->addSpacing(4);
    auto* separator = new QFrame(right);
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Theme::BORDER_GOLD_D));
    auto* separator_row = new QHBoxLayout;
    separator_row->setContentsMargins(12, 0, 12, 0);
    separator_row->addWidget(separator);
    news->addLayout(separator_row);
    news->addSpacing(6);

    news_scroll = new QScrollArea(right);
    // Tab brings the keyboard here to scroll; a click leaves the focus on Play.
    news_scroll->setFocusPolicy(Qt::TabFocus);
    news_scroll->setWidgetResizable(true);
    news_scroll->setFrameShape(QFrame::NoFrame);
    news_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    news_scroll->viewport()->setAutoFillBackground(false);  // no fill: the panel shows through
    news_scroll->verticalScrollBar()->setStyleSheet(
        QStringLiteral(
            "QScrollBar:vertical { width: 12px; margin: 0px; border: none; background: transparent; }"
            "QScrollBar::handle:vertical { background: %1; min-height: 24px; border-radius: 4px; }"
            "QScrollBar::handle:vertical:hover { background: %2; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; }")
            .arg(Theme::BORDER_GOLD_D, Theme::GOLD));
    news_panel_ = new NewsPanel;
    news_loading = news_panel_->loading_label();
    news_scroll->setWidget(news_panel_);
    news_panel_->setAutoFillBackground(false);  // setWidget turned it on
    auto* scroll_row = new QHBoxLayout;
    scroll_row->setContentsMargins(8, 0, 8, 10);
    scroll_row->addWidget(news_scroll);
    news->addLayout(scroll_row, 1);

    row->addWidget(left);
    row->addWidget(right, 1);
    root_->addWidget(body, 1);
    left->installEventFilter(this);
}

void LorvUpdaterApp::_build_footer() {
    auto* footer = new QWidget(this);
    footer->setFixedHeight(22);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(20, 0, 20, 0);
    row->addWidget(LabelFactory::plain(qs("v" + Config::display_text("APP_VERSION")), Theme::FONT_VERSION,
                                       Theme::TEXT_DIM2, footer),
                   0, Qt::AlignVCenter);
    row->addStretch(1);
    // A small button of the window's kind, as high as the footer's text allows; disabled while a
    // run is going.
    btn_verify = new QPushButton(QStringLiteral("Verificar arquivos"), footer);
    btn_verify->setFont(Theme::qfont(Theme::FONT_VERSION));
    btn_verify->setFixedHeight(18);
    btn_verify->setStyleSheet(button_style(Theme::BORDER_GOLD_D) + "QPushButton { padding: 0px 8px; }");
    btn_verify->setToolTip(QStringLiteral("Confere todos os arquivos do jogo (F5)"));
    make_keyboard_button(btn_verify, Qt::TabFocus);
    connect(btn_verify, &QPushButton::clicked, this, &LorvUpdaterApp::_verify_files);
    row->addWidget(btn_verify, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(LabelFactory::plain(QString::fromUtf8(build_info::site_name), Theme::FONT_VERSION,
                                       Theme::TEXT_DIM2, footer),
                   0, Qt::AlignVCenter);
    root_->addWidget(footer);
}

void LorvUpdaterApp::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (btn_fs && header_) btn_fs->move(header_->width() - 20 - btn_fs->width(), 4);
}

// ---- fitting the screen ----

void LorvUpdaterApp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!screen_watched_ && windowHandle() != nullptr) {
        screen_watched_ = true;
        const auto watch = [this](QScreen* now) {
            if (now != nullptr)
                connect(now, &QScreen::availableGeometryChanged, this, &LorvUpdaterApp::fit_to_screen,
                        Qt::UniqueConnection);
        };
        connect(windowHandle(), &QWindow::screenChanged, this, [this, watch](QScreen* now) {
            watch(now);
            fit_to_screen();
        });
        watch(windowHandle()->screen());
    }
    fit_to_screen();
}

// The window manager's frame is known only once the window is on the screen, and a window
// that is moved may have reached another screen.
void LorvUpdaterApp::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    fit_to_screen();
}

void LorvUpdaterApp::fit_to_screen() {
    if (isFullScreen() || isMaximized()) return;  // the window system sizes it then
    const QScreen* where = screen();
    if (where == nullptr) return;
    const QRect area = where->availableGeometry();
    const QSize frame = frameGeometry().size() - size();
    const QSize room = (area.size() - frame).expandedTo(QSize(1, 1));
    const QSize minimum = QSize(MIN_W, MIN_H).boundedTo(room);
    if (minimumSize() != minimum) setMinimumSize(minimum);
    if (width() > room.width() || height() > room.height()) resize(size().boundedTo(room));
    if (!isVisible()) return;
    // A window that sticks out of the area after all comes back into it whole.
    const QRect outer = frameGeometry();
    const QPoint inside(
        std::clamp(outer.left(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())),
        std::clamp(outer.top(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
    if (inside != outer.topLeft()) move(inside);
}

int LorvUpdaterApp::ring_side(int panel_height, int info_height, bool retry_shown, int status_line) {
    const int room =
        panel_height - LEFT_PANEL_FIXED - info_height - (retry_shown ? RETRY_H : 0) - status_line;
    return std::clamp(room, RING_MIN, RING_SIZE);
}

void LorvUpdaterApp::_fit_ring() {
    circle->set_side(ring_side(left_panel_->contentsRect().height(), lbl_info->sizeHint().height(),
                               !btn_retry->isHidden(), lbl_status->fontMetrics().lineSpacing()));
}

// The left panel's height or what it holds changed: the ring takes the size that leaves room
// for the rest.
bool LorvUpdaterApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == left_panel_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        _fit_ring();
    return QWidget::eventFilter(watched, event);
}

// ---- full screen ----

void LorvUpdaterApp::toggle_fullscreen() {
    if (_is_fullscreen)
        exit_fullscreen();
    else
        enter_fullscreen();
}

void LorvUpdaterApp::enter_fullscreen() {
    try {
        showFullScreen();
        _is_fullscreen = true;
        btn_fs->set_symbol(FullScreenButton::Symbol::Leave);
    } catch (const std::exception& e) {
        log().warning(fmt::format("Fullscreen falhou: {}", e.what()));
    }
}

void LorvUpdaterApp::exit_fullscreen() {
    try {
        if (isFullScreen()) showNormal();
        _is_fullscreen = false;
        btn_fs->set_symbol(FullScreenButton::Symbol::Enter);
    } catch (...) {
    }
}

// ---- status operations ----

void LorvUpdaterApp::_set_status(const std::string& text, StatusMeaning meaning) {
    sink_->set_status(text, meaning);
}
void LorvUpdaterApp::_set_info(const std::string& text) { sink_->set_info(text); }
void LorvUpdaterApp::_set_progress(double ratio) { sink_->set_progress(ratio); }
void LorvUpdaterApp::_set_circle_label(const std::string& label, StatusMeaning meaning) {
    sink_->set_circle_label(label, meaning);
}
void LorvUpdaterApp::_enable_play() { sink_->enable_play(); }

// ---- Play ----

void LorvUpdaterApp::set_play_border(const QString& color) {
    play_border_ = color;
    btn_play->setStyleSheet(button_style(color));
}

void LorvUpdaterApp::_start_btn_pulse() {
    if (_btn_pulse_running) return;
    _btn_pulse_running = true;
    _btn_pulse_step();
}

void LorvUpdaterApp::_btn_pulse_step() {
    if (!_btn_pulse_running) return;
    try {
        set_play_border(
            Theme::PULSE_COLORS[static_cast<std::size_t>(_btn_pulse_idx) % Theme::PULSE_COLORS.size()]);
        ++_btn_pulse_idx;
        QTimer::singleShot(180, this, [this] { _btn_pulse_step(); });
    } catch (...) {
        _btn_pulse_running = false;
    }
}

void LorvUpdaterApp::_show_play_enabled() {
    btn_play->setEnabled(true);
    btn_retry->hide();
    // Enter and Space start the game at once; in a window in the background, once the window
    // is brought to the front.
    btn_play->setFocus(Qt::OtherFocusReason);
    _start_btn_pulse();
}

void LorvUpdaterApp::_on_play() { PlayAction::press(*this); }

void LorvUpdaterApp::stop_pulse() { _btn_pulse_running = false; }
void LorvUpdaterApp::stop_shimmer() { lbl_title->stop(); }
void LorvUpdaterApp::stop_glow() { circle->stop_glow(); }
void LorvUpdaterApp::set_status(const std::string& text, Tone tone) { _set_status(text, meaning_of(tone)); }
void LorvUpdaterApp::set_circle_label(const std::string& label, Tone tone) {
    _set_circle_label(label, meaning_of(tone));
    if (label == "RUNNING") {
        game_started_ = true;
        btn_verify->setEnabled(false);
    }
}

// ---- running the update again ----

void LorvUpdaterApp::_offer_retry() {
    if (btn_play->isEnabled()) return;
    btn_retry->show();
    btn_retry->setFocus(Qt::OtherFocusReason);
}

void LorvUpdaterApp::_retry_update() {
    // Only while offered: a failed run shows the button, Play enabled hides it again.
    if (btn_retry->isHidden() || !work_->retry()) return;
    btn_retry->hide();
    _show_new_run();
}

void LorvUpdaterApp::_on_f5() {
    if (!btn_retry->isHidden()) {
        _retry_update();
    } else if (btn_play->isEnabled() && circle->label() == QLatin1String("READY")) {
        _verify_files();
    }
}

void LorvUpdaterApp::_verify_files() {
    // Every run ends the client first: a game started from this window is left alone.
    if (game_started_ || !work_->verify()) return;
    btn_retry->hide();
    // The run may replace the client's files: Play waits until it has found them all current.
    btn_play->setEnabled(false);
    _btn_pulse_running = false;
    set_play_border(Theme::BORDER_GOLD_D);
    circle->stop_glow();
    _show_new_run();
}

void LorvUpdaterApp::_show_new_run() {
    // As at the start: the failure's texts and red ring do not stand over the new run, whose
    // first posts come after this.
    lbl_status->set_full_text(QStringLiteral("Iniciando..."));
    Theme::set_label_color(*lbl_status, Theme::TEXT_MAIN);
    info_line->set_text(QString());
    circle->set_target(0);
    circle->set_label(QStringLiteral("LOADING"), Theme::GOLD);
}

// ---- news ----

void LorvUpdaterApp::_render_news(const std::vector<NewsItem>& items) {
    news_panel_->render(items);
    news_loading = nullptr;
}

}  // namespace lorv
