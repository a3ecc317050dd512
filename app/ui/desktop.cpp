#include "ui/desktop.h"

#include "cli/startup.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/settings.h"
#include "engine/controller.h"
#include "platform/home.h"
#include "ui/icons.h"
#include "ui/mainwindow.h"
#include "ui/tray.h"
#include "ui/widgetsinteraction.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMessageBox>
#include <QScreen>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

namespace {

// Borderless start-up window; it closes itself 1.5 seconds after it was made.
class TfrmSplash final : public QWidget {
public:
    TfrmSplash() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName("splash");
        auto* icon = new QLabel(this);
        icon->setPixmap(ProgramIcon().pixmap(64, 64));
        icon->setAlignment(Qt::AlignCenter);
        auto* name = new QLabel("<span style='font-size:22pt; font-weight:bold'>Corvane</span>", this);
        name->setAlignment(Qt::AlignCenter);
        auto* version = new QLabel("version " + GetVersionText(), this);
        version->setAlignment(Qt::AlignCenter);
        auto* status = new QLabel("Initializing...", this);
        status->setAlignment(Qt::AlignCenter);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(40, 24, 40, 24);
        layout->addWidget(icon);
        layout->addWidget(name);
        layout->addWidget(version);
        layout->addSpacing(12);
        layout->addWidget(status);
        setStyleSheet("TfrmSplash, QWidget#splash { background: #1e2d50; } QLabel { color: white; }");
        adjustSize();
        move(screen()->availableGeometry().center() - rect().center());
        QTimer::singleShot(1500, this, &QWidget::close);
    }
};

// One desktop program per program home: a second start asks the first to show its window.
class SingleInstance final : public QObject {
public:
    SingleInstance() : lock_(HomePath("desktop.lock")) {
        // Held for the whole run; a lock left by a program that died is taken over.
        lock_.setStaleLockTime(0);
        const QByteArray key = (HomeDir() + '|' + QString::number(::getuid())).toUtf8();
        name_ = "corvane-" + QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16);
    }

    // True when this is the first; otherwise the first was asked to show itself.
    bool Claim() {
        if (lock_.tryLock(200)) {
            QLocalServer::removeServer(name_);
            server_.listen(name_);
            connect(&server_, &QLocalServer::newConnection, this, [this] {
                while (QLocalSocket* socket = server_.nextPendingConnection()) {
                    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                        if (socket->readAll().startsWith("show") && OnShow) OnShow();
                        socket->disconnectFromServer();
                    });
                    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                }
            });
            return true;
        }
        QLocalSocket socket;
        socket.connectToServer(name_);
        if (socket.waitForConnected(3000)) {
            socket.write("show\n");
            socket.waitForBytesWritten(1000);
            socket.waitForDisconnected(1000);
        }
        return false;
    }

    std::function<void()> OnShow;

private:
    QLockFile lock_;
    QString name_;
    QLocalServer server_;
};

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: wake the event loop through the pipe.
void OnTerminate(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

} // namespace

int RunDesktop(int argc, char** argv, const QString& homeOption, const QStringList& args) {
    // Without a display Qt would abort with a message about plugins; say what to do instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("corvane: no display to show the desktop program on (DISPLAY is not set).\n"
                   "Use 'corvane --headless' to serve schedules and remote starts without a window,\n"
                   "or 'corvane --help' for the commands.\n",
                   stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("corvane");
    QApplication::setWindowIcon(ProgramIcon());
    // The program lives on in the notification area; only Exit ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    const bool hidden = args.value(0).toUpper() == "/S";

    QString error;
    if (!PrepareProgram(homeOption, &error)) {
        QMessageBox::critical(nullptr, "Corvane", error);
        return 2;
    }
    SingleInstance instance;
    if (!instance.Claim()) return 0;

    // SIGTERM ends the program cleanly from the start: while a start-up message is open it
    // closes the message and start-up stops; later it closes the window.
    TfrmMain* mainWindow = nullptr;
    bool terminated = false;
    std::unique_ptr<QSocketNotifier> terminate;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        struct sigaction sa {};
        sa.sa_handler = OnTerminate;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        terminate = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(terminate.get(), &QSocketNotifier::activated, &app, [&] {
            char c;
            [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &c, 1);
            if (mainWindow) {
                mainWindow->SetSystemShutdown();
                mainWindow->close();
                return;
            }
            terminated = true;
            for (int i = 0; i < 16; ++i) {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!dialog) break;
                dialog->reject();
            }
        });
    }

    WidgetsInteraction interaction;
    SetInteraction(&interaction);
    if (!hidden) {
        auto* splash = new TfrmSplash;
        interaction.SetSplash(splash);
        splash->show();
        QApplication::processEvents();
    }
    // Start-up messages also go to standard error, for whoever started the program.
    const auto startupMessage = [](UserInteraction::Kind kind, const QString& text) {
        std::fprintf(stderr, "corvane: %s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
        Interaction().ShowMessage(kind, text);
    };

    auto controller = std::make_unique<TController>();
    const TController::Options options{.instance = QStringLiteral("desktop")};
    if (!controller->Startup(options, &error)) {
        // A busy port should not keep the user from the processes: try again without the
        // remote server, and say so.
        controller = std::make_unique<TController>();
        QString second;
        TController::Options noServer = options;
        noServer.remoteServer = false;
        if (!controller->Startup(noServer, &second)) {
            startupMessage(UserInteraction::Kind::Error, second);
            SetInteraction(nullptr);
            return 1;
        }
        startupMessage(UserInteraction::Kind::Warning,
                       FillMarkers("%s\nCorvane runs without remote starts. Another port can be set as RPIPort in %s.",
                                   {error, ConfigIniPath()}));
    }
    if (controller->OtherInstance().held && !terminated)
        startupMessage(UserInteraction::Kind::Warning, controller->OtherInstanceNotice());
    if (!controller->Document().Notice().isEmpty() && !terminated)
        startupMessage(UserInteraction::Kind::Error, controller->Document().Notice());
    if (terminated) {
        controller->Shutdown(ShutdownWaitSeconds());
        SetInteraction(nullptr);
        return 0;
    }
    TfrmMain window(*controller);
    interaction.SetMainWindow(&window);
    window.Initialize();
    instance.OnShow = [&window] { window.ShowFromTray(); };
    QObject::connect(&window, &TfrmMain::exitRequested, &app, &QCoreApplication::quit);

    // The end of the session closes the program without the shutdown question.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager&) {
        window.SetSystemShutdown();
        window.close();
    });
    mainWindow = &window;
    if (terminated) {
        // SIGTERM came while the window was being built.
        window.SetSystemShutdown();
        QTimer::singleShot(0, &window, &QWidget::close);
    }

    if (TTrayIcon::Available()) window.Tray()->Show();
    // Maximized also when first shown later from the notification area.
    window.setWindowState(Qt::WindowMaximized);
    if (!hidden) window.show();

    const int code = QApplication::exec();
    mainWindow = nullptr;
    window.hide();
    controller->Shutdown(ShutdownWaitSeconds());
    SetInteraction(nullptr);
    if (!controller->WaitForIdle(0)) {
        // Runs outlasted the wait: they stop writing the event log, which is closed whole;
        // nothing else is torn down under them.
        controller->AbandonRuns();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
