// Spinbench: the turbo-pump front panel.
//
//   spinbench                  the window
//   spinbench --set-password   asks for a new operator password on the
//                              terminal (without echo) and stores its hash

#include "he3hardware/turbex_binding.h"
#include "platform/errors.h"
#include "platform/event_loops.h"
#include "platform/termination_signal.h"
#include "pumppanel/pump_front_panel.h"
#include "pumppanel/pump_password.h"
#include "widgets/application.h"
#include "widgets/modal_ui.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// One line from standard input; without echo when it is a terminal.
bool ReadSecretLine(const char* prompt, std::string& line) {
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    const bool ok = bool(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return ok;
}

int SetPassword(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string first, second;
    if (!ReadSecretLine("New turbo pump password: ", first) || !ReadSecretLine("Repeat it: ", second)) {
        std::fputs("spinbench: no password given\n", stderr);
        return 1;
    }
    const bool same = first == second;
    std::fill(second.begin(), second.end(), '\0');
    if (!same) {
        std::fill(first.begin(), first.end(), '\0');
        std::fputs("spinbench: the two entries differ; nothing changed\n", stderr);
        return 1;
    }
    try {
        StorePumpPassword(QString::fromStdString(first));
    } catch (const Exception& e) {
        std::fill(first.begin(), first.end(), '\0');
        std::fprintf(stderr, "spinbench: %s (nothing changed)\n", qPrintable(e.Message()));
        return 1;
    }
    std::fill(first.begin(), first.end(), '\0');
    std::fputs("spinbench: password set\n", stderr);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--set-password") == 0)
        return SetPassword(argc, argv);

    ui::TApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Spinbench"));
    // A logout, Ctrl+C or a closed terminal while the panel starts ends the start where it
    // stands: a box on screen closes, and nothing after it runs.
    platform::OnTerminationSignal([](int) {
        ui::ApplicationTerminate();
        platform::ExitEventLoops(1);
    });
    SetPumpLibraryMessageBox(
        [](const QString& text, const QString&) { ui::ModalUi().MessageDlg(text, ui::mtError, ui::mbOK); });

    std::unique_ptr<TPumpFrontPanel> panel;
    try {
        panel = std::make_unique<TPumpFrontPanel>();
    } catch (const std::exception& e) {
        ui::TerminateWithException(e);
    }
    if (ui::ApplicationTerminated())
        return 1;
    // From now on a logout, Ctrl+C or a closed terminal closes the panel as its close box does;
    // the pump and its serial library are released on the way out, as
    // after any close (a box or pop-up on screen closes too).
    platform::OnTerminationSignal([&panel](int) {
        panel->close();
        platform::ExitEventLoops(0);
    });
    panel->show();
    const int result = app.exec();
    return ui::ApplicationTerminated() ? 1 : result;
}
