// The program's own modal questions, as an operator meets them, and as a
// logout finds them: withdrawn, every question on screen answers mrNone, the
// inner ones of a question asked from inside another too, while a question
// the operator answers still gives that answer.

#include "widgets/modal_ui.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Runs act once the innermost question is on screen.
void WhenAsked(std::function<void(QWidget&)> act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            act(*modal);
        }
    });
    poll->start(5);
}

TEST(QtModalUi, AWithdrawnQuestionAnswersNoneAndAnAnsweredOneItsAnswer) {
    ui::ResetModalUi();
    const auto yesNo = [] {
        return ui::ModalUi().MessageDlg(QStringLiteral("Really Abort?"), ui::mtWarning, ui::mbYes | ui::mbNo);
    };
    const struct {
        const char* name;
        std::function<int()> ask;
        std::function<void(QWidget&)> then;
        int answer;
    } cases[] = {
        {"Yes pressed", yesNo, [](QWidget& box) { static_cast<QMessageBox&>(box).button(QMessageBox::Yes)->click(); },
         ui::mrYes},
        {"a Yes/No question withdrawn", yesNo, [](QWidget&) { ui::ModalUi().Withdraw(); }, ui::mrNone},
        {"an OK box withdrawn (no OK is taken)",
         [] { return ui::ModalUi().MessageDlg(QStringLiteral("Note"), ui::mtInformation, ui::mbOK); },
         [](QWidget&) { ui::ModalUi().Withdraw(); }, ui::mrNone},
        {"a modal window withdrawn",
         [] {
             QDialog dialog;
             return ui::ModalUi().ExecDialog(dialog);
         },
         [](QWidget&) { ui::ModalUi().Withdraw(); }, ui::mrNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WhenAsked(c.then);
        EXPECT_EQ(c.ask(), c.answer);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }

    // A question asked while another waits: both go.
    std::vector<int> answers;
    WhenAsked([&](QWidget&) {
        WhenAsked([](QWidget&) { ui::ModalUi().Withdraw(); });
        answers.push_back(yesNo());
    });
    answers.push_back(yesNo());
    EXPECT_EQ(answers, (std::vector<int>{ui::mrNone, ui::mrNone}));

    // Withdrawn once, a later question waits for its operator again.
    WhenAsked([](QWidget& box) { static_cast<QMessageBox&>(box).button(QMessageBox::No)->click(); });
    EXPECT_EQ(yesNo(), ui::mrNo);
}

} // namespace
