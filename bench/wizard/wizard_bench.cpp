// Lines added to the wizard dialog's message: a wizard script that adds many
// lines with AddMessage, and the dialog itself with each line appended
// against the whole text set again for each line (how the dialog once showed
// an added line), on the same dialog and the same lines.

#include "gasmonitor/gasvale_extensions.h"
#include "gasmonitor/wizard_form.h"
#include "scripting/runnable_engine.h"
#include "scripting/script_extension_classes.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

using TClock = std::chrono::steady_clock;
double SecondsSince(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

// A line as wizards write them: the two characters \r start it.
QString Line(int i) { return QStringLiteral("\\rReading %1: System 300.00 K, helium-3 0.40 K").arg(i); }

// Adds `lines` lines to a shown dialog, letting the events run after each as
// the script words do; `whole` sets the whole text so far instead of adding.
double DialogSeconds(int lines, bool whole) {
    TWizardFormLogic logic;
    TWizardForm form(logic);
    form.show();
    QCoreApplication::processEvents();
    const auto start = TClock::now();
    for (int i = 0; i < lines; ++i) {
        if (whole)
            logic.SetMessage(logic.Message + Line(i));
        else
            logic.AddToMessage(Line(i));
        QCoreApplication::processEvents();
    }
    const double seconds = SecondsSince(start);
    if (form.MessageMemo->document()->blockCount() != lines + 1)
        return -1;
    return seconds;
}

void BM_DialogAppendAgainstWholeText(benchmark::State& state) {
    const int lines = int(state.range(0));
    double append = 0, whole = 0;
    for (auto _ : state) {
        append = DialogSeconds(lines, false);
        whole = DialogSeconds(lines, true);
        if (append < 0 || whole < 0) {
            state.SkipWithError("the dialog does not show every line");
            return;
        }
    }
    state.counters["append_s"] = append;
    state.counters["whole_text_s"] = whole;
    state.counters["ratio"] = whole / std::max(append, 1e-9);
}

// A wizard script adds the lines with AddMessage; the dialog is shown offscreen.
void BM_ScriptAddsLines(benchmark::State& state) {
    const int lines = int(state.range(0));
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path()); // the run's ErrorLog.txt
    const QString script = QStringLiteral(R"(Function main(cmd){
  Local i
  for (i = 0; i < %1; i = i + 1) {
    Concat("\rReading ", i, ": System 300.00 K, helium-3 0.40 K")
    AddMessage(Answer)
  }
}
)")
                               .arg(lines);
    for (auto _ : state) {
        TRunnableEngine engine;
        engine.LinkExtensions(QStringLiteral("WizardForm"));
        engine.ReadScriptText(dir.filePath(QStringLiteral("lines.wsc")), script);
        const auto start = TClock::now();
        const bool ran = engine.RunScript(QString());
        state.SetIterationTime(SecondsSince(start));
        if (!ran || engine.m_bAborted) {
            state.SkipWithError("the script did not run to its end");
            break;
        }
    }
    QDir::setCurrent(previous);
}

BENCHMARK(BM_DialogAppendAgainstWholeText)->Arg(1000)->Arg(4000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ScriptAddsLines)->Arg(4000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RegisterGasvaleExtensions();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
